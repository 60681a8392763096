/*
 * Provides ASCII case folding and trimming, and the escaping that turns outside text into one
 * visible line. EscapedUnit takes one unit at a time, using ValidUtf8Length to tell a whole UTF-8
 * character from a stray byte, and returns either the original bytes or an escape built in the
 * caller's buffer. EscapeControlCharactersWithin appends these units under a byte limit, and
 * QuotedText escapes quotes and backslashes before passing its text through.
 */
#include "core/text.h"

#include <algorithm>
#include <iterator>

namespace tessvark {
namespace {

bool IsAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change, so the bytes of multibyte UTF-8 characters pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string TrimAsciiWhitespace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsAsciiWhitespace(text[begin])) ++begin;
  while (end > begin && IsAsciiWhitespace(text[end - 1])) --end;
  // Text made only of white space leaves begin equal to end and yields an empty string.
  return std::string(text.substr(begin, end - begin));
}

namespace {

// The length of the valid UTF-8 character that starts at `at` (no overlong form, no surrogate,
// nothing above U+10FFFF), or 0 when the byte there starts none.
std::size_t ValidUtf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  // Every continuation byte lies in 0x80 to 0xbf; the leads below narrow only the second byte's
  // range.
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xbf;
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) second_low = 0xa0;   // overlong
    if (lead == 0xed) second_high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) second_low = 0x90;   // overlong
    if (lead == 0xf4) second_high = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  // The remaining length is checked before the lookahead reads any byte, so a lead 0xe2 as the
  // last byte returns 0.
  if (text.size() - at < length || byte(1) < second_low || byte(1) > second_high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xbf) return 0;
  }
  return length;
}

// The visible form of the character (or stray byte) at `at`, and how many bytes it took.
std::string_view EscapedUnit(std::string_view text, std::size_t at, std::size_t& taken,
                             char (&buffer)[8]) {
  static const char kHex[] = "0123456789abcdef";
  const auto lead = static_cast<unsigned char>(text[at]);
  taken = ValidUtf8Length(text, at);
  if (taken == 0) {
    // The stray byte then falls through to the "\x" escape below.
    taken = 1;  // a stray byte
  } else if (lead == '\n') {
    return "\\n";
  } else if (lead == '\r') {
    return "\\r";
  } else if (lead == '\t') {
    return "\\t";
  } else if (taken == 2 && lead == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0) {
    const auto c1 = static_cast<unsigned char>(text[at + 1]);
    const char escaped[] = {'\\', 'u', '0', '0', kHex[c1 >> 4], kHex[c1 & 0x0f]};
    std::copy(std::begin(escaped), std::end(escaped), buffer);
    // The view points into the caller's buffer, so it must be appended before the next call reuses
    // that buffer.
    return std::string_view(buffer, sizeof(escaped));
  } else if (lead >= 0x20 && lead != 0x7f) {
    return text.substr(at, taken);
  }
  const char escaped[] = {'\\', 'x', kHex[lead >> 4], kHex[lead & 0x0f]};
  std::copy(std::begin(escaped), std::end(escaped), buffer);
  return std::string_view(buffer, sizeof(escaped));
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
  return EscapeControlCharactersWithin(text, std::string::npos, "");
}

std::string EscapeControlCharactersWithin(std::string_view text, std::size_t limit,
                                          std::string_view mark) {
  std::string out;
  // With limit 64 and mark "...", this tracks the last whole-unit length up to 61. On overflow,
  // the output is cut back to that length and the mark is appended, for at most 64 bytes.
  std::size_t fits_with_mark = 0;  // the length to cut back to when the whole does not fit
  char buffer[8];
  for (std::size_t at = 0, taken = 0; at < text.size(); at += taken) {
    const std::string_view unit = EscapedUnit(text, at, taken, buffer);
    if (out.size() + unit.size() > limit) {
      out.resize(fits_with_mark);
      out += mark;
      return out;
    }
    out += unit;
    if (out.size() + mark.size() <= limit) fits_with_mark = out.size();
  }
  return out;
}

std::string QuotedText(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size());
  for (char c : text) {
    // The added backslashes are printable, so the control escaping below leaves them as they are.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "\"" + EscapeControlCharacters(quoted) + "\"";
}

}  // namespace tessvark
