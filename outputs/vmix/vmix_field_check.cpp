/*
 * Compares the configured vMix outputs with the JSON input list built by CollectVmixInputs and
 * explains each mapping that cannot land. For each output that has a reference and mappings, it
 * finds the input by key, number or title, in the same order FindVmixInput uses. It then warns
 * once for an input that is missing, or once for each mapped field the input does not list in
 * "text_fields". WriteVmixFieldWarnings writes the warnings as a JSON array.
 */
#include "outputs/vmix/vmix_field_check.h"

#include <algorithm>
#include <optional>

namespace tessvark {
namespace {

// A missing member or a non-string member reads as empty. An empty reference never reaches
// FindInput, so an input without a key cannot match on its empty key.
std::string TextMember(const JsonValue& object, const char* key) {
  const JsonValue* value = object.Find(key);
  return value != nullptr && value->kind == JsonKind::kString ? value->text : std::string();
}

// A key or number that is present but empty is still returned, and the output is then skipped as
// having no reference.
std::optional<std::string> InputReference(const VmixOutput& output) {
  if (output.input_key) return output.input_key;
  if (output.input_number) return output.input_number;
  return output.input_title;
}

const JsonValue* FindInput(const JsonValue& inputs, const std::string& reference) {
  for (const char* key : {"key", "number", "title"}) {
    for (const JsonValue& input : inputs.items) {
      if (TextMember(input, key) == reference) return &input;
    }
  }
  return nullptr;
}

bool HasTextField(const JsonValue& input, const std::string& field) {
  const JsonValue* fields = input.Find("text_fields");
  if (fields == nullptr) return false;
  return std::any_of(fields->items.begin(), fields->items.end(), [&field](const JsonValue& name) {
    return name.kind == JsonKind::kString && name.text == field;
  });
}

}  // namespace

std::vector<VmixFieldWarning> FindUnknownVmixFields(const VmixOutputConfig& config,
                                                    const JsonValue& inputs) {
  std::vector<VmixFieldWarning> warnings;
  for (const VmixOutput& output : config.outputs) {
    const std::optional<std::string> reference = InputReference(output);
    if (!reference || reference->empty() || output.mappings.empty()) continue;
    const JsonValue* input = FindInput(inputs, *reference);
    if (input == nullptr) {
      // The operator knows an input by its title, never by its key. vMix may hold an input of that
      // title under another key or number: the one mapped was removed and added again.
      const bool titled = output.input_title && !output.input_title->empty() && *output.input_title != *reference;
      const std::string& title = titled ? *output.input_title : *reference;
      const bool replaced = titled && FindInput(inputs, title) != nullptr;
      warnings.push_back(
          {output.id, *reference, {},
           replaced ? "The input \xE2\x80\x9C" + title +
                          "\xE2\x80\x9D in vMix is not the one that was mapped: list the inputs and map it again."
                    : "vMix has no input \xE2\x80\x9C" + title + "\xE2\x80\x9D."});
      continue;
    }
    // The warnings name the input by its listed title, or by the reference when it has none.
    std::string title = TextMember(*input, "title");
    if (title.empty()) title = *reference;
    // A field mapped more than once is reported only once for each output.
    std::vector<std::string> named;
    for (const VmixMapping& mapping : output.mappings) {
      if (HasTextField(*input, mapping.field) ||
          std::find(named.begin(), named.end(), mapping.field) != named.end()) {
        continue;
      }
      named.push_back(mapping.field);
      warnings.push_back({output.id, *reference, mapping.field,
                          "\xE2\x80\x9C" + mapping.field + "\xE2\x80\x9D is not a text field of \xE2\x80\x9C" +
                              title + "\xE2\x80\x9D."});
    }
  }
  return warnings;
}

void WriteVmixFieldWarnings(const std::vector<VmixFieldWarning>& warnings, JsonWriter& out) {
  out.BeginArray();
  for (const VmixFieldWarning& warning : warnings) {
    out.BeginObject();
    out.Key("output_id").String(warning.output_id);
    out.Key("input").String(warning.input);
    // Warnings about a missing input are pushed with an empty field.
    out.Key("field").StringOrNull(warning.field);
    out.Key("message").String(warning.message);
    out.EndObject();
  }
  out.EndArray();
}

}  // namespace tessvark
