/*
 * Reads the XML document of vMix's "/api/" listing into a VmixApiResponse and checks where that
 * listing may be requested. ReadVmixApiResponse parses the text, takes the instance details from
 * near the root, then walks the tree with CollectVmixInputs: each "input" element gives a JSON
 * object and a VmixInputTexts record, whose field names and texts come from CollectVmixTextFields
 * and CollectTexts. FindVmixInput and FindVmixFieldText then look up a mapped input and field in
 * those records. Every recursive walk stops below kMaxDepth, so a deeply nested document cannot
 * run the stack out.
 */
#include "outputs/vmix/vmix_api_document.h"

#include <arpa/inet.h>

#include <algorithm>

#include "core/text.h"
#include "outputs/vmix/vmix_json_text.h"

namespace tessvark {
namespace {

// Walks reaching deeper than this skip the element and everything below it.
constexpr int kMaxDepth = 32;

std::optional<std::string> NonEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

JsonValue StringOrNull(const std::string& text) {
  return text.empty() ? JsonValue::MakeNull() : MakeJsonString(std::string(text));
}

// The caller passes only non-empty text, which front() and back() need. Labels are split at each
// dot: "vmix.local" gives "vmix" and "local", each 1 to 63 letters, digits or hyphens, not
// starting or ending with a hyphen.
bool IsValidHostName(std::string_view host) {
  if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    const std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!allowed) return false;
    }
    // After the last label, end is host.size(), so start passes it and the loop ends; the leading
    // and trailing dot checks above keep it from ever seeing an empty label.
    start = end + 1;
  }
  return true;
}

bool InRange(std::uint32_t address, std::uint32_t network, int prefix) {
  // A prefix of 0 is handled apart because shifting a 32-bit value by 32 is undefined. A prefix of
  // 12 gives the mask 0xFFF00000, so only the top 12 bits are compared.
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (address & mask) == network;
}

// The name of a "text" or "field" element; empty for any other element or one without a name.
std::string TextFieldName(const XmlElement& element) {
  const std::string local = XmlLowerLocalName(element.name);
  if (local != "text" && local != "field") return std::string();
  // The attributes are tried in this order, and the first non-empty one names the field.
  for (const char* attribute : {"name", "selectedName", "selectedname", "title", "key"}) {
    std::string value = XmlAttributeValue(element, attribute);
    if (!value.empty()) return value;
  }
  return std::string();
}

// Each text field below an input with the text it shows, the first of a name winning.
void CollectTexts(const XmlElement& element, int depth, std::vector<std::pair<std::string, std::string>>& texts) {
  if (depth > kMaxDepth) return;
  for (const XmlElement& child : element.children) {
    std::string name = TextFieldName(child);
    // The check runs for every child, but only a named child that is not yet listed is added. The
    // walk goes on into every child either way, so fields nested inside unnamed elements are still
    // found.
    const bool seen = std::any_of(texts.begin(), texts.end(), [&name](const auto& text) { return text.first == name; });
    if (!name.empty() && !seen) texts.emplace_back(std::move(name), child.text);
    CollectTexts(child, depth + 1, texts);
  }
}

}  // namespace

VmixApiResponse::VmixApiResponse() : inputs(MakeJsonArray()) {}

void CollectVmixTextFields(const XmlElement& element, bool match_this, int depth,
                           std::vector<std::string>& names) {
  if (depth > kMaxDepth) return;
  // The input element itself is passed with match_this false, so only its descendants can add
  // names. Each name is kept once, in document order.
  if (match_this) {
    std::string value = TextFieldName(element);
    if (!value.empty() && std::find(names.begin(), names.end(), value) == names.end()) names.push_back(std::move(value));
  }
  for (const XmlElement& child : element.children) CollectVmixTextFields(child, true, depth + 1, names);
}

void CollectVmixInputs(const XmlElement& element, int depth, JsonValue& inputs, std::vector<VmixInputTexts>* texts) {
  if (depth > kMaxDepth) return;
  // Input elements found below another input are listed too, because the walk goes on into every
  // child after this.
  if (XmlLowerLocalName(element.name) == "input") {
    std::vector<std::string> names;
    CollectVmixTextFields(element, false, depth, names);
    std::string title = XmlAttributeValue(element, "title");
    if (title.empty()) title = XmlAttributeValue(element, "name");
    // When there is no title or name attribute, the title falls back to the element's own trimmed
    // text.
    if (title.empty()) title = TrimAsciiWhitespace(element.text);
    const std::string key = XmlAttributeValue(element, "key");
    const std::string number = XmlAttributeValue(element, "number");
    const std::string type = XmlAttributeValue(element, "type");
    if (texts != nullptr) {
      texts->push_back(VmixInputTexts{key, number, title, {}});
      CollectTexts(element, depth, texts->back().texts);
    }
    // The "value" member holds the key, else the number, else the title: the strongest reference
    // this input offers.
    const std::string& value = !key.empty() ? key : (!number.empty() ? number : title);

    JsonValue input = MakeJsonObject();
    SetJsonMember(input, "number", StringOrNull(number));
    SetJsonMember(input, "key", StringOrNull(key));
    SetJsonMember(input, "title", StringOrNull(title));
    SetJsonMember(input, "type", StringOrNull(type));
    SetJsonMember(input, "value", StringOrNull(value));
    JsonValue fields = MakeJsonArray();
    for (std::string& name : names) fields.items.push_back(MakeJsonString(std::move(name)));
    SetJsonMember(input, "text_fields", std::move(fields));
    inputs.items.push_back(std::move(input));
  }
  for (const XmlElement& child : element.children) CollectVmixInputs(child, depth + 1, inputs, texts);
}

const VmixInputTexts* FindVmixInput(const std::vector<VmixInputTexts>& inputs, const std::string& reference) {
  // The attribute is the outer loop, so a key match in any input wins over a number or title match
  // in an earlier input.
  for (std::string VmixInputTexts::*name : {&VmixInputTexts::key, &VmixInputTexts::number, &VmixInputTexts::title}) {
    for (const VmixInputTexts& input : inputs) {
      if (input.*name == reference) return &input;
    }
  }
  return nullptr;
}

const std::string* FindVmixFieldText(const VmixInputTexts& input, const std::string& field) {
  for (const auto& [name, text] : input.texts) {
    if (name == field) return &text;
  }
  return nullptr;
}

VmixApiResponse ReadVmixApiResponse(std::string_view xml, bool require_vmix_root, XmlLimits limits) {
  VmixApiResponse response;
  XmlParser parser(xml, limits);
  XmlElement root;
  std::string error;
  if (!ParseXmlDocument(parser, root, error)) {
    response.error = "not well-formed";
    return response;
  }
  std::string version, edition, computer_name, computer;
  // A missing element leaves its string empty, and NonEmpty then turns it into nullopt.
  FindXmlElementText(root, "version", version, 1);
  FindXmlElementText(root, "edition", edition, 1);
  FindXmlElementText(root, "computername", computer_name, 1);
  FindXmlElementText(root, "computer", computer, 1);
  response.version = NonEmpty(std::move(version));
  response.edition = NonEmpty(std::move(edition));
  // The "computername" element is preferred, and "computer" is used only when it is missing or
  // empty.
  response.computer_name = NonEmpty(!computer_name.empty() ? std::move(computer_name) : std::move(computer));
  // Inputs are collected before the root check, so a response rejected there still carries them,
  // with ok left false.
  CollectVmixInputs(root, 1, response.inputs, &response.input_texts);
  if (require_vmix_root && (XmlLowerLocalName(root.name) != "vmix" || !response.version)) {
    response.error = "The host did not return a vMix API response";
    return response;
  }
  response.ok = true;
  return response;
}

bool ValidateVmixDiscoveryTarget(std::string_view host, std::int32_t port, std::string& message) {
  if (port < 1 || port > 65535) {
    message = "vMix port must be from 1 to 65535";
    return false;
  }
  std::size_t begin = 0;
  std::size_t end = host.size();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (begin < end && blank(host[begin])) ++begin;
  while (end > begin && blank(host[end - 1])) --end;
  const std::string text(host.substr(begin, end - begin));
  if (text.empty() || text.size() > 253) {
    message = "vMix host is required";
    return false;
  }
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Control bytes and the characters that delimit the parts of a URL are refused, so the host
    // cannot carry a port, path, query or user part.
    if (byte < 0x20 || byte == 0x7F || std::string_view("#%/:?@[\\]").find(c) != std::string_view::npos) {
      message = "vMix host is not a valid discovery target";
      return false;
    }
  }
  // inet_aton takes every numeric form the resolver would take (octal "010.8.8.8", a single
  // number "134744072", hex parts), so none of them can pass as a host name and reach an
  // address outside the allowed ranges; only the canonical dotted quad is accepted.
  in_addr address{};
  if (inet_aton(text.c_str(), &address) != 0) {
    char canonical[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, canonical, sizeof canonical) == nullptr || text != canonical) {
      message = "vMix host is not a valid discovery target";
      return false;
    }
    // The address is turned to host byte order so that it compares with the range constants as
    // they are written.
    const std::uint32_t value = ntohl(address.s_addr);
    // This keeps to the header's loopback, private and link-local ranges, with the one excluded
    // link-local address tested first.
    const bool allowed = value != 0xA9FEA9FEu &&
                         (InRange(value, 0x7F000000u, 8) || InRange(value, 0x0A000000u, 8) ||
                          InRange(value, 0xAC100000u, 12) || InRange(value, 0xC0A80000u, 16) ||
                          InRange(value, 0xA9FE0000u, 16));
    if (!allowed) {
      message = "vMix discovery cannot target this address";
      return false;
    }
    return true;
  }
  if (!IsValidHostName(text)) {
    message = "vMix host is not a valid discovery target";
    return false;
  }
  return true;
}

}  // namespace tessvark
