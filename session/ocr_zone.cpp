/*
 * Converts operator-marked scoreboard zones between JSON and their structs. The writers put zones,
 * zone lists and processing objects into a JsonWriter in the API style. The readers are strict for
 * processing, perspective and rectangles, which refuse with a reason. ParseOcrZoneList is lenient:
 * it skips unusable elements, records why, and drops bad optional members to their defaults. Small
 * helpers turn a zone into the analysis worker's form, check ids, look up role rows and build the
 * per-source profile key. Stored numbers go through FiniteNumber and saturating truncation, so
 * nothing written back becomes null and no cast can overflow.
 */
#include "session/ocr_zone.h"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/agent_roles.h"
#include "core/json_writer.h"
#include "core/text.h"

namespace tessvark {
namespace {

// Truncates toward zero, saturating at the type's range, so that a huge stored number cannot
// become undefined behaviour in a cast.
template <typename Int>
Int TruncateSaturating(double value) {
  // For int32_t both bounds are exact as doubles. For int64_t the maximum rounds up to 2^63, so
  // the `>=` test below also catches the one value whose cast would overflow. Example for int32_t:
  // 3e9 gives 2147483647.
  constexpr double kLow = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double kHigh = static_cast<double>(std::numeric_limits<Int>::max());
  // NaN compares false against both bounds, so it must be caught before them; it becomes 0.
  if (std::isnan(value)) return 0;
  // Truncation goes toward zero: 2.7 gives 2, -2.7 gives -2.
  const double truncated = std::trunc(value);
  if (truncated <= kLow) return std::numeric_limits<Int>::min();
  if (truncated >= kHigh) return std::numeric_limits<Int>::max();
  return static_cast<Int>(truncated);
}

}  // namespace

void WriteZoneProcessing(const ZoneProcessing& processing, JsonWriter& out) {
  out.BeginObject();
  // Every processing member is written, in a fixed order, whatever its value.
  out.Key("threshold").Int(processing.threshold);
  out.Key("contrast").Double(processing.contrast);
  out.Key("brightness").Int(processing.brightness);
  out.Key("gamma").Double(processing.gamma);
  out.Key("rotation").Double(processing.rotation);
  out.Key("blur").Int(processing.blur);
  out.Key("morphology").String(processing.morphology);
  out.Key("morph_size").Int(processing.morph_size);
  out.Key("grayscale").Bool(processing.grayscale);
  out.Key("binarize").Bool(processing.binarize);
  out.Key("invert").Bool(processing.invert);
  out.EndObject();
}

void WriteOcrZone(const OcrZone& zone, JsonWriter& out) {
  out.BeginObject();
  out.Key("id").String(zone.id);
  out.Key("role").String(zone.role);
  out.Key("name").String(zone.name);
  out.Key("type").String(zone.type);
  out.Key("x").Double(zone.x);
  out.Key("y").Double(zone.y);
  out.Key("width").Double(zone.width);
  out.Key("height").Double(zone.height);
  // An absent processing is written as null. ParseZoneProcessing reads null as "no processing"
  // with no error, so absence survives a save and a reload.
  out.Key("processing");
  if (zone.processing) {
    WriteZoneProcessing(*zone.processing, out);
  } else {
    out.Null();
  }
  // Auto is left out. ParseOcrZoneList leaves Auto when the member is missing, so leaving it out
  // loses nothing.
  if (zone.clock_format != ClockFormat::Auto) {
    out.Key("clock_format").String(ClockFormatName(zone.clock_format));
  }
  // Without has_perspective the member is left out entirely. With it, the four corners are written
  // in the quad's own order.
  if (zone.has_perspective) {
    out.Key("perspective").BeginObject();
    out.Key("enabled").Bool(zone.perspective_enabled);
    out.Key("corners").BeginArray();
    for (const GeometryPoint& corner : zone.corners) {
      out.BeginObject().Key("x").Double(corner.x).Key("y").Double(corner.y).EndObject();
    }
    out.EndArray();
    out.EndObject();
  }
  if (zone.created_sequence) out.Key("created_sequence").Int(*zone.created_sequence);
  out.EndObject();
}

std::string ZoneProcessingJson(const ZoneProcessing& processing) {
  JsonWriter out(kApiJson);
  WriteZoneProcessing(processing, out);
  return out.Take();
}

std::string OcrZoneJson(const OcrZone& zone) {
  JsonWriter out(kApiJson);
  WriteOcrZone(zone, out);
  return out.Take();
}

std::string OcrZoneListJson(const std::vector<OcrZone>& zones) {
  JsonWriter out(kApiJson);
  WriteOcrZoneList(zones, out);
  return out.Take();
}

void WriteOcrZoneList(const std::vector<OcrZone>& zones, JsonWriter& out) {
  out.BeginArray();
  for (const OcrZone& zone : zones) WriteOcrZone(zone, out);
  out.EndArray();
}

// Null yields nullopt with `error` still empty, which callers take as "use the defaults". Any
// other non-object is refused.
std::optional<ZoneProcessing> ParseZoneProcessing(const JsonValue& value, std::string& error) {
  if (value.kind == JsonKind::kNull) return std::nullopt;
  if (value.kind != JsonKind::kObject) {
    error = "Zone processing must be an object";
    return std::nullopt;
  }
  ZoneProcessing processing;
  struct NumericMember {
    const char* name;
    int32_t* integer;
    double* number;
  };
  // Each row sets exactly one of `integer` or `number`, and that decides how the value is stored.
  const NumericMember numeric[] = {
      {"threshold", &processing.threshold, nullptr},
      {"contrast", nullptr, &processing.contrast},
      {"brightness", &processing.brightness, nullptr},
      {"gamma", nullptr, &processing.gamma},
      {"rotation", nullptr, &processing.rotation},
      {"blur", &processing.blur, nullptr},
      {"morph_size", &processing.morph_size, nullptr},
  };
  // A bad member overwrites `error` and the loop goes on, so the refusal names the last bad
  // numeric member. Example: threshold "a" and blur true give "blur must be numeric".
  for (const NumericMember& member : numeric) {
    const JsonValue* found = value.Find(member.name);
    if (found == nullptr) continue;
    if (found->kind != JsonKind::kNumber) {
      error = std::string(member.name) + " must be numeric";
      continue;
    }
    // A literal too large for a double would be written back as null, which refuses the whole
    // processing at the next reading.
    const std::optional<double> number = found->FiniteNumber();
    if (!number) {
      error = std::string(member.name) + " is not a finite number";
      continue;
    }
    // Integer members are truncated with saturation: a threshold of 12.9 becomes 12, and 1e12
    // becomes INT32_MAX.
    if (member.integer != nullptr) {
      *member.integer = TruncateSaturating<int32_t>(*number);
    } else {
      *member.number = *number;
    }
  }
  // A numeric refusal returns before morphology and the flags are read.
  if (!error.empty()) return std::nullopt;
  if (const JsonValue* morphology = value.Find("morphology")) {
    if (morphology->kind != JsonKind::kString) {
      error = "morphology must be a string";
      return std::nullopt;
    }
    processing.morphology = morphology->text;
  }
  struct FlagMember {
    const char* name;
    bool* flag;
  };
  const FlagMember flags[] = {{"grayscale", &processing.grayscale},
                              {"binarize", &processing.binarize},
                              {"invert", &processing.invert}};
  // Same pattern as the numeric members: the last non-boolean flag's message is the one that
  // remains.
  for (const FlagMember& member : flags) {
    const JsonValue* found = value.Find(member.name);
    if (found == nullptr) continue;
    if (found->kind != JsonKind::kBool) {
      error = std::string(member.name) + " must be a boolean";
      continue;
    }
    *member.flag = found->bool_value;
  }
  if (!error.empty()) return std::nullopt;
  // Members absent from the object keep ZoneProcessing's defaults. The result still passes through
  // ClampZoneProcessing before it is returned.
  return ClampZoneProcessing(processing);
}

bool ParseZonePerspective(const JsonValue& value, OcrZone& zone, std::string& error) {
  // Null removes the perspective and zeroes the corners, keeping the rule that a zone without
  // has_perspective has zero corners.
  if (value.kind == JsonKind::kNull) {
    zone.perspective_enabled = false;
    zone.has_perspective = false;
    zone.corners = CornerQuad{};
    return true;
  }
  if (value.kind != JsonKind::kObject) {
    error = "Perspective must be an object";
    return false;
  }
  const JsonValue* enabled = value.Find("enabled");
  if (enabled == nullptr || enabled->kind != JsonKind::kBool) {
    error = "Perspective enabled must be a boolean";
    return false;
  }
  const JsonValue* corners = value.Find("corners");
  if (corners == nullptr || corners->kind != JsonKind::kArray || corners->items.size() != 4) {
    error = "Perspective requires four corners";
    return false;
  }
  // The corners are built in a local quad and assigned only after all four pass, so any refusal
  // leaves the zone as it was.
  CornerQuad quad{};
  for (std::size_t i = 0; i < 4; ++i) {
    const JsonValue& corner = corners->items[i];
    if (corner.kind != JsonKind::kObject) {
      error = "Perspective corners must be objects";
      return false;
    }
    const JsonValue* x = corner.Find("x");
    const JsonValue* y = corner.Find("y");
    // A missing x or y becomes nullopt here and shares the refusal given to non-finite values.
    const std::optional<double> fx = x ? x->FiniteNumber() : std::nullopt;
    const std::optional<double> fy = y ? y->FiniteNumber() : std::nullopt;
    if (!fx || !fy) {
      error = "Perspective corners must be finite numbers";
      return false;
    }
    quad[i] = GeometryPoint{*fx, *fy};
  }
  zone.corners = quad;
  // A disabled perspective still keeps its corners and has_perspective, so they are written back
  // and can be enabled again later.
  zone.perspective_enabled = enabled->bool_value;
  zone.has_perspective = true;
  return true;
}

// There are two passes so that a missing member is reported before any bad value. Example:
// {"x":"a","width":1,"height":1} reports y as missing, not x as non-numeric.
ZoneRectangle ReadZoneRectangle(const JsonValue& zone) {
  ZoneRectangle rectangle;
  const std::pair<const char*, double*> members[] = {{"x", &rectangle.x},
                                                     {"y", &rectangle.y},
                                                     {"width", &rectangle.width},
                                                     {"height", &rectangle.height}};
  for (const auto& [name, target] : members) {
    if (zone.Find(name) != nullptr) continue;
    rectangle.fault = ZoneRectangleFault::kMissing;
    rectangle.member = name;
    return rectangle;
  }
  for (const auto& [name, target] : members) {
    const JsonValue* value = zone.Find(name);
    // `value` is never null here, because the first pass returned on any missing member.
    const std::optional<double> number = value->FiniteNumber();
    if (!number) {
      // A number-kind value that FiniteNumber refuses counts as not finite. Any other kind counts
      // as not a number.
      rectangle.fault = value->kind == JsonKind::kNumber ? ZoneRectangleFault::kNotFinite
                                                         : ZoneRectangleFault::kNotNumber;
      rectangle.member = name;
      return rectangle;
    }
    *target = *number;
  }
  return rectangle;
}

// kNone gives an empty string, so callers can treat empty as "no refusal". Only kNotFinite names
// its member: a bad width gives "width is not a finite number".
std::string ZoneRectangleRefusal(const ZoneRectangle& rectangle) {
  switch (rectangle.fault) {
    case ZoneRectangleFault::kNone:
      return {};
    case ZoneRectangleFault::kMissing:
      return "Zone is missing a required field";
    case ZoneRectangleFault::kNotNumber:
      return "Zone coordinates must be numeric";
    case ZoneRectangleFault::kNotFinite:
      break;
  }
  return rectangle.member + " is not a finite number";
}

// Example: position 2 with id c gives `zone 2 "c"`.
std::string SkippedZoneName(const SkippedZone& zone) {
  std::string name = "zone " + std::to_string(zone.position);
  if (zone.id) name += " " + QuotedText(*zone.id);
  return name;
}

// Unparsable text or a non-array gives an empty list, and nothing is added to `skipped`.
std::vector<OcrZone> ParseOcrZoneList(const std::string& text, std::vector<SkippedZone>* skipped) {
  std::vector<OcrZone> zones;
  JsonValue document;
  try {
    document = ParseJson(text);
  } catch (const std::exception&) {
    return zones;
  }
  if (document.kind != JsonKind::kArray) return zones;
  try {
    std::size_t position = 0;
    for (const JsonValue& element : document.items) {
      // The position is incremented before any skip, so the first element is numbered 1 and
      // skipped elements keep their place in the count.
      ++position;
      const JsonValue* id = element.Find("id");
      // The id is looked up before the object check so that every skip record can carry it when it
      // is a string.
      const bool has_id = id != nullptr && id->kind == JsonKind::kString;
      // With no `skipped` list the element is still skipped; only its reason is lost.
      const auto skip = [&](const std::string& reason) {
        if (skipped == nullptr) return;
        skipped->push_back(
            SkippedZone{position, has_id ? std::optional(id->text) : std::nullopt, reason});
      };
      if (element.kind != JsonKind::kObject) {
        skip("not an object");
        continue;
      }
      const JsonValue* role = element.Find("role");
      // The checks run in a fixed order (object, id, role, rectangle) and only the first failure
      // is recorded.
      if (!has_id) {
        skip("id is not a string");
        continue;
      }
      if (role == nullptr || role->kind != JsonKind::kString) {
        skip("role is not a string");
        continue;
      }
      // A number that is not finite would be written back as null, and the zone lost at the
      // next reading without a word: it is refused here, with its reason.
      const ZoneRectangle rect = ReadZoneRectangle(element);
      // These reasons differ from ZoneRectangleRefusal. A missing member is named, and a
      // non-number and a non-finite number both read "<member> is not a finite number".
      if (rect.fault == ZoneRectangleFault::kMissing) {
        skip(rect.member + " is missing");
        continue;
      }
      if (rect.fault != ZoneRectangleFault::kNone) {
        skip(rect.member + " is not a finite number");
        continue;
      }

      OcrZone zone;
      zone.id = id->text;
      zone.role = role->text;
      // Name and type are taken only when they are strings; otherwise they stay empty. They are
      // not checked against the role table here.
      if (const JsonValue* name = element.Find("name"); name && name->kind == JsonKind::kString) {
        zone.name = name->text;
      }
      if (const JsonValue* type = element.Find("type"); type && type->kind == JsonKind::kString) {
        zone.type = type->text;
      }
      zone.x = rect.x;
      zone.y = rect.y;
      zone.width = rect.width;
      zone.height = rect.height;
      // A processing object that is refused is dropped without a record: the zone is kept and uses
      // the defaults.
      if (const JsonValue* processing = element.Find("processing")) {
        std::string error;
        std::optional<ZoneProcessing> parsed = ParseZoneProcessing(*processing, error);
        if (error.empty()) zone.processing = std::move(parsed);
      }
      // An unknown or non-string clock format leaves Auto.
      if (const JsonValue* format = element.Find("clock_format");
          format && format->kind == JsonKind::kString && IsClockFormatName(format->text)) {
        zone.clock_format = ParseClockFormat(format->text);
      }
      if (const JsonValue* perspective = element.Find("perspective")) {
        std::string error;
        // A refused perspective leaves the fresh zone with no perspective and zero corners, and
        // nothing is recorded.
        if (!ParseZonePerspective(*perspective, zone, error)) {
          zone.perspective_enabled = false;
          zone.has_perspective = false;
        }
      }
      // A sequence below 1, or one that is not a finite number, is dropped. 3.7 becomes 3.
      if (const JsonValue* sequence = element.Find("created_sequence")) {
        const std::optional<double> number = sequence->FiniteNumber();
        if (number && *number >= 1.0) zone.created_sequence = TruncateSaturating<int64_t>(*number);
      }
      zones.push_back(std::move(zone));
    }
  } catch (const std::bad_alloc&) {
    // Keep what was read before memory ran out.
  }
  return zones;
}

// The name, the type, has_perspective and created_sequence do not reach the analysis zone.
// Perspective is on only when it is enabled.
AnalysisZone ToAnalysisZone(const OcrZone& zone) {
  AnalysisZone out;
  out.id = zone.id;
  out.role = zone.role;
  out.x = zone.x;
  out.y = zone.y;
  out.width = zone.width;
  out.height = zone.height;
  out.processing = zone.processing;
  out.clock_format = zone.clock_format;
  out.perspective = zone.perspective_enabled;
  out.corners = zone.corners;
  return out;
}

// The size counts bytes. Example: "a.b" passes, while "a..b" and "x/y" are refused.
bool IsValidZoneId(const std::string& id) {
  if (id.empty() || id.size() > 80) return false;
  if (id == "." || id == "..") return false;
  if (id.find('/') != std::string::npos || id.find('\\') != std::string::npos) return false;
  return id.find("..") == std::string::npos;
}

// The role row's fields are copied into owned strings. An unknown role gives nullopt.
std::optional<ZoneRoleRow> FindZoneRole(const std::string& role) {
  const AgentRole* row = FindAgentRole(role);
  if (row == nullptr) return std::nullopt;
  return ZoneRoleRow{std::string(row->role), std::string(row->display_name),
                     std::string(row->zone_type)};
}

// Example: type "ndi" and id "cam 1" give "ndi\ncam 1".
std::string ZoneProfileKey(bool selected, const std::string& source_type,
                           const std::string& source_id) {
  if (!selected) return "none";
  return source_type + "\n" + source_id;
}

// A zone without processing gets a default-constructed ZoneProcessing.
ZoneProcessing ProcessingOrDefaults(const OcrZone& zone) {
  return zone.processing ? *zone.processing : ZoneProcessing{};
}

}  // namespace tessvark
