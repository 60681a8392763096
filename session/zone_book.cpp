// The zones and geometry that belong to the selected source, and the stored configuration they
// are loaded from and saved to.

#include "session/zone_book.h"

#include <exception>
#include <filesystem>
#include <utility>

#include "settings/settings_file.h"

namespace tessvark {
namespace {

// The position of the active sport's zone set for the selected source in `document`, or its
// size when there is none.
std::size_t SportZoneSetIndex(const SportZonesDocument& document, const ZoneBook& book,
                              const SourceSelection& selection) {
  // Scans in stored order and returns the first profile whose sport, source kind name and source
  // id all match, so a duplicate entry after it is never found or changed.
  for (std::size_t i = 0; i < document.profiles.size(); ++i) {
    const SportZoneProfile& profile = document.profiles[i];
    if (profile.sport == book.active_sport &&
        profile.source_type == SourceKindName(selection.type) &&
        profile.source_id == selection.id) {
      return i;
    }
  }
  // The size works as the "none" result, so every caller tests `index < size` before indexing.
  return document.profiles.size();
}

// The sport's own zone set for the selected source, when the operator drew one.
const SportZoneProfile* FindSportZoneSet(const ZoneBook& book, const SourceSelection& selection) {
  // Without a selection there is no source to match, so ZonesFor and ZonesTextFor fall back to the
  // stored zones of the active roles.
  if (!selection.selected) return nullptr;
  const std::size_t index = SportZoneSetIndex(book.sport_zones, book, selection);
  return index < book.sport_zones.profiles.size() ? &book.sport_zones.profiles[index] : nullptr;
}

// Sets the active sport's zone set for the selected source in `document`, appending it when
// missing.
void PutSportZoneSet(SportZonesDocument& document, const ZoneBook& book,
                     const SourceSelection& selection, const std::string& zones_text) {
  // Callers pass a copy of `book.sport_zones` (the trial candidate in ZoneListRefusal, the
  // prepared document in PrepareZonesChange), so the book's own document changes only when a
  // change is committed.
  const std::size_t index = SportZoneSetIndex(document, book, selection);
  if (index < document.profiles.size()) {
    document.profiles[index].zones = zones_text;
  } else {
    // A new entry takes its sport from `book.active_sport` and its source from the selection,
    // which are the same three fields that SportZoneSetIndex matches on.
    document.profiles.push_back(SportZoneProfile{book.active_sport,
                                                 std::string(SourceKindName(selection.type)),
                                                 selection.id, zones_text});
  }
}

// Returns a copy, empty when the source has no entry, so callers may move from it or change it
// without touching the book.
std::vector<OcrZone> StoredZones(const ZoneBook& book, const SourceSelection& selection) {
  const auto found = book.zones.find(ProfileKeyOf(selection));
  return found == book.zones.end() ? std::vector<OcrZone>{} : found->second;
}

// Keeps only zones whose role is in `active_roles`, in stored order; for example, stored roles
// clock, score and period with active roles clock and score give two zones.
std::vector<OcrZone> ZonesOfActiveRoles(const ZoneBook& book, const SourceSelection& selection) {
  std::vector<OcrZone> zones;
  // The range-for keeps the returned copy alive for the whole loop, so moving its zones out leaves
  // the book unchanged.
  for (OcrZone& zone : StoredZones(book, selection)) {
    if (book.active_roles.count(zone.role) > 0) zones.push_back(std::move(zone));
  }
  return zones;
}

// Setting the flag with an empty sport name behaves as if no sport were applied in every function
// that asks this.
bool SportApplied(const ZoneBook& book) { return book.sport_active && !book.active_sport.empty(); }

// Copies the corners in the order top-left, top-right, bottom-right, bottom-left, the reverse of
// GeometryOfCorners.
ProfileCorners CornersOfGeometry(const SourceGeometry& geometry) {
  return ProfileCorners{{geometry.top_left.x, geometry.top_left.y},
                        {geometry.top_right.x, geometry.top_right.y},
                        {geometry.bottom_right.x, geometry.bottom_right.y},
                        {geometry.bottom_left.x, geometry.bottom_left.y}};
}

// Compares every corner with a default-constructed SourceGeometry using exact equality.
// BuildSourceConfiguration uses this to leave the unscoped profile out while the default geometry
// is still the identity.
bool IsIdentityGeometry(const SourceGeometry& geometry) {
  const SourceGeometry identity;
  const CornerQuad a = GeometryCorners(geometry);
  const CornerQuad b = GeometryCorners(identity);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
  }
  return true;
}

// The profile of the default geometry, whose zones are never applied.
bool IsUnscopedGeometry(const std::string& type, const std::string& id) {
  // ApplySourceConfiguration reads such a profile only into `default_geometry`, and
  // ReadStoredZoneList returns its zone text untouched.
  return type == "geometry" && id == "unscoped";
}

// Splits a map key "type\nid"; false for a key without a newline ("none").
bool SplitMapKey(const std::string& key, std::string& type, std::string& id) {
  // Splits at the first newline only; for example, "ndi\ncam" gives type "ndi" and id "cam".
  const std::size_t newline = key.find('\n');
  if (newline == std::string::npos) return false;
  type = key.substr(0, newline);
  id = key.substr(newline + 1);
  return true;
}

// For each map entry, finds or adds the profile for that source and lets `store` set its fields.
// Fields that `store` does not set keep their values from the stored record.
template <typename Value, typename Store>
void WriteProfiles(SourceConfiguration& configuration, const std::map<std::string, Value>& map,
                   Store store) {
  for (const auto& [key, value] : map) {
    std::string type;
    std::string id;
    if (!SplitMapKey(key, type, id)) continue;
    store(configuration.FindOrAddProfile(ProfileKey(type, id)), value);
  }
}

}  // namespace

// The same corner order as CornersOfGeometry, so a save followed by a load gives back the same
// geometry.
SourceGeometry GeometryOfCorners(const ProfileCorners& corners) {
  return SourceGeometry{{corners.top_left.x, corners.top_left.y},
                        {corners.top_right.x, corners.top_right.y},
                        {corners.bottom_right.x, corners.bottom_right.y},
                        {corners.bottom_left.x, corners.bottom_left.y}};
}

// There are three cases: with no sport applied, the stored zones; with a sport applied and a zone
// set drawn for it, that set; otherwise, the stored zones of the sport's roles.
std::vector<OcrZone> ZonesFor(const ZoneBook& book, const SourceSelection& selection) {
  if (!SportApplied(book)) return StoredZones(book, selection);
  if (const SportZoneProfile* set = FindSportZoneSet(book, selection)) {
    return ParseOcrZoneList(set->zones);
  }
  return ZonesOfActiveRoles(book, selection);
}

// Follows the same cases as ZonesFor. A sport zone set comes back as its stored text, not
// serialized again, and a source with no entry gives "[]".
std::string ZonesTextFor(const ZoneBook& book, const SourceSelection& selection) {
  if (!SportApplied(book)) {
    const auto found = book.zones.find(ProfileKeyOf(selection));
    return found == book.zones.end() ? "[]" : OcrZoneListJson(found->second);
  }
  if (const SportZoneProfile* set = FindSportZoneSet(book, selection)) return set->zones;
  return OcrZoneListJson(ZonesOfActiveRoles(book, selection));
}

// try_emplace inserts the identity geometry when the entry is missing, so this call alone makes an
// entry that the next BuildSourceConfiguration writes. The reference stays valid after later
// inserts into the std::map.
SourceGeometry& GeometryFor(ZoneBook& book, const SourceSelection& selection) {
  if (!selection.selected) return book.default_geometry;
  return book.geometries.try_emplace(ProfileKeyOf(selection)).first->second;
}

// A stored switch wins, so a stored false still turns the default off for the Example source.
bool HideEmptyFor(const ZoneBook& book, const SourceSelection& selection) {
  const auto found = book.hide_empty.find(ProfileKeyOf(selection));
  if (found != book.hide_empty.end()) return found->second;
  return selection.selected && selection.type == SourceKind::kExample &&
         selection.id == "example-2";
}

// Uses find instead of GeometryFor so that the const book gains no entry; when the selected source
// has no geometry, `setup.geometry` keeps AnalysisSetup's default.
AnalysisSetup AnalysisSetupFor(const ZoneBook& book, const SourceSelection& selection) {
  AnalysisSetup setup;
  for (const OcrZone& zone : ZonesFor(book, selection)) setup.zones.push_back(ToAnalysisZone(zone));
  if (!selection.selected) {
    setup.geometry = book.default_geometry;
  } else if (const auto found = book.geometries.find(ProfileKeyOf(selection));
             found != book.geometries.end()) {
    setup.geometry = found->second;
  }
  // Depends only on `sport_active`, not on SportApplied.
  if (book.sport_active) setup.role_filter = book.active_roles;
  return setup;
}

void ApplySourceConfiguration(const SourceConfiguration& configuration, SourceSelection& selection,
                              ZoneBook& book) {
  // The store reads only the kinds it knows; any other text in a record counts as no source.
  selection.type = ParseSourceKind(configuration.source_type).value_or(SourceKind::kNone);
  selection.id = configuration.source_id;
  selection.remembered_ndi_id = configuration.ndi_source_id;
  selection.remembered_ndi_name = configuration.ndi_source_name;
  // Picks the display name: the two example ids get fixed names, and every other id is shown as it
  // is.
  if (selection.type == SourceKind::kExample && selection.id == "example-1") {
    selection.name = "Example 1";
  } else if (selection.id == "example-2") {
    selection.name = "Example 2";
  } else {
    selection.name = selection.id;
  }
  // Only a selectable kind with a non-empty id counts as a selection.
  selection.selected = IsSelectableKind(selection.type) && !selection.id.empty();

  // Clears the maps first so that nothing from an earlier configuration survives. The default
  // geometry goes back to the identity unless an unscoped profile sets it.
  book.zones.clear();
  book.geometries.clear();
  book.hide_empty.clear();
  book.default_geometry = SourceGeometry{};
  for (const ZoneProfile& profile : configuration.profiles) {
    std::string type;
    std::string id;
    // A profile whose key does not parse stays only in `book.stored` (set below), so saves still
    // write it back.
    if (!ParseProfileKey(profile.key, type, id)) continue;
    if (IsUnscopedGeometry(type, id)) {
      if (profile.has_geometry) book.default_geometry = GeometryOfCorners(profile.corners);
      continue;
    }
    // Rebuilds the map key in the type, newline, id form that the maps use and that SplitMapKey
    // takes apart when saving.
    const std::string key = type + "\n" + id;
    // Only the parts a profile carries go into the maps, so a profile with geometry but no zones
    // adds no zone entry.
    if (profile.has_zones) book.zones[key] = ParseOcrZoneList(profile.zones);
    if (profile.has_geometry) book.geometries[key] = GeometryOfCorners(profile.corners);
    if (profile.has_hide_empty) book.hide_empty[key] = profile.hide_empty;
  }
  // Keeps the whole record so that every save starts from it.
  book.stored = configuration;
}

ZoneListReading ReadStoredZoneList(const std::string& key, const std::string& zones) {
  // Starts as "the text unchanged, no sentences", which is what the early returns hand back.
  ZoneListReading reading{zones, {}};
  std::string type;
  std::string id;
  // A key that does not parse and the unscoped profile come back whole, matching what
  // ApplySourceConfiguration ignores.
  if (!ParseProfileKey(key, type, id) || IsUnscopedGeometry(type, id)) return reading;
  std::vector<SkippedZone> skipped;
  const std::vector<OcrZone> taken = ParseOcrZoneList(zones, &skipped);
  // When every zone was taken, the original text is kept rather than the serialized copy.
  if (skipped.empty()) return reading;
  // Otherwise the text becomes the JSON of only the zones that were taken, with one sentence added
  // below for each zone skipped.
  reading.zones = OcrZoneListJson(taken);
  for (const SkippedZone& zone : skipped) {
    reading.not_taken.push_back(SkippedZoneName(zone) + " of the source " +
                                DescribeProfileKey(key) + " was not taken: " + zone.reason);
  }
  return reading;
}

SourceConfiguration BuildSourceConfiguration(const ZoneBook& book,
                                             const SourceSelection& selection) {
  // Starting from the stored record keeps profiles and fields that the maps do not hold.
  SourceConfiguration configuration = book.stored;
  configuration.source_type = SourceKindName(selection.type);
  configuration.source_id = selection.id;
  configuration.ndi_source_id = selection.remembered_ndi_id;
  configuration.ndi_source_name = selection.remembered_ndi_name;
  // These passes only overwrite or add profiles; none of them removes a profile from the record.
  WriteProfiles(configuration, book.zones,
                [](ZoneProfile& profile, const std::vector<OcrZone>& zones) {
                  profile.zones = OcrZoneListJson(zones);
                  profile.has_zones = true;
                });
  WriteProfiles(configuration, book.geometries,
                [](ZoneProfile& profile, const SourceGeometry& geometry) {
                  profile.corners = CornersOfGeometry(geometry);
                  profile.has_geometry = true;
                });
  WriteProfiles(configuration, book.hide_empty, [](ZoneProfile& profile, bool hide_empty) {
    profile.hide_empty = hide_empty;
    profile.has_hide_empty = true;
  });
  // The unscoped profile is written only when the default geometry differs from the identity.
  if (!IsIdentityGeometry(book.default_geometry)) {
    ZoneProfile& profile = configuration.FindOrAddProfile(ProfileKey("geometry", "unscoped"));
    profile.corners = CornersOfGeometry(book.default_geometry);
    profile.has_geometry = true;
  }
  return configuration;
}

bool SaveConfiguration(ZoneBook& book, const SourceSelection& selection, std::string& error) {
  // A no-op apply builds the record from the book as it is now, so the commit only refreshes
  // `book.stored`.
  const SettingsChange change = PrepareConfigurationChange(book, selection, [](ZoneBook&) {});
  // On a failed write the book stays exactly as it was.
  if (!WriteSettingsChange(change, error)) return false;
  CommitSettingsChange(book, change);
  return true;
}

std::optional<std::string> ZoneListRefusal(const ZoneBook& book, const SourceSelection& selection,
                                           const std::string& zones_text) {
  if (!SportApplied(book)) return std::nullopt;
  JsonValue zones;  // stays null, which no reader takes as a list, when the text does not parse
  // A parse failure is swallowed and leaves `zones` null, so SportZoneEntryProblem reports the
  // problem instead of an exception escaping.
  try {
    zones = ParseJson(zones_text);
  } catch (const std::exception&) {
  }
  const std::string problem = SportZoneEntryProblem(
      book.active_sport, SourceKindName(selection.type), selection.id, zones);
  if (!problem.empty()) return "Zones of this source cannot be stored under a sport: " + problem;
  // A trial on a copy: the whole sport zone file is serialized with the new entry and its size is
  // measured before anything changes.
  SportZonesDocument candidate = book.sport_zones;
  PutSportZoneSet(candidate, book, selection, zones_text);
  if (SportZonesText(candidate).size() > kSettingsFileLimit) {
    return "Zones could not be stored: the sport zone file would be larger than " +
           std::to_string(kSettingsFileLimit) + " bytes";
  }
  return std::nullopt;
}

SettingsChange PrepareConfigurationChange(ZoneBook& book, const SourceSelection& selection,
                                          std::function<void(ZoneBook&)> apply) {
  SettingsChange change;
  // The store is null when the session has no data folder; the change is still built so that
  // committing it updates memory.
  change.store = book.config_store.get();
  if (change.store != nullptr) {
    // The record is built from the book as the change leaves it, then the book is put back: it
    // changes only once the files are written.
    const auto zones = book.zones;
    // Only these four members are snapshotted and put back, so an `apply` that changed any other
    // member would leave that change in place.
    const auto geometries = book.geometries;
    const auto hide_empty = book.hide_empty;
    const SourceGeometry default_geometry = book.default_geometry;
    // Runs the change on the real book so the record is built exactly as the change would leave
    // it.
    apply(book);
    change.configuration = change.store->PrepareSave(BuildSourceConfiguration(book, selection));
    book.zones = zones;
    book.geometries = geometries;
    book.hide_empty = hide_empty;
    book.default_geometry = default_geometry;
  }
  // The same function is kept so that CommitSettingsChange runs it again, after the write, to make
  // the change for real.
  change.apply = std::move(apply);
  return change;
}

SettingsChange PrepareZonesChange(ZoneBook& book, const SourceSelection& selection,
                                  const std::string& zones_text) {
  // With no sport applied, the text is parsed now and the zones are captured by value; the commit
  // puts them under the source's key.
  if (!SportApplied(book)) {
    return PrepareConfigurationChange(book, selection, [key = ProfileKeyOf(selection),
                                                        zones = ParseOcrZoneList(zones_text)](ZoneBook& b) {
      b.zones[key] = zones;
    });
  }
  // Under a sport, only the sport zone file changes. `configuration` stays empty, so
  // WriteSettingsChange skips the configuration files.
  SportZonesDocument document = book.sport_zones;
  PutSportZoneSet(document, book, selection, zones_text);
  SettingsChange change;
  change.store = book.config_store.get();
  change.sport_zones = document;
  // The commit replaces the book's whole sport zone document with the prepared copy.
  change.apply = [document = std::move(document)](ZoneBook& b) { b.sport_zones = document; };
  return change;
}

bool WriteSettingsChange(const SettingsChange& change, std::string& error) {
  // With no store this reports success without writing, and the caller still commits the change in
  // memory.
  if (change.store == nullptr) return true;
  // The configuration is written first; if that fails, the sport zone file is not written.
  if (change.configuration && !change.store->Write(*change.configuration, error)) return false;
  return !change.sport_zones ||
         SaveSportZones(change.store->directory() / "sport_zones.json", *change.sport_zones, error);
}

void CommitSettingsChange(ZoneBook& book, const SettingsChange& change) {
  // `stored` is updated only when a configuration was written, so a change to the sport zones
  // alone leaves it as it was.
  change.apply(book);
  if (change.configuration) book.stored = change.configuration->config;
}

}  // namespace tessvark
