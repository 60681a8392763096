/*
 * Parses vMix's API document into a tree of XmlElement with a recursive reader that refuses
 * anything outside a small strict subset of XML. ParseXmlDocument checks the size and UTF-8, then
 * skips a byte-order mark, comments and one "<?...?>" declaration. It hands the root to
 * ParseXmlElement, which reads the name, attributes and mixed content and recurses for each child,
 * all sharing the XmlParser's position and element count. Text and attribute values go through
 * DecodeXmlText. Every refusal sets the error to "not well-formed" and returns false;
 * XmlAttributeValue and FindXmlElementText then read the finished tree.
 */
#include "outputs/vmix/xml_reader.h"

#include "core/text.h"

namespace tessvark {
namespace {

// These bounds hold for every document whatever its XmlLimits. Attribute values are bounded once
// as raw bytes before decoding and once as decoded bytes after; kMaxReferenceBytes bounds the
// bytes between "&" and ";".
constexpr std::int32_t kMaxDepth = 32;
constexpr std::size_t kMaxNameBytes = 256;
constexpr std::size_t kMaxAttributes = 128;
constexpr std::size_t kMaxRawAttributeBytes = 16385;
constexpr std::size_t kMaxAttributeBytes = 16384;
constexpr std::size_t kMaxTextBytes = 65536;
constexpr std::size_t kMaxReferenceBytes = 31;

// Sets the one error text every refusal reports and returns false, so callers can end with "return
// NotWellFormed(error)".
bool NotWellFormed(std::string& error) {
  error = "not well-formed";
  return false;
}

bool IsXmlSpace(char c) {
  // Accepts space and the bytes 0x09 through 0x0D: tab, line feed, vertical tab, form feed and
  // carriage return.
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Accepts only shortest-form scalar values. Lead bytes 0x80–0xC1 and 0xF5 upward are refused, and
// the second byte's range narrows for 0xE0 and 0xF0 (overlong forms), 0xED (surrogates) and 0xF4
// (above U+10FFFF). Example: "\xED\xA0\x80" fails because 0xA0 > 0x9F.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut short by the end of the text is refused.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      const unsigned char min = k == 1 ? low : 0x80;
      const unsigned char max = k == 1 ? high : 0xBF;
      if (next < min || next > max) return false;
    }
    i += length;
  }
  return true;
}

// Checks "#ddd" or "#xhh" (at least one digit) naming a character XML allows.
bool IsValidCharacterReference(std::string_view body) {
  // Examples: "#x41" reads base 16 to 65 and passes; "#x" fails because no digit follows; "#0"
  // fails the final range check.
  if (body.size() < 2 || body[0] != '#') return false;
  std::size_t i = 1;
  unsigned base = 10;
  if (body[1] == 'x' || body[1] == 'X') {
    base = 16;
    i = 2;
  }
  if (i == body.size()) return false;
  std::uint32_t value = 0;
  for (; i < body.size(); ++i) {
    const char c = body[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    value = value * base + digit;
    // Checking after every digit keeps the uint32 from overflowing on a long run of digits.
    if (value > 0x10FFFF) return false;
  }
  // Zero and the surrogate range 0xD800–0xDFFF are refused.
  return (value >= 1 && value <= 0xD7FF) || (value >= 0xE000 && value <= 0x10FFFF);
}

// substr shortens at the end of the text, so a prefix that would run past the end simply does not
// match.
bool StartsWith(const XmlParser& parser, std::string_view prefix) {
  return parser.text.substr(parser.position, prefix.size()) == prefix;
}

}  // namespace

// Drops everything up to and including the first "}": "{urn:x}score" becomes "score", while "a:b"
// is left as it is.
std::string StripXmlNamespace(std::string_view name) {
  const std::size_t brace = name.find('}');
  if (brace == std::string_view::npos) return std::string(name);
  return std::string(name.substr(brace + 1));
}

std::string XmlLowerLocalName(std::string_view name) {
  return ToLowerAscii(StripXmlNamespace(name));
}

// Bytes other than "&" are copied as they are. A reference without ";" or longer than
// kMaxReferenceBytes fails. Numeric references are kept as written: "&#65;" stays "&#65;", while
// "&lt;" becomes "<".
bool DecodeXmlText(std::string_view raw, std::string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] != '&') {
      out += raw[i++];
    } else {
      const std::size_t semicolon = raw.find(';', i + 1);
      if (semicolon == std::string_view::npos || semicolon - i - 1 > kMaxReferenceBytes) return false;
      const std::string_view body = raw.substr(i + 1, semicolon - i - 1);
      if (body == "amp") out += '&';
      else if (body == "lt") out += '<';
      else if (body == "gt") out += '>';
      else if (body == "quot") out += '"';
      else if (body == "apos") out += '\'';
      else if (IsValidCharacterReference(body)) out.append(raw.substr(i, semicolon - i + 1));
      else return false;
      i = semicolon + 1;
    }
    // The output size is checked after every step, so decoding stops as soon as it passes
    // kMaxTextBytes.
    if (out.size() > kMaxTextBytes) return false;
  }
  return true;
}

bool AppendXmlText(XmlParser&, std::string& text, std::string_view raw, std::string& error) {
  // The raw run is bounded before decoding. The joint bound then keeps an element's text at most
  // kMaxTextBytes in total, even when children split it into several runs.
  if (raw.size() > kMaxTextBytes) return NotWellFormed(error);
  std::string decoded;
  if (!DecodeXmlText(raw, decoded)) return NotWellFormed(error);
  if (text.size() + decoded.size() > kMaxTextBytes) return NotWellFormed(error);
  text += decoded;
  return true;
}

bool SkipXmlSpaceAndComments(XmlParser& parser, std::string& error) {
  // Loops because whitespace and comments may alternate any number of times.
  for (;;) {
    while (parser.position < parser.text.size() && IsXmlSpace(parser.text[parser.position])) {
      ++parser.position;
    }
    if (!StartsWith(parser, "<!--")) return true;
    // The search starts at the "<", so "<!-->" closes itself.
    const std::size_t end = parser.text.find("-->", parser.position);
    if (end == std::string_view::npos) return NotWellFormed(error);
    parser.position = end + 3;
  }
}

bool ParseXmlElement(XmlParser& parser, XmlElement& out, std::string& error, std::int32_t depth) {
  // The depth and the element count are checked first, and an element counts even when it later
  // fails.
  if (depth > kMaxDepth || parser.elements >= parser.limits.elements) return NotWellFormed(error);
  ++parser.elements;
  const std::string_view text = parser.text;
  std::size_t& pos = parser.position;
  if (pos >= text.size() || text[pos] != '<') return NotWellFormed(error);
  // End tags, "<!" (comments, CDATA, DOCTYPE) and "<?" are refused wherever an element is
  // expected, including between children.
  if (pos + 1 < text.size() && (text[pos + 1] == '/' || text[pos + 1] == '!' || text[pos + 1] == '?')) {
    return NotWellFormed(error);
  }
  ++pos;
  const std::size_t name_start = pos;
  while (pos < text.size() && !IsXmlSpace(text[pos]) && text[pos] != '>' && text[pos] != '/') ++pos;
  const std::string_view raw_name = text.substr(name_start, pos - name_start);
  if (raw_name.empty() || raw_name.size() > kMaxNameBytes) return NotWellFormed(error);
  out.name = StripXmlNamespace(raw_name);
  // A name such as "{ns}" strips to nothing and is refused.
  if (out.name.empty()) return NotWellFormed(error);

  for (;;) {
    while (pos < text.size() && IsXmlSpace(text[pos])) ++pos;
    if (pos >= text.size()) return NotWellFormed(error);
    // A self-closing tag returns with no text and no children.
    if (text[pos] == '/') {
      if (pos + 1 >= text.size() || text[pos + 1] != '>') return NotWellFormed(error);
      pos += 2;
      return true;
    }
    if (text[pos] == '>') {
      ++pos;
      break;
    }
    if (out.attributes.size() >= kMaxAttributes) return NotWellFormed(error);
    const std::size_t attribute_start = pos;
    while (pos < text.size() && text[pos] != '=' && !IsXmlSpace(text[pos])) ++pos;
    const std::string_view attribute_name = text.substr(attribute_start, pos - attribute_start);
    if (attribute_name.empty() || attribute_name.size() > kMaxNameBytes) return NotWellFormed(error);
    while (pos < text.size() && IsXmlSpace(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != '=') return NotWellFormed(error);
    ++pos;
    while (pos < text.size() && IsXmlSpace(text[pos])) ++pos;
    if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) return NotWellFormed(error);
    const char quote = text[pos++];
    // The value ends at the next matching quote; "<", ">" or the other quote inside it are taken
    // as plain text.
    const std::size_t close = text.find(quote, pos);
    if (close == std::string_view::npos || close - pos > kMaxRawAttributeBytes) return NotWellFormed(error);
    XmlAttribute attribute;
    attribute.name = std::string(attribute_name);
    if (!DecodeXmlText(text.substr(pos, close - pos), attribute.value) ||
        attribute.value.size() > kMaxAttributeBytes) {
      return NotWellFormed(error);
    }
    pos = close + 1;
    out.attributes.push_back(std::move(attribute));
  }

  // Each text run up to the next "<" is decoded into out.text. That "<" is then either this
  // element's end tag or the start of a child.
  std::size_t run_start = pos;
  for (;;) {
    const std::size_t next = text.find('<', pos);
    if (next == std::string_view::npos) return NotWellFormed(error);
    if (next - run_start > kMaxTextBytes) return NotWellFormed(error);
    const std::string_view run = text.substr(run_start, next - run_start);
    if (!run.empty() && !AppendXmlText(parser, out.text, run, error)) return false;
    pos = next;
    if (pos + 1 < text.size() && text[pos + 1] == '/') {
      pos += 2;
      const std::size_t end_start = pos;
      while (pos < text.size() && !IsXmlSpace(text[pos]) && text[pos] != '>') ++pos;
      const std::string_view end_name = text.substr(end_start, pos - end_start);
      // The end tag is compared after "{...}" is stripped, so only the local names must match.
      if (end_name.empty() || end_name.size() > kMaxNameBytes || StripXmlNamespace(end_name) != out.name) {
        return NotWellFormed(error);
      }
      while (pos < text.size() && IsXmlSpace(text[pos])) ++pos;
      if (pos >= text.size() || text[pos] != '>') return NotWellFormed(error);
      ++pos;
      return true;
    }
    XmlElement child;
    if (!ParseXmlElement(parser, child, error, depth + 1)) return false;
    out.children.push_back(std::move(child));
    run_start = pos;
  }
}

bool ParseXmlDocument(XmlParser& parser, XmlElement& root, std::string& error) {
  // The whole document is checked as UTF-8 up front, so later byte slicing needs no further
  // encoding checks.
  if (parser.text.size() > parser.limits.document_bytes || !IsValidUtf8(parser.text)) return NotWellFormed(error);
  // A UTF-8 byte-order mark is skipped.
  if (parser.text.size() >= 3 && parser.text.substr(0, 3) == "\xEF\xBB\xBF") parser.position = 3;
  if (!SkipXmlSpaceAndComments(parser, error)) return false;
  // At most one declaration is taken, only before the root; its content is not examined.
  if (StartsWith(parser, "<?")) {
    const std::size_t end = parser.text.find("?>", parser.position);
    if (end == std::string_view::npos) return NotWellFormed(error);
    parser.position = end + 2;
  }
  if (!SkipXmlSpaceAndComments(parser, error)) return false;
  // The root is depth 1, so at most kMaxDepth levels nest in all.
  if (!ParseXmlElement(parser, root, error, 1)) return NotWellFormed(error);
  if (!SkipXmlSpaceAndComments(parser, error)) return false;
  // Anything after the root other than whitespace and comments is refused.
  if (parser.position != parser.text.size()) return NotWellFormed(error);
  return true;
}

std::string XmlAttributeValue(const XmlElement& element, std::string_view name) {
  for (const XmlAttribute& attribute : element.attributes) {
    // An attribute with an empty value is passed over, as if it were absent.
    if (attribute.name == name && !attribute.value.empty()) return attribute.value;
  }
  return std::string();
}

void FindXmlElementText(const XmlElement& element, std::string_view wanted, std::string& out,
                        std::int32_t depth) {
  // Once a match is found, every remaining call returns at once. Branches deeper than kMaxDepth
  // are not searched.
  if (!out.empty() || depth > kMaxDepth) return;
  if (XmlLowerLocalName(element.name) == wanted) {
    std::string trimmed = TrimAsciiWhitespace(element.text);
    if (!trimmed.empty()) {
      out = std::move(trimmed);
      return;
    }
  }
  for (const XmlElement& child : element.children) {
    FindXmlElementText(child, wanted, out, depth + 1);
    if (!out.empty()) return;
  }
}

}  // namespace tessvark
