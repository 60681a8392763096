/*
 * Checks, reads and writes the sport zone file: a version-1 object whose "profiles" array holds
 * one zone set per sport and source. ParseSportZonesText turns each element that
 * ParseSportZoneProfile accepts into a profile. It keeps every other element, along with any
 * earlier "preserved" array, as compact JSON text so SportZonesText can write them back unchanged.
 * The same element rules are checked twice: as yes or no in ParseSportZoneProfile through
 * SportZoneEntryProblem, and as a worded reason in SportZoneElementProblem, which
 * SportZoneSetsNotTaken uses for start notes. WriteSportZonesFile goes through
 * ReplaceSettingsFile, which first keeps the old file when it fails to parse or holds a set not
 * taken.
 */
#include "settings/sport_zones.h"

#include <algorithm>
#include <exception>
#include <tuple>

#include "core/json_writer.h"
#include "core/paths.h"
#include "core/text.h"
#include "settings/catalog_text.h"
#include "settings/config_json.h"
#include "settings/settings_file.h"

namespace tessvark {
namespace {

// This wording matches IsBoundedText with a limit of 80 and is used for both zone ids and roles.
constexpr const char* kZoneTextRule = "must be 1 to 80 bytes without a zero byte";

// Returns null unless the member exists and is a string, so callers may dereference the result
// after this one check.
const JsonValue* FirstString(const JsonValue& object, const char* key) {
  const JsonValue* value = object.Find(key);
  return value != nullptr && value->kind == JsonKind::kString ? value : nullptr;
}

bool IsFiniteNumber(const JsonValue* value) {
  return value != nullptr && value->FiniteNumber().has_value();
}

// The "profiles" array of a version-1 sport zone document in `text` (parsed into `root`), or null
// when the text is no such document.
const JsonValue* ProfilesOfDocument(const std::string& text, JsonValue& root) {
  // The returned pointer points into root, so the caller must keep root alive for as long as it
  // uses the array.
  try {
    root = ParseJson(text);
  } catch (const std::exception&) {
    return nullptr;
  }
  const JsonValue* version = root.FindMember("version");
  const JsonValue* profiles = root.FindMember("profiles");
  // A version other than the number 1, or profiles that are not an array, mean the whole text is
  // not a document.
  if (version == nullptr || version->kind != JsonKind::kNumber || version->number != 1.0 ||
      profiles == nullptr || profiles->kind != JsonKind::kArray) {
    return nullptr;
  }
  return profiles;
}

// The document in `text`; false when it is not a version-1 object with a "profiles" array.
bool ParseSportZonesText(const std::string& text, SportZonesDocument& document) {
  // The document is appended to, not cleared, so a caller that must not see a partial result
  // passes a fresh one.
  JsonValue root;
  const JsonValue* profiles = ProfilesOfDocument(text, root);
  if (profiles == nullptr) return false;
  for (const JsonValue& element : profiles->items) {
    SportZoneProfile profile;
    // A rejected element is not an error: it is kept as text and the document still parses.
    if (ParseSportZoneProfile(element, profile)) {
      document.profiles.push_back(std::move(profile));
    } else {
      document.preserved.push_back(WriteCompactJson(element));
    }
  }
  // What an earlier reading preserved is written in a member of its own; without reading it
  // back those elements would be gone after the second save.
  if (const JsonValue* preserved = root.FindMember("preserved");
      preserved != nullptr && preserved->kind == JsonKind::kArray) {
    for (const JsonValue& element : preserved->items) {
      document.preserved.push_back(WriteCompactJson(element));
    }
  }
  return true;
}

// Why the reader does not take a "profiles" element, in words that name the zone at fault; empty
// when it takes it.
std::string SportZoneElementProblem(const JsonValue& element) {
  // Checks run in the same order as in ParseSportZoneProfile and SportZoneEntryProblem, but a
  // fault in the zone list is reported in detail rather than as one generic sentence.
  if (element.kind != JsonKind::kObject) return "it is not an object";
  for (const char* key : {"sport", "source_type", "source_id"}) {
    if (FirstString(element, key) == nullptr) return "it has no \"" + std::string(key) + "\" text";
  }
  const JsonValue* zones = element.Find("zones");
  if (zones == nullptr) return "it has no \"zones\"";
  // Dereferencing is sound here because the loop above has already returned if any of the three
  // was missing or not a string.
  const std::string source = SportZoneSourceProblem(
      FirstString(element, "sport")->text, FirstString(element, "source_type")->text,
      FirstString(element, "source_id")->text);
  return source.empty() ? SportZoneListProblem(*zones) : source;
}

// What the start says of a "profiles" element that the reader puts aside: which set it is (its
// sport and source when it names them), why, and what is used in its place.
std::string SportZoneSetNotTaken(const JsonValue& element, std::size_t number,
                                 const std::string& problem) {
  const JsonValue* sport = FirstString(element, "sport");
  const JsonValue* type = FirstString(element, "source_type");
  const JsonValue* id = FirstString(element, "source_id");
  // Without all three names, the set is identified by its 1-based position: for example, the third
  // element with no sport gives "entry 3 of "profiles" was not taken: it has no "sport" text".
  if (sport == nullptr || type == nullptr || id == nullptr) {
    return "entry " + std::to_string(number) + " of \"profiles\" was not taken: " + problem;
  }
  return "the zones drawn under the sport " + QuotedText(sport->text) + " for the source " +
         DescribeSource(type->text, id->text) + " were not taken: " + problem +
         "; that source's zones drawn without a sport are used under that sport";
}

}  // namespace

bool IsBoundedText(std::string_view text, std::size_t limit) {
  // True only for 1 to limit bytes with no zero byte: with a limit of 80, both an empty text and
  // one of 81 bytes fail.
  return !text.empty() && text.size() <= limit && text.find('\0') == std::string_view::npos;
}

std::string SportZoneListProblem(const JsonValue& zones) {
  if (zones.kind != JsonKind::kArray) return "its zones are not a list";
  std::size_t number = 0;
  // Only the first fault is reported, and an empty array has none.
  for (const JsonValue& zone : zones.items) {
    std::string name = "zone " + std::to_string(++number);
    if (zone.kind != JsonKind::kObject) return name + " is not an object";
    const JsonValue* id = FirstString(zone, "id");
    if (id == nullptr) return name + " has no id";
    if (!IsBoundedText(id->text, 80)) return name + ": its id " + kZoneTextRule;
    // Once the id has passed, later messages name the zone by number and id, as in zone 2 "goal"
    // has no role.
    name += " " + QuotedText(id->text);
    const JsonValue* role = FirstString(zone, "role");
    if (role == nullptr) return name + " has no role";
    if (!IsBoundedText(role->text, 80)) return name + ": its role " + kZoneTextRule;
    // Each coordinate must be present and finite, while other members of a zone are not checked.
    for (const char* key : {"x", "y", "width", "height"}) {
      const JsonValue* value = zone.Find(key);
      if (value == nullptr) return name + ": " + key + " is missing";
      if (!IsFiniteNumber(value)) return name + ": " + key + " is not a finite number";
    }
  }
  return {};
}

bool ValidateSportZoneList(const JsonValue& zones) { return SportZoneListProblem(zones).empty(); }

std::string SportZoneSourceProblem(std::string_view sport, std::string_view source_type,
                                   std::string_view source_id) {
  // These are checked in this order, so a bad sport code hides any fault in the source type or id.
  if (!IsCatalogCode(sport, 32)) return "the sport code is not valid";
  if (!IsBoundedText(source_type, 32)) {
    return "the source type must be 1 to 32 bytes without a zero byte";
  }
  if (!IsBoundedText(source_id, 240)) {
    return "the source id must be 1 to 240 bytes without a zero byte";
  }
  return {};
}

std::string SportZoneEntryProblem(std::string_view sport, std::string_view source_type,
                                  std::string_view source_id, const JsonValue& zones) {
  std::string problem = SportZoneSourceProblem(sport, source_type, source_id);
  // The list's own detailed reason is replaced by one sentence that covers every zone rule.
  if (problem.empty() && !ValidateSportZoneList(zones)) {
    problem = "each zone needs an id and a role of 1 to 80 bytes and finite coordinates";
  }
  return problem;
}

bool ParseSportZoneProfile(const JsonValue& element, SportZoneProfile& profile) {
  if (element.kind != JsonKind::kObject) return false;
  const JsonValue* sport = FirstString(element, "sport");
  const JsonValue* type = FirstString(element, "source_type");
  const JsonValue* id = FirstString(element, "source_id");
  const JsonValue* zones = element.Find("zones");
  if (sport == nullptr || type == nullptr || id == nullptr || zones == nullptr) return false;
  if (!SportZoneEntryProblem(sport->text, type->text, id->text, *zones).empty()) return false;
  profile.sport = sport->text;
  profile.source_type = type->text;
  profile.source_id = id->text;
  // The zones are stored as compact JSON text, which SportZonesText writes back raw without
  // parsing it again.
  profile.zones = WriteCompactJson(*zones);
  return true;
}

SportZonesDocument ReadSportZones(const std::filesystem::path& path) {
  SportZonesDocument document;
  if (path.empty()) return document;
  const ConfigFileContents file = ReadConfigFile(path);
  SportZonesDocument read;
  // Parsing into a separate document means a text that fails partway returns an empty document,
  // not the profiles read before the failure.
  if (!file.read || !ParseSportZonesText(file.text, read)) return document;
  return read;
}

std::string SportZonesText(const SportZonesDocument& document) {
  std::vector<const SportZoneProfile*> sorted;
  sorted.reserve(document.profiles.size());
  // Pointers are sorted so the profiles are not copied. The order is by sport, then source type,
  // then source id.
  for (const SportZoneProfile& profile : document.profiles) sorted.push_back(&profile);
  // std::string compares its bytes as unsigned values, a prefix first.
  std::sort(sorted.begin(), sorted.end(), [](const SportZoneProfile* a, const SportZoneProfile* b) {
    return std::tie(a->sport, a->source_type, a->source_id) <
           std::tie(b->sport, b->source_type, b->source_id);
  });
  JsonWriter out(kApiJson);
  out.BeginObject();
  out.Key("profiles").BeginArray();
  for (const SportZoneProfile* profile : sorted) {
    out.BeginObject();
    // Member keys are written in alphabetical order, and so are the top-level keys below.
    out.Key("source_id").String(profile->source_id);
    out.Key("source_type").String(profile->source_type);
    out.Key("sport").String(profile->sport);
    out.Key("zones").Raw(profile->zones);
    out.EndObject();
  }
  out.EndArray();
  // The preserved member is written only when something was put aside, so a file with no rejected
  // elements has no such member.
  if (!document.preserved.empty()) {
    out.Key("preserved").BeginArray();
    for (const std::string& element : document.preserved) out.Raw(element);
    out.EndArray();
  }
  out.Key("version").Int(1);
  return out.EndObject().Take();
}

bool SaveSportZones(const std::filesystem::path& path, const SportZonesDocument& document,
                    std::string& error) {
  // No path means no data folder, so saving succeeds without writing anything.
  if (path.empty()) return true;
  SportZonesDocument copy = document;
  copy.version = 1;
  return WriteSportZonesFile(path, SportZonesText(copy), error);
}

bool WriteSportZonesFile(const std::filesystem::path& path, std::string_view text,
                         std::string& error) {
  // This path is refused before any disk access, and the error names the sport zone path rather
  // than the file.
  if (path.empty() || IsRefusedStorePath(path)) {
    error = "sport zone path is not the development store";
    return false;
  }
  // A file with a set the reader did not take is kept as it was before it is rewritten.
  const auto is_usable = [](const std::string& existing) {
    return SportZonesFileProblem(existing).empty() && SportZoneSetsNotTaken(existing).empty();
  };
  return ReplaceSettingsFile(path, text, is_usable, "sport zones", error);
}

std::string SportZonesFileProblem(const std::string& text) {
  SportZonesDocument ignored;
  // Only a failure to parse the document counts here; elements the reader rejects are reported by
  // SportZoneSetsNotTaken instead.
  return ParseSportZonesText(text, ignored) ? std::string()
                                            : DocumentProblem(text, "a sport zone file of version 1");
}

std::vector<std::string> SportZoneSetsNotTaken(const std::string& text) {
  JsonValue root;
  const JsonValue* profiles = ProfilesOfDocument(text, root);
  std::vector<std::string> not_taken;
  // Text that is not a document yields no sentences, since SportZonesFileProblem already speaks
  // for it.
  if (profiles == nullptr) return not_taken;
  std::size_t number = 0;
  for (const JsonValue& element : profiles->items) {
    // The number counts every element, taken or not, so it matches the element's position in the
    // array.
    ++number;
    const std::string problem = SportZoneElementProblem(element);
    if (!problem.empty()) not_taken.push_back(SportZoneSetNotTaken(element, number, problem));
  }
  // A number too large for a double elsewhere (in a member the reader does not look at) would be
  // written back as null.
  if (not_taken.empty() && HoldsNonFiniteNumber(root)) {
    not_taken.push_back("a number too large for a double would be written back as null");
  }
  return not_taken;
}

bool IsRefusedStorePath(const std::filesystem::path& path) {
  // Normalizing first drops inner pairs such as a/../, so a/../b passes as b, while ../b still
  // holds .. and is refused. A path in the old data folder is refused as well.
  const std::string text = path.lexically_normal().string();
  return text.find("..") != std::string::npos || IsInOldDataFolder(text);
}

}  // namespace tessvark
