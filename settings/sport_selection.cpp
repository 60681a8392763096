/*
 * Keeps the chosen sport, overall and per source, in a small JSON file, and turns it into API
 * text. ReadSelection parses the file afresh on each call through ParseSelectionText, which sets
 * valid only after the whole document checks out. SaveSelection reads, updates, sorts and writes
 * through WriteSelectionFile, which hands the work to ReplaceSettingsFile and uses
 * SelectionFileProblem to judge the old file. Without a path, cached_ stands in for the file. The
 * API forms go through WriteKnownSelection, which leaves its object open so each caller can add
 * members and then close it.
 */
#include "settings/sport_selection.h"

#include <algorithm>
#include <exception>

#include "core/json_value.h"
#include "core/json_writer.h"
#include "settings/settings_file.h"
#include "settings/sport_zones.h"

namespace tessvark {
namespace {

// Reads a selection from `text` into `selection`; every fault stops the read and leaves what was
// read so far with valid false.
void ParseSelectionText(const std::string& text, SportSelection& selection) {
  JsonValue root;
  // Any parse failure returns here, leaving the selection untouched with valid false.
  try {
    root = ParseJson(text);
  } catch (const std::exception&) {
    return;
  }
  const JsonValue* version = root.FindMember("version");
  // The version must be exactly the number 1: 1.5, the text "1" or a missing version all stop the
  // read before anything is taken.
  if (version == nullptr || version->kind != JsonKind::kNumber || version->number != 1.0) return;
  const JsonValue* sport = root.Find("selected_sport");
  if (sport == nullptr) return;
  // A null selected_sport means no sport is chosen. A string is taken before by_source is checked,
  // so a later fault leaves it set while valid stays false.
  if (sport->kind == JsonKind::kString) {
    selection.selected_sport = sport->text;
  } else if (sport->kind != JsonKind::kNull) {
    return;
  }
  const JsonValue* by_source = root.Find("by_source");
  if (by_source == nullptr || by_source->kind != JsonKind::kObject) return;
  // Members whose value is not a string are skipped without making the selection invalid, and
  // repeated keys each become a pair of their own.
  for (const JsonMember& member : by_source->members) {
    if (member.value.kind == JsonKind::kString) {
      selection.by_source.emplace_back(member.key, member.value.text);
    }
  }
  selection.valid = true;
}

// {"selected_sport":..,"by_source":{..}} of sports the catalog knows, left open for more members.
void WriteKnownSelection(const SportSelection& selection, const SportsCatalog& catalog,
                         JsonWriter& out) {
  // A selected sport the catalog does not know is written as null rather than dropped, so the key
  // is always present.
  const bool known = selection.selected_sport && catalog.FindSport(*selection.selected_sport);
  out.BeginObject();
  out.Key("selected_sport");
  if (known) {
    out.String(*selection.selected_sport);
  } else {
    out.Null();
  }
  out.Key("by_source").BeginObject();
  for (const auto& [key, code] : selection.by_source) {
    if (catalog.FindSport(code) != nullptr) out.Key(key).String(code);
  }
  out.EndObject();
}

}  // namespace

SportSelectionStore::SportSelectionStore(std::filesystem::path path) : path_(std::move(path)) {}

SportSelection SportSelectionStore::ReadSelection() const {
  // With no file, the cache is the only state. With a file, the cache is never consulted and every
  // call reads the disk.
  if (path_.empty()) return cached_;
  SportSelection selection;
  const ConfigFileContents file = ReadConfigFile(path_);
  // A missing, unreadable or too large file leaves the default selection with valid false.
  if (file.read) ParseSelectionText(file.text, selection);
  return selection;
}

bool SportSelectionStore::SaveSelection(const std::string& sport_code,
                                        const std::string& source_key, std::string& error) {
  SportSelection selection = ReadSelection();
  // A partial read is discarded whole, so a sport read before a fault is not carried into the new
  // file.
  if (!selection.valid) selection = SportSelection{};
  selection.version = 1;
  selection.selected_sport = sport_code;
  selection.valid = true;
  if (!source_key.empty()) {
    bool found = false;
    // Every pair with this key is updated, not just the first, so duplicates read from the file
    // all take the new code.
    for (auto& [key, code] : selection.by_source) {
      if (key != source_key) continue;
      code = sport_code;
      found = true;
    }
    if (!found) selection.by_source.emplace_back(source_key, sport_code);
  }
  // Sorting stably by key alone gives a steady file order, while pairs with equal keys keep their
  // relative order.
  std::stable_sort(selection.by_source.begin(), selection.by_source.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The cache changes only after a successful write, so a failed save leaves cached_ as it was.
  if (!path_.empty() && !WriteSelectionFile(path_, SelectionDocument(selection), error)) {
    return false;
  }
  cached_ = std::move(selection);
  return true;
}

std::string SelectionDocument(const SportSelection& selection) {
  JsonWriter out(kCatalogJson);
  // Keys are written in alphabetical order, and the version is always 1 whatever selection.version
  // holds.
  out.BeginObject();
  out.Key("by_source").BeginObject();
  for (const auto& [key, code] : selection.by_source) out.Key(key).String(code);
  out.EndObject();
  out.Key("selected_sport").OptionalString(selection.selected_sport);
  out.Key("version").Int(1);
  return out.EndObject().Take();
}

bool WriteSelectionFile(const std::filesystem::path& path, std::string_view text,
                        std::string& error) {
  // These paths are refused before any disk access, so an empty path or one outside the
  // development store never reaches ReplaceSettingsFile.
  if (path.empty() || IsRefusedStorePath(path)) {
    error = "sport selection path is not the development store";
    return false;
  }
  // An existing file that does not parse as a complete selection is kept as a copy before it is
  // overwritten.
  const auto is_usable = [](const std::string& existing) {
    return SelectionFileProblem(existing).empty();
  };
  return ReplaceSettingsFile(path, text, is_usable, "sport selection", error);
}

std::string SelectionFileProblem(const std::string& text) {
  SportSelection selection;
  ParseSelectionText(text, selection);
  return selection.valid ? std::string() : DocumentProblem(text, "a sport choice of version 1");
}

std::string SelectionJson(const SportSelection& selection, const SportsCatalog& catalog) {
  JsonWriter out(kCatalogJson);
  WriteKnownSelection(selection, catalog, out);
  // Closes the object that WriteKnownSelection left open.
  return out.EndObject().Take();
}

std::string SelectionJsonWithRoles(const SportSelection& selection, const SportsCatalog& catalog,
                                   const std::string& sport_code) {
  JsonWriter out(kCatalogJson);
  WriteKnownSelection(selection, catalog, out);
  out.Key("agent_roles").BeginObject();
  if (const Sport* sport = catalog.FindSport(sport_code)) {
    for (const DataDefinition& definition : sport->definitions) {
      // Only native definitions with a role contribute. An unknown sport_code leaves agent_roles
      // as an empty object, and a role that does not resolve is skipped.
      if (definition.support != DefinitionSupport::kNative || definition.agent_role.empty()) {
        continue;
      }
      const std::optional<std::string> key = catalog.ResolveRole(sport_code, definition.agent_role);
      if (key) out.Key(definition.agent_role).String(*key);
    }
  }
  out.EndObject();
  return out.EndObject().Take();
}

}  // namespace tessvark
