#pragma once

namespace tessvark::testing {

// A settings file of the data folder that the start reads: the copy it is kept as when the start
// cannot use it, and what the start says it uses in its place.
struct StoredSettingsFile {
  const char* name;
  const char* copy;
  const char* instead;
};

// The four configuration files of the configuration store.
inline constexpr StoredSettingsFile kConfigurationFiles[] = {
    {"source_config.json", "source_config.json.unreadable",
     "the selected source is rebuilt from defaults (none)"},
    {"zone_store.json", "zone_store.json.unreadable", "the zones are rebuilt from defaults"},
    {"source_geometry.json", "source_geometry.legacy-v1.json",
     "the geometries are rebuilt from defaults"},
    {"output_config.json", "output_config.json.unreadable",
     "the vMix settings are rebuilt from defaults"},
};

// The sport and display files, read at start beside them.
inline constexpr StoredSettingsFile kSportAndDisplayFiles[] = {
    {"sport_selection.json", "sport_selection.json.unreadable",
     "the sport choice is rebuilt from defaults (none)"},
    {"sport_zones.json", "sport_zones.json.unreadable",
     "the zones drawn under sports are rebuilt from defaults (none)"},
    {"display_format.json", "display_format.json.unreadable",
     "the display format is rebuilt from defaults"},
};

}  // namespace tessvark::testing
