#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_value.h"
#include "outputs/vmix/vmix_http_client.h"
#include "outputs/vmix/xml_reader.h"

namespace tessvark {

// The texts an input's text fields show, as vMix's document lists them.
struct VmixInputTexts {
  std::string key;
  std::string number;
  std::string title;
  std::vector<std::pair<std::string, std::string>> texts;  // field name and text, each name once
};

// What vMix's "/api/" document says about the instance and its inputs.
struct VmixApiResponse {
  bool ok = false;
  std::string error;
  std::optional<std::string> computer_name;
  std::optional<std::string> version;
  std::optional<std::string> edition;
  // An array of objects with "number", "key", "title", "type", "value" and "text_fields".
  JsonValue inputs;
  // The same inputs with the texts their fields show.
  std::vector<VmixInputTexts> input_texts;

  VmixApiResponse();
};

// The document as the sender reads it back: as long as that read may be, with as many elements
// to the byte as any other document.
inline constexpr XmlLimits kVmixReadBackXml{kVmixReadBackBytes, XmlLimits().elements * (kVmixReadBackBytes / kVmixAnswerBytes)};

// Reads the document. With `require_vmix_root` the root must be "vmix" and a non-empty
// "version" must exist ("The host did not return a vMix API response"); any XML fault, or a
// document beyond `limits`, gives "not well-formed". Never throws.
VmixApiResponse ReadVmixApiResponse(std::string_view xml, bool require_vmix_root, XmlLimits limits = {});

void CollectVmixInputs(const XmlElement& element, int depth, JsonValue& inputs,
                       std::vector<VmixInputTexts>* texts = nullptr);
void CollectVmixTextFields(const XmlElement& element, bool match_this, int depth,
                           std::vector<std::string>& names);

// The input that `reference` names as vMix matches an Input (by key, else number, else title),
// or null.
const VmixInputTexts* FindVmixInput(const std::vector<VmixInputTexts>& inputs, const std::string& reference);
// The text the input's field shows, or null when the input has no such text field.
const std::string* FindVmixFieldText(const VmixInputTexts& input, const std::string& field);

// Whether the input listing may be sent to this host and port: loopback, private or link-local
// IPv4 (not 169.254.169.254) or a well-formed host name. False with one message otherwise.
bool ValidateVmixDiscoveryTarget(std::string_view host, std::int32_t port, std::string& message);

}  // namespace tessvark
