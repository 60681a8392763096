#include "core/text.h"

#include <cstdio>

#include "core/json_text.h"

namespace tessvark {
namespace {

bool IsAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string TrimAsciiWhitespace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsAsciiWhitespace(text[begin])) ++begin;
  while (end > begin && IsAsciiWhitespace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string QuotedText(std::string_view text) {
  std::string out = "\"";
  std::size_t run = 0;  // start of the bytes not yet written
  const auto escape_code = [&](std::size_t at, std::size_t length, unsigned code) {
    AppendJsonEscaped(text.substr(run, at - run), JsonEscapeSet::kApi, out);
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    out += escaped;
    run = at + length;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0x7F) {
      escape_code(i, 1, byte);
    } else if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        escape_code(i, 2, next);
        ++i;
      }
    }
  }
  AppendJsonEscaped(text.substr(run), JsonEscapeSet::kApi, out);
  return out + "\"";
}

}  // namespace tessvark
