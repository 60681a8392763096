/*
 * Checks ConfigStore against real files in throwaway folders: each test plants files with
 * WriteText, builds a ConfigStore on the folder (sometimes with a byte limit given in place of the
 * default), and then inspects the filled SourceConfiguration, the notes and flags of the
 * ConfigLoadResult, and the exact set of names left in the folder. Load reads zone_store.json,
 * source_config.json, source_geometry.json and output_config.json, falls back to defaults for any
 * it cannot use, and keeps the unusable bytes under a copy name (.unreadable, or
 * source_geometry.legacy-v1.json for the geometry) before anything replaces them. Save writes the
 * zone store, the geometry and the source configuration; a save refused for one of them changes
 * none. SaveOutputConfig writes output_config.json alone, and PrepareSave with Write split a save
 * so that one prepared earlier cannot overwrite one prepared later. Tests about copies made at
 * save time call Load on the same store first.
 */
#include "settings/config_store.h"
#include "core/json_text.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings_test_support.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/stored_settings_files.h"

namespace tessvark {
namespace {

// Profile keys are the compact JSON text that ProfileKey builds; kBundled is the key under which a
// bare-array zone store is filed.
const std::string kExample1 = ProfileKey("example", "example-1");
const std::string kBundled = ProfileKey("example", "bundled-scoreboard");
constexpr const char* kClockZone =
    R"({"id":"clock","role":"clock","name":"Clock","type":"clock","x":0.25,"y":0.125,"width":0.5,"height":0.25,"processing":null})";

// An empty map writes nothing, which gives the "empty folder" case of the load table.
void WriteFiles(const TempFolder& folder, const std::map<std::string, std::string>& files) {
  for (const auto& [name, text] : files) WriteText(folder / name, text);
}

// The key puts source_id before source_type with no spaces and escapes the quote and the newline
// as JSON does, so an id of any text parses back to the same type and id.
TEST(ProfileKey, IsCompactJsonWithIdFirstAndParsesBack) {
  EXPECT_EQ(kExample1, R"({"source_id":"example-1","source_type":"example"})");
  EXPECT_EQ(ProfileKey("ndi", "Cam \"1\"\n"), R"({"source_id":"Cam \"1\"\n","source_type":"ndi"})");
  std::string type = "unchanged";
  std::string id = "unchanged";
  ASSERT_TRUE(ParseProfileKey(ProfileKey("ndi", "Cam \"1\"\n"), type, id));
  EXPECT_EQ(type, "ndi");
  EXPECT_EQ(id, "Cam \"1\"\n");
  // Rejected inputs: no text, a JSON array, an object without source_type, a numeric id, and plain
  // text holding a newline.
  for (const char* bad : {"", "[]", R"({"source_id":"a"})", R"({"source_id":1,"source_type":"x"})",
                          "type\nid"}) {
    // Reset before each input so that the check below shows whether this parse, rather than an
    // earlier one, wrote to the outputs.
    type = id = "unchanged";
    EXPECT_FALSE(ParseProfileKey(bad, type, id)) << bad;
    // A failed parse leaves its outputs as they were.
    EXPECT_EQ(type, "unchanged");
  }
}

// One stored data folder and what a load makes of it.
struct LoadCase {
  // Shown by SCOPED_TRACE so that a failure names its case.
  const char* name;
  // Name to text, written into a fresh folder before the load.
  std::map<std::string, std::string> files;
  // Gets the filled record and the load result. An ASSERT that fails inside it returns only from
  // this lambda, so the folder check after it still runs for the case.
  std::function<void(const SourceConfiguration&, const ConfigLoadResult&)> check;
  // Copies the load itself leaves in the folder (name to text).
  std::map<std::string, std::string> copies_after_load;
};

// After each check the folder must hold exactly the planted names plus copies_after_load, so a
// load that writes any other file, or removes a planted one, fails its case. A rewritten zone
// store keeps its name, so only its copy is listed.
TEST(ConfigStoreLoad, TableOfStoredFiles) {
  const std::string bare_array = std::string("[") + kClockZone + "]";
  // Version 1 geometry is not read into profiles: the load only flags it for rewriting and keeps
  // it as the legacy copy.
  const std::string geometry_v1 = R"({"version":1,"points":{"top_left":{"x":0,"y":0}}})";
  // Of four profiles only "good" is usable: "huge" has a coordinate of 1e308, "ccw" lists its
  // corners counter-clockwise and "text" gives an x as a string.
  const std::string geometry_v2_partly_usable =
      R"({"version":2,"profiles":{"good":{"points":{"top_left":{"x":0.1,"y":0.1},"top_right":{"x":0.9,"y":0.2},"bottom_right":{"x":0.8,"y":0.9},"bottom_left":{"x":0.2,"y":0.8}}},)"
      R"("huge":{"points":{"top_left":{"x":1e308,"y":0},"top_right":{"x":1,"y":0},"bottom_right":{"x":1,"y":1},"bottom_left":{"x":0,"y":1}}},)"
      R"("ccw":{"points":{"top_left":{"x":0,"y":0},"top_right":{"x":0,"y":1},"bottom_right":{"x":1,"y":1},"bottom_left":{"x":1,"y":0}}},)"
      R"("text":{"points":{"top_left":{"x":"0","y":0},"top_right":{"x":1,"y":0},"bottom_right":{"x":1,"y":1},"bottom_left":{"x":0,"y":1}}}}})";
  const LoadCase cases[] = {
      {"empty folder", {},
       [](const SourceConfiguration& c, const ConfigLoadResult& r) {
         // With no files the load picks ndi as the source type, turns vMix on and the other
         // outputs off, and flags nothing for rewriting, so it writes no file.
         EXPECT_EQ(c.source_type, "ndi");
         EXPECT_EQ(c.source_id, "");
         EXPECT_TRUE(c.profiles.empty());
         EXPECT_TRUE(c.vmix_enabled);
         EXPECT_FALSE(c.sse_enabled || c.rest_enabled || c.rss_enabled);
         EXPECT_FALSE(c.output_config_loaded);
         EXPECT_FALSE(r.zone_store_rewritten || r.geometry_needs_rewrite);
       }, {}},
      {"source config without version",
       {{"source_config.json", R"({"source_type":"example","source_id":"example-1"})"}},
       [](const SourceConfiguration& c, const ConfigLoadResult&) {
         // A file without a version is read as version 1.
         EXPECT_EQ(c.source_type, "example");
         EXPECT_EQ(c.source_id, "example-1");
       }, {}},
      {"source config of version 2 is dropped and kept",
       {{"source_config.json", R"({"version":2,"source_type":"srt","source_id":"x"})"}},
       [](const SourceConfiguration& c, const ConfigLoadResult& r) {
         // A version other than 1 makes the whole file unusable: defaults are used and the file is
         // copied, while the original stays under its own name because the load does not rewrite
         // source_config.json.
         EXPECT_EQ(c.source_type, "ndi");
         EXPECT_EQ(c.source_id, "");
         EXPECT_EQ(r.notes,
                   (std::vector<std::string>{
                       "source_config.json is not a source configuration of version 1: the "
                       "selected source is rebuilt from defaults (none)",
                       R"(source_config.json as it was is kept as "source_config.json.unreadable")"}));
       },
       {{"source_config.json.unreadable", R"({"version":2,"source_type":"srt","source_id":"x"})"}}},
      {"unknown source type keeps ndi",
       {{"source_config.json", R"({"version":1,"source_type":"usb","source_id":"cam"})"}},
       [](const SourceConfiguration& c, const ConfigLoadResult&) {
         // An unknown source type falls back to ndi while the id is still taken. In the next case
         // a version of 1.0 is read as 1.
         EXPECT_EQ(c.source_type, "ndi");
         EXPECT_EQ(c.source_id, "cam");
       }, {}},
      {"rtsp is a known type",
       {{"source_config.json", R"({"version":1.0,"source_type":"rtsp","source_id":"cam"})"}},
       [](const SourceConfiguration& c, const ConfigLoadResult&) { EXPECT_EQ(c.source_type, "rtsp"); },
       {}},
      {"ndi id stands in for the source id and the name",
       {{"source_config.json", R"({"source_type":"ndi","ndi_source_id":"HOST-Board"})"}},
       [](const SourceConfiguration& c, const ConfigLoadResult&) {
         // With only ndi_source_id present, its value fills both source_id and ndi_source_name.
         EXPECT_EQ(c.source_id, "HOST-Board");
         EXPECT_EQ(c.ndi_source_name, "HOST-Board");
       }, {}},
      {"bare-array zone store is filed under the bundled profile, copied and rewritten",
       {{"zone_store.json", bare_array}},
       [](const SourceConfiguration& c, const ConfigLoadResult& r) {
         // A bare JSON array is taken as the zone list of one profile, kBundled. The load keeps
         // the array as the copy and rewrites the file as a version 1 document, whose layout the
         // next test spells out.
         ASSERT_EQ(c.profiles.size(), 1u);
         EXPECT_EQ(c.profiles[0].key, kBundled);
         EXPECT_EQ(c.profiles[0].zones, std::string("[") + kClockZone + "]");
         EXPECT_TRUE(c.profiles[0].has_zones);
         EXPECT_TRUE(r.zone_store_rewritten);
       },
       {{"zone_store.json.unreadable", bare_array}}},
      {"zone store that is not JSON is copied and rewritten",
       {{"zone_store.json", "{\"version\":1,"}},
       [](const SourceConfiguration& c, const ConfigLoadResult& r) {
         // Zone store text that does not parse gives no profiles; it is copied and replaced.
         EXPECT_TRUE(c.profiles.empty());
         EXPECT_TRUE(r.zone_store_rewritten);
       },
       {{"zone_store.json.unreadable", "{\"version\":1,"}}},
      {"empty zone store is copied and rewritten", {{"zone_store.json", ""}},
       [](const SourceConfiguration&, const ConfigLoadResult& r) { EXPECT_TRUE(r.zone_store_rewritten); },
       {{"zone_store.json.unreadable", ""}}},
      {"numbers beyond double range in a zone list are written back as null, the file kept first",
       {{"zone_store.json", R"({"version":1,"profiles":{"k":[{"x":1e999,"y":-1e999,"w":1e308}]}})"}},
       [](const SourceConfiguration& c, const ConfigLoadResult& r) {
         // 1e999 and -1e999 overflow a double and come back as null, and 1e308 is finite but is
         // spelled 1e+308; since values were lost, the file is copied before it is rewritten.
         ASSERT_NE(c.FindProfile("k"), nullptr);
         EXPECT_EQ(c.FindProfile("k")->zones, R"([{"x":null,"y":null,"w":1e+308}])");
         EXPECT_TRUE(r.zone_store_rewritten);
       },
       {{"zone_store.json.unreadable",
         R"({"version":1,"profiles":{"k":[{"x":1e999,"y":-1e999,"w":1e308}]}})"}}},
      {"the largest finite numbers keep the file as it is",
       {{"zone_store.json", R"({"version":1,"profiles":{"k":[{"x":1.7976931348623157e308,"y":4.9e-324}]}})"}},
       [](const SourceConfiguration& c, const ConfigLoadResult& r) {
         // The largest finite double and the smallest subnormal both parse. The subnormal is
         // printed with 17 digits as 4.9406564584124654e-324, yet the file is not rewritten, so a
         // change of spelling alone loses nothing.
         ASSERT_NE(c.FindProfile("k"), nullptr);
         EXPECT_EQ(c.FindProfile("k")->zones, R"([{"x":1.7976931348623157e+308,"y":4.9406564584124654e-324}])");
         EXPECT_FALSE(r.zone_store_rewritten);
       }, {}},
      {"entries of another kind are skipped and the file stays as it is",
       {{"zone_store.json",
         R"({"version":1,"source_type":"example","source_id":"example-1","zones":[{"id":"top"}],)"
         R"("profiles":{")" + EscapeJsonText(kExample1) + R"(":[{"id":"top"}],"obj":{}},)"
         R"("hide_empty":{"a":"true","b":false}})"}},
       [](const SourceConfiguration& c, const ConfigLoadResult& r) {
         // Entries of the wrong JSON type are skipped with no note and no rewrite: "obj" maps to
         // an object and the hide_empty value of "a" is a string. "b" still gets a profile holding
         // only its hide-empty switch, and the top-level list equals its profiles entry, so no
         // conflict arises.
         ASSERT_NE(c.FindProfile(kExample1), nullptr);
         EXPECT_EQ(c.FindProfile(kExample1)->zones, R"([{"id":"top"}])");
         EXPECT_EQ(c.FindProfile("obj"), nullptr);
         EXPECT_EQ(c.FindProfile("a"), nullptr);
         ASSERT_NE(c.FindProfile("b"), nullptr);
         EXPECT_TRUE(c.FindProfile("b")->has_hide_empty);
         EXPECT_FALSE(c.FindProfile("b")->has_zones);
         EXPECT_FALSE(r.zone_store_rewritten);
         EXPECT_TRUE(r.notes.empty());
         EXPECT_EQ(c.source_type, "ndi");  // the zone store never selects a source
       }, {}},
      // The rewritten file holds one list per source: whatever another entry replaced would be
      // gone after it, so the file as it was is kept first. The list in use is the one that
      // always was: the later entry of a key named twice, the top-level list over its entry.
      {"a profile named twice: the later list is used, the file kept first",
       {{"zone_store.json", R"({"version":1,"profiles":{"dup":[1],"k":[3],"dup":[2]}})"}},
       [](const SourceConfiguration& c, const ConfigLoadResult& r) {
         // The duplicate key yields two notes in this order: the duplicate first, then where the
         // copy went.
         ASSERT_NE(c.FindProfile("dup"), nullptr);
         EXPECT_EQ(c.FindProfile("dup")->zones, "[2]");
         EXPECT_TRUE(r.zone_store_rewritten);
         EXPECT_EQ(r.notes, (std::vector<std::string>{
                                R"(zone_store.json names the source "dup" twice in "profiles": the later zone list is used)",
                                R"(zone_store.json as it was is kept as "zone_store.json.unreadable")"}));
       },
       {{"zone_store.json.unreadable", R"({"version":1,"profiles":{"dup":[1],"k":[3],"dup":[2]}})"}}},
      {"a hide-empty switch named twice: the later one is used, the file kept first",
       {{"zone_store.json", R"({"version":1,"profiles":{},"hide_empty":{"k":true,"k":false}})"}},
       [](const SourceConfiguration& c, const ConfigLoadResult& r) {
         // Of the two switches for "k", the later false is used.
         ASSERT_NE(c.FindProfile("k"), nullptr);
         EXPECT_FALSE(c.FindProfile("k")->hide_empty);
         EXPECT_TRUE(r.zone_store_rewritten);
       },
       {{"zone_store.json.unreadable", R"({"version":1,"profiles":{},"hide_empty":{"k":true,"k":false}})"}}},
      {"a top-level list that differs from its profiles entry wins, the file kept first",
       {{"zone_store.json",
         R"({"version":1,"source_type":"example","source_id":"example-1","zones":[{"id":"top"}],)"
         R"("profiles":{")" + EscapeJsonText(kExample1) + R"(":[{"id":"entry"}]}})"}},
       [](const SourceConfiguration& c, const ConfigLoadResult& r) {
         // The top-level "zones" belongs to the source named by the top-level source_type and
         // source_id; when it differs from that source's profiles entry, the top-level list is
         // used and the note names the id and the type.
         ASSERT_NE(c.FindProfile(kExample1), nullptr);
         EXPECT_EQ(c.FindProfile(kExample1)->zones, R"([{"id":"top"}])");
         EXPECT_TRUE(r.zone_store_rewritten);
         ASSERT_FALSE(r.notes.empty());
         EXPECT_EQ(r.notes[0], R"(zone_store.json holds two zone lists for the source "example-1" (type "example"): the top-level "zones" list is used)");
       },
       {{"zone_store.json.unreadable",
         R"({"version":1,"source_type":"example","source_id":"example-1","zones":[{"id":"top"}],)"
         R"("profiles":{")" + EscapeJsonText(kExample1) + R"(":[{"id":"entry"}]}})"}}},
      {"version-1 geometry is retired to the legacy copy",
       {{"source_geometry.json", geometry_v1}},
       [](const SourceConfiguration& c, const ConfigLoadResult& r) {
         EXPECT_TRUE(c.profiles.empty());
         EXPECT_TRUE(r.geometry_needs_rewrite);
       },
       {{"source_geometry.legacy-v1.json", geometry_v1}}},
      {"version-2 geometry keeps its usable entries, the file kept first",
       {{"source_geometry.json", geometry_v2_partly_usable}},
       [](const SourceConfiguration& c, const ConfigLoadResult& r) {
         // Only "good" remains, with its corner read exactly as 0.2. The notes follow the
         // document's order rather than key order: the first names "huge", although "ccw" would
         // sort before it. Three rejection notes are followed by the copy note.
         ASSERT_EQ(c.profiles.size(), 1u);
         EXPECT_EQ(c.profiles[0].key, "good");
         EXPECT_EQ(c.profiles[0].corners.top_right.y, 0.2);
         EXPECT_TRUE(r.geometry_needs_rewrite);
         ASSERT_EQ(r.notes.size(), 4u);
         EXPECT_EQ(r.notes[0], R"(source_geometry.json: the geometry of the source "huge" was not taken: its points are not four corners of a usable shape)");
         EXPECT_EQ(r.notes[3], R"(source_geometry.json as it was is kept as "source_geometry.legacy-v1.json")");
       },
       {{"source_geometry.legacy-v1.json", geometry_v2_partly_usable}}},
      {"output switches from objects and bools",
       {{"output_config.json", R"({"vmix":{"enabled":false},"sse":{"enabled":true,"x":1},"rest":"yes","rss":true})"}},
       [](const SourceConfiguration& c, const ConfigLoadResult&) {
         // A switch is read from an object's "enabled" field or from a bare bool; the string "yes"
         // counts as off. The file's text is kept verbatim in output_config_text.
         EXPECT_TRUE(c.output_config_loaded);
         EXPECT_FALSE(c.vmix_enabled);
         EXPECT_TRUE(c.sse_enabled);
         EXPECT_FALSE(c.rest_enabled);
         EXPECT_TRUE(c.rss_enabled);
         EXPECT_EQ(c.output_config_text,
                   R"({"vmix":{"enabled":false},"sse":{"enabled":true,"x":1},"rest":"yes","rss":true})");
       }, {}},
      {"output config holding an array", {{"output_config.json", "[1]"}},
       [](const SourceConfiguration& c, const ConfigLoadResult& r) {
         // An array parses, so output_config_loaded is true, but its text is dropped and the file
         // copied.
         EXPECT_TRUE(c.output_config_loaded);
         EXPECT_EQ(c.output_config_text, "");
         ASSERT_FALSE(r.notes.empty());
         EXPECT_EQ(r.notes[0], "output_config.json is not a JSON object: the vMix settings are "
                               "rebuilt from defaults");
       },
       {{"output_config.json.unreadable", "[1]"}}},
      {"output config that is not JSON", {{"output_config.json", "{"}},
       [](const SourceConfiguration& c, const ConfigLoadResult& r) {
         // Text that does not parse leaves output_config_loaded false and vMix at its default of
         // on.
         EXPECT_FALSE(c.output_config_loaded);
         EXPECT_TRUE(c.vmix_enabled);
         ASSERT_FALSE(r.notes.empty());
         EXPECT_EQ(r.notes[0], "output_config.json is not valid JSON: the vMix settings are "
                               "rebuilt from defaults");
       },
       {{"output_config.json.unreadable", "{"}}},
  };
  // Every case gets its own folder and store, so no copy or rewrite carries over to the next case.
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    WriteFiles(folder, c.files);
    ConfigStore store(folder.path());
    SourceConfiguration config;
    const ConfigLoadResult result = store.Load(config);
    c.check(config, result);
    std::set<std::string> expected_names;
    // Planted names stay: the load copies files beside them, never moves them away.
    for (const auto& [name, text] : c.files) expected_names.insert(name);
    for (const auto& [name, text] : c.copies_after_load) {
      expected_names.insert(name);
      EXPECT_EQ(ReadText(folder / name), text) << name;
    }
    EXPECT_EQ(FolderNames(folder.path()), expected_names);
  }
}

// The rewritten document uses two-space indentation, a final newline and the keys in fixed order.
// The bundled key appears as a JSON string that holds the compact key with its quotes escaped, and
// source_type is "ndi" because the load filled that default.
TEST(ConfigStoreLoad, ABareArrayZoneStoreIsRewrittenAsAVersionOneDocument) {
  TempFolder folder;
  WriteText(folder / "zone_store.json", "[]");
  ConfigStore store(folder.path());
  SourceConfiguration config;
  store.Load(config);
  EXPECT_EQ(ReadText(folder / "zone_store.json"),
            "{\n  \"version\": 1,\n  \"source_type\": \"ndi\",\n  \"source_id\": \"\",\n"
            "  \"zones\": [],\n  \"profiles\": {\n"
            "    \"{\\\"source_id\\\":\\\"bundled-scoreboard\\\",\\\"source_type\\\":\\\"example\\\"}\": []\n"
            "  }\n}\n");
}

// The smallest stored zone that was lost after one save: the file as it was is kept once, and
// the rewritten file loads again without another copy.
TEST(ConfigStoreLoad, AZoneStoreWithANonFiniteNumberIsKeptOnceThenRewritten) {
  // The y of 1e400 overflows a double; every other value is finite.
  const std::string stored =
      R"({"version":1,"source_type":"example","source_id":"example-1","zones":[{"id":"c","role":"clock",)"
      R"("name":"Clock","type":"clock","x":0.25,"y":1e400,"width":0.5,"height":0.2}]})";
  TempFolder folder;
  WriteText(folder / "zone_store.json", stored);
  ConfigStore store(folder.path());
  SourceConfiguration config;
  // The first load keeps the file as it was and rewrites it with the value as null.
  EXPECT_TRUE(store.Load(config).zone_store_rewritten);
  EXPECT_EQ(ReadText(folder / "zone_store.json.unreadable"), stored);
  const std::string rewritten = ReadText(folder / "zone_store.json");
  EXPECT_NE(rewritten.find(R"("y":null)"), std::string::npos) << rewritten;

  SourceConfiguration again;
  // A null reads back as null, so the rewritten file is stable: the second load neither rewrites
  // it nor makes a second copy.
  EXPECT_FALSE(store.Load(again).zone_store_rewritten);
  EXPECT_EQ(ReadText(folder / "zone_store.json"), rewritten);
  EXPECT_EQ(FolderNames(folder.path()),
            (std::set<std::string>{"zone_store.json", "zone_store.json.unreadable"}));
}

// With the plain copy name already taken by an older copy, the new copy goes to a name that begins
// with "zone_store.json.unreadable.", and the older copy keeps its bytes.
TEST(ConfigStoreLoad, ASecondUnusableFileIsCopiedUnderTheNanosecondName) {
  TempFolder folder;
  WriteText(folder / "zone_store.json.unreadable", "first");
  WriteText(folder / "zone_store.json", "second");
  ConfigStore store(folder.path());
  SourceConfiguration config;
  EXPECT_TRUE(store.Load(config).zone_store_rewritten);
  EXPECT_EQ(ReadText(folder / "zone_store.json.unreadable"), "first");
  // Exactly one suffixed copy, holding the second file's bytes.
  int suffixed = 0;
  for (const std::string& name : FolderNames(folder.path())) {
    if (name.rfind("zone_store.json.unreadable.", 0) != 0) continue;
    ++suffixed;
    EXPECT_EQ(ReadText(folder / name), "second");
  }
  EXPECT_EQ(suffixed, 1);
}

// The text padded with spaces after the document to `size` bytes: still the same document.
std::string PaddedTo(std::string text, std::size_t size) {
  // For example, PaddedTo("{}", 5) gives "{}" followed by three spaces. Whitespace after a JSON
  // document still parses, so only the size changes.
  text.resize(size, ' ');
  return text;
}

// A file larger than the store's limit is not read: nothing of it is used, the load says so and
// what is used instead, and keeps it byte for byte under its copy name, once, before anything
// replaces it. A file of exactly the limit is read as before.
TEST(ConfigStoreLoad, AFileOverTheLimitIsNotReadAndIsKeptOnceBeforeItIsReplaced) {
  // Passed as the store's second constructor argument in place of its default limit.
  constexpr std::uintmax_t kLimit = 600;
  struct Case {
    const char* file;
    // The name the load keeps a refused file under: .unreadable for three files, the legacy name
    // for the geometry.
    const char* copy;
    std::string document;
    std::function<bool(const SourceConfiguration&)> used;  // whether the document was taken
    const char* instead;  // what the load says it uses in its place
  };
  const Case cases[] = {
      {"zone_store.json", "zone_store.json.unreadable",
       R"({"version":1,"profiles":{"k":[)" + std::string(kClockZone) + "]}}",
       [](const SourceConfiguration& c) { return c.FindProfile("k") != nullptr; },
       "the zones are rebuilt from defaults"},
      {"source_config.json", "source_config.json.unreadable",
       R"({"version":1,"source_type":"example","source_id":"example-2"})",
       [](const SourceConfiguration& c) { return c.source_id == "example-2"; },
       "the selected source is rebuilt from defaults (none)"},
      {"source_geometry.json", "source_geometry.legacy-v1.json",
       R"({"version":2,"profiles":{"k":{"points":{"top_left":{"x":0.1,"y":0.1},"top_right":{"x":0.9,"y":0.2},"bottom_right":{"x":0.8,"y":0.9},"bottom_left":{"x":0.2,"y":0.8}}}}})",
       [](const SourceConfiguration& c) { return c.FindProfile("k") != nullptr; },
       "the geometries are rebuilt from defaults"},
      {"output_config.json", "output_config.json.unreadable", R"({"vmix":{"enabled":false}})",
       [](const SourceConfiguration& c) { return !c.vmix_enabled; },
       "the vMix settings are rebuilt from defaults"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    {
      TempFolder folder;
      // Exactly 600 bytes: at the limit, so the file is read.
      WriteText(folder / c.file, PaddedTo(c.document, kLimit));
      ConfigStore store(folder.path(), kLimit);
      SourceConfiguration config;
      const ConfigLoadResult result = store.Load(config);
      EXPECT_TRUE(c.used(config)) << "a file of exactly the limit is read";
      EXPECT_TRUE(result.notes.empty());
    }
    TempFolder folder;
    // 601 bytes, one over the limit: the file is refused from its size although its document is
    // valid.
    const std::string stored = PaddedTo(c.document, kLimit + 1);
    WriteText(folder / c.file, stored);
    ConfigStore store(folder.path(), kLimit);
    SourceConfiguration config;
    const ConfigLoadResult result = store.Load(config);
    EXPECT_FALSE(c.used(config));
    EXPECT_EQ(result.notes,
              (std::vector<std::string>{
                  std::string(c.file) + " is larger than 600 bytes: " + c.instead,
                  std::string(c.file) + " as it was is kept as \"" + c.copy + "\""}));
    // The load writes only the copy; the oversized file itself is neither rewritten nor removed.
    EXPECT_EQ(FolderNames(folder.path()), (std::set<std::string>{c.file, c.copy}))
        << "the load wrote the copy and nothing else";
    EXPECT_EQ(ReadText(folder / c.copy), stored);

    std::string error;
    // Save writes the zone store, the geometry and the source configuration, and SaveOutputConfig
    // writes output_config.json; together they replace whichever file this case planted.
    ASSERT_TRUE(store.Save(config, error)) << error;
    ASSERT_TRUE(store.SaveOutputConfig(R"({"vmix":{"enabled":true}})", error)) << error;
    EXPECT_EQ(ReadText(folder / c.copy), stored);
    EXPECT_NE(ReadText(folder / c.file), stored);
    // Taken after the first pair of saves, so the second pair can be shown to add no copy.
    const std::set<std::string> names = FolderNames(folder.path());
    ASSERT_TRUE(store.Save(config, error)) << error;
    ASSERT_TRUE(store.SaveOutputConfig(R"({"vmix":{"enabled":true}})", error)) << error;
    EXPECT_EQ(FolderNames(folder.path()), names) << "kept once";
  }
}

using testing::kConfigurationFiles;
using testing::StoredSettingsFile;

// Each kind of bad file in the place of each configuration file: the load names it with its
// reason and what is used instead, and keeps it beside it, the same way for every file. Three
// loads over the same bad file (planted again before each, as it stands again after a save)
// leave one copy. A folder is named but neither copied nor replaced.
TEST(ConfigStoreLoad, EveryBadFileIsNamedAndKeptOnce) {
  constexpr std::uintmax_t kLimit = 600;
  struct Bad {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    std::string problem;
    // Null for the folder kind, since no copy is made of a folder.
    std::function<bool(const std::filesystem::path& copy)> kept;  // null: nothing is copied
  };
  const std::string garbage = "garbage{";
  // 602 bytes of a valid empty object, so only its size makes it bad.
  const std::string large = "{" + std::string(kLimit, ' ') + "}";
  const Bad kinds[] = {
      {"not JSON", [&](const std::filesystem::path& path) { WriteText(path, garbage); },
       "is not valid JSON",
       [&](const std::filesystem::path& copy) { return ReadText(copy) == garbage; }},
      {"too large", [&](const std::filesystem::path& path) { WriteText(path, large); },
       "is larger than 600 bytes",
       [&](const std::filesystem::path& copy) { return ReadText(copy) == large; }},
      {"unreadable",
       [](const std::filesystem::path& path) {
         // The load leaves an unreadable file in place, so on later starts a link already stands
         // at the name and is not made again.
         if (!std::filesystem::is_symlink(path)) MakeUnreadableFile(path);
       },
       "cannot be read (Input/output error)",
       [](const std::filesystem::path& copy) {
         // What stands under the copy name is a link with the same target, /proc/self/mem, not
         // bytes read from it.
         return std::filesystem::read_symlink(copy) == "/proc/self/mem";
       }},
      {"a pipe",
       [](const std::filesystem::path& path) {
         // Only the first start makes the FIFO; mkfifo fails with EEXIST when the name already
         // exists.
         if (!std::filesystem::is_fifo(path)) {
           ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         }
       },
       "is a pipe, not a file",
       [](const std::filesystem::path& copy) { return std::filesystem::is_fifo(copy); }},
      {"a folder",
       [](const std::filesystem::path& path) { std::filesystem::create_directories(path / "in"); },
       "is a folder, not a file", nullptr},
  };
  // Every configuration file with every kind of bad content; file.instead is that file's phrase
  // for what the load uses in its place.
  for (const StoredSettingsFile& file : kConfigurationFiles) {
    for (const Bad& bad : kinds) {
      SCOPED_TRACE(std::string(file.name) + ", " + bad.name);
      TempFolder folder;
      // For a folder no copy is made; the second note says instead that the file is not saved
      // until the folder is gone.
      const std::string kept_or_not =
          bad.kept ? std::string(file.name) + " as it was is kept as \"" + file.copy + "\""
                   : "nothing is saved as " + std::string(file.name) +
                         " until the folder in its place is moved away";
      // Three loads, each with a new store. The zone store is rewritten by its load, so it is
      // planted again each time; every load gives the same two notes.
      for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        bad.plant(folder / file.name);
        ConfigStore store(folder.path(), kLimit);
        SourceConfiguration config;
        const ConfigLoadResult result = store.Load(config);
        EXPECT_EQ(result.notes, (std::vector<std::string>{
                                    std::string(file.name) + " " + bad.problem + ": " + file.instead,
                                    kept_or_not}));
      }
      // After three loads the folder holds the planted name and at most one copy: a later load
      // does not add a second copy of the same bad file.
      std::set<std::string> names{file.name};
      if (bad.kept) {
        names.insert(file.copy);
        EXPECT_TRUE(bad.kept(folder / file.copy));
      }
      EXPECT_EQ(FolderNames(folder.path()), names);
    }
  }
}

// The note names the file the copy went to. A copy name that something else holds (an older
// copy, a folder, a link to a file of the same bytes, a link to nowhere) is left as it is and
// never named as the copy: the copy takes the name with a number.
TEST(ConfigStoreLoad, TheNoteNamesTheCopyThatWasWritten) {
  constexpr std::uintmax_t kLimit = 600;
  // Each taker puts something at zone_store.json.unreadable before the load and returns a check
  // run after it.
  struct Taken {
    const char* name;
    // Takes the copy's name in `folder`, where the bad file holds `bytes`; returns a check that
    // what took it is as it was.
    std::function<std::function<bool()>(const std::filesystem::path& folder, const std::string& bytes)>
        take;
  };
  const Taken takers[] = {
      {"an older copy",
       [](const std::filesystem::path& folder, const std::string&) {
         // An older copy with other bytes: it must keep them.
         WriteText(folder / "zone_store.json.unreadable", "older");
         return std::function<bool()>(
             [folder] { return ReadText(folder / "zone_store.json.unreadable") == "older"; });
       }},
      {"a folder",
       [](const std::filesystem::path& folder, const std::string&) {
         // The check below passes only if nothing was written into the folder that holds the copy
         // name.
         std::filesystem::create_directories(folder / "zone_store.json.unreadable" / "in");
         return std::function<bool()>([folder] {
           return std::filesystem::is_empty(folder / "zone_store.json.unreadable" / "in");
         });
       }},
      {"a link to a file of the same bytes",
       [](const std::filesystem::path& folder, const std::string& bytes) {
         // The link's target holds exactly the bad bytes, yet the link is still not accepted as
         // the copy, and nothing may be added beside its target.
         std::filesystem::create_directories(folder / "elsewhere");
         WriteText(folder / "elsewhere" / "same", bytes);
         std::filesystem::create_symlink(folder / "elsewhere" / "same",
                                         folder / "zone_store.json.unreadable");
         return std::function<bool()>([folder, bytes] {
           return FolderNames(folder / "elsewhere") == std::set<std::string>{"same"} &&
                  ReadText(folder / "elsewhere" / "same") == bytes;
         });
       }},
      {"a pipe that no one writes",
       [](const std::filesystem::path& folder, const std::string&) {
         // EXPECT rather than ASSERT: ASSERT macros can only be used in a function returning void,
         // and this lambda returns a check.
         EXPECT_EQ(mkfifo((folder / "zone_store.json.unreadable").c_str(), 0600), 0);
         return std::function<bool()>(
             [folder] { return std::filesystem::is_fifo(folder / "zone_store.json.unreadable"); });
       }},
      {"a link to nowhere",
       [](const std::filesystem::path& folder, const std::string&) {
         // A dangling link: the check shows that nothing was created at its target by writing
         // through it.
         std::filesystem::create_symlink(folder / "nowhere", folder / "zone_store.json.unreadable");
         return std::function<bool()>(
             [folder] { return !std::filesystem::exists(std::filesystem::symlink_status(folder / "nowhere")); });
       }},
  };
  struct Bad {
    const char* name;
    std::string bytes;
  };
  // The large text is 602 bytes of valid JSON over the 600-byte limit; "junk" does not parse.
  const Bad kinds[] = {{"too large", "{" + std::string(kLimit, ' ') + "}"}, {"not JSON", "junk"}};
  for (const Bad& bad : kinds) {
    for (const Taken& taker : takers) {
      SCOPED_TRACE(std::string(bad.name) + ", the name taken by " + taker.name);
      TempFolder folder;
      WriteText(folder / "zone_store.json", bad.bytes);
      const std::function<bool()> untouched = taker.take(folder.path(), bad.bytes);
      ConfigStore store(folder.path(), kLimit);
      SourceConfiguration config;
      const ConfigLoadResult result = store.Load(config);
      ASSERT_EQ(result.notes.size(), 2u);
      const std::string prefix = "zone_store.json as it was is kept as \"";
      ASSERT_EQ(result.notes[1].rfind(prefix, 0), 0u) << result.notes[1];
      // Takes the text between the prefix and the closing quote; a note ending in
      // "zone_store.json.unreadable.X" gives zone_store.json.unreadable.X.
      const std::string named =
          result.notes[1].substr(prefix.size(), result.notes[1].size() - prefix.size() - 1);
      EXPECT_EQ(named.rfind("zone_store.json.unreadable.", 0), 0u) << named;
      // symlink_status does not follow links, so a link standing at the named path would not pass
      // as a regular file.
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / named)));
      EXPECT_EQ(ReadText(folder / named), bad.bytes);
      EXPECT_TRUE(untouched());
    }
  }
}

// Bytes this process has read through read(2) so far, or nothing where the kernel does not count.
std::optional<std::uint64_t> BytesReadSoFar() {
  // /proc/self/io holds lines of a name and a number, such as "rchar: 123". A missing file, or a
  // line that does not read as a name and a number, ends the loop and gives nothing.
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  return std::nullopt;
}

// With the program's own limit: a zone store of 64 MiB (sparse, so it costs no disk) is refused
// from its size, without its bytes being read, and is kept whole when the store is saved.
TEST(ConfigStoreLoad, AZoneStoreOverTheLimitIsRefusedWithoutBeingRead) {
  // The byte count is needed to tell a refusal by size from a refusal after reading.
  if (!BytesReadSoFar()) GTEST_SKIP() << "the kernel does not count this process's reads";
  constexpr std::uintmax_t kSize = std::uintmax_t{64} << 20;
  const std::string head = R"({"version":1,"profiles":{"k":[)" + std::string(kClockZone) + "]}}";
  TempFolder folder;
  WriteText(folder / "zone_store.json", head);
  // Extends the file with a hole past the valid head, so the file reports 64 MiB while the disk
  // holds little.
  std::filesystem::resize_file(folder / "zone_store.json", kSize);
  ConfigStore store(folder.path());
  SourceConfiguration config;
  const std::uint64_t before = *BytesReadSoFar();
  const ConfigLoadResult result = store.Load(config);
  const std::uint64_t read = *BytesReadSoFar() - before;
  // The difference includes the reads of /proc/self/io itself, which are small next to the limit;
  // reading the file's own bytes up to the limit would already fail this.
  EXPECT_LT(read, kSettingsFileLimit) << "bytes read by the load";
  EXPECT_EQ(config.FindProfile("k"), nullptr);
  ASSERT_EQ(result.notes.size(), 2u);
  // The note gives the store's default limit as 1048576 bytes.
  EXPECT_NE(result.notes[0].find("larger than 1048576 bytes"), std::string::npos) << result.notes[0];

  std::string error;
  // The save keeps the whole 64 MiB file as the copy before it replaces the zone store with a
  // document under the limit.
  ASSERT_TRUE(store.Save(config, error)) << error;
  const std::filesystem::path copy = folder / "zone_store.json.unreadable";
  ASSERT_EQ(std::filesystem::file_size(copy), kSize);
  std::string kept_head(head.size(), '\0');
  // The copy begins with the planted head, so it holds the original bytes and not a fresh file of
  // the same size.
  std::ifstream(copy, std::ios::binary).read(kept_head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_EQ(kept_head, head);
  EXPECT_LT(std::filesystem::file_size(folder / "zone_store.json"), kSettingsFileLimit);
}

// What the session would not take of a zone list is lost at its next save: the file is kept
// first, each zone is named, and the list is rewritten as the session keeps it, so that the next
// load has nothing more to keep.
TEST(ConfigStoreLoad, AZoneTheCallerDoesNotTakeKeepsTheFileFirst) {
  // Called with a profile key and its zone list text, the check returns the list to keep and its
  // notes. Here a list holding "bad" is replaced by "[]" with one note, and any other list is kept
  // as it is.
  const ZoneListCheck check = [](const std::string& key, const std::string& zones) {
    if (zones.find("bad") == std::string::npos) return ZoneListReading{zones, {}};
    return ZoneListReading{"[]", {"zone bad of " + key}};
  };
  const std::string stored = R"({"version":1,"profiles":{"a":[{"id":"good"}],"b":[{"id":"bad"}]}})";
  TempFolder folder;
  WriteText(folder / "zone_store.json", stored);
  ConfigStore store(folder.path());
  SourceConfiguration config;
  const ConfigLoadResult result = store.Load(config, check);
  EXPECT_TRUE(result.zone_store_rewritten);
  // Each note from the check comes prefixed with "zone_store.json: ", followed by the copy note.
  EXPECT_EQ(result.notes, (std::vector<std::string>{
                              "zone_store.json: zone bad of b",
                              R"(zone_store.json as it was is kept as "zone_store.json.unreadable")"}));
  EXPECT_EQ(ReadText(folder / "zone_store.json.unreadable"), stored);
  ASSERT_NE(config.FindProfile("a"), nullptr);
  EXPECT_EQ(config.FindProfile("a")->zones, R"([{"id":"good"}])");
  ASSERT_NE(config.FindProfile("b"), nullptr);
  EXPECT_EQ(config.FindProfile("b")->zones, "[]");

  SourceConfiguration again;
  // The rewritten file holds "[]" for "b", which the check keeps unchanged, so the second load has
  // no notes, no rewrite and no new copy.
  const ConfigLoadResult second = store.Load(again, check);
  EXPECT_TRUE(second.notes.empty());
  EXPECT_FALSE(second.zone_store_rewritten);
  EXPECT_EQ(FolderNames(folder.path()),
            (std::set<std::string>{"zone_store.json", "zone_store.json.unreadable"}));
}

// The clip selected, with one clock zone.
SourceConfiguration ClipWithAClock() {
  // The record selects the source whose profile holds the clock zone, so Save writes that list as
  // the top-level zones too.
  SourceConfiguration config;
  config.source_type = "example";
  config.source_id = "example-1";
  ZoneProfile& example = config.FindOrAddProfile(kExample1);
  example.zones = std::string("[") + kClockZone + "]";
  example.has_zones = true;
  return config;
}

// The top-level zones and geometry come from the selected source's profile. example-2, with
// has_zones set and no zone text, is written as an empty list; hide_empty lists only profiles with
// has_hide_empty, and the geometry's profiles only those with has_geometry.
TEST(ConfigStoreSave, WritesTheThreeDocumentsInTheirFixedLayout) {
  TempFolder folder;
  // The "data" folder does not exist yet; Save creates it.
  ConfigStore store(folder / "data");
  SourceConfiguration config = ClipWithAClock();
  ZoneProfile& example = *config.FindProfile(kExample1);
  example.hide_empty = true;
  example.has_hide_empty = true;
  example.has_geometry = true;
  // Corners in the order top left, top right, bottom right, bottom left. The values are exact in
  // binary, so they print in their short form.
  example.corners = {{0.0625, 0.125}, {0.9375, 0.125}, {0.9375, 0.875}, {0.0625, 0.875}};
  config.FindOrAddProfile(ProfileKey("example", "example-2")).has_zones = true;
  std::string error;
  ASSERT_TRUE(store.Save(config, error)) << error;

  // The ndi fields are written even for an example source, as empty strings.
  EXPECT_EQ(ReadText(folder / "data" / "source_config.json"),
            "{\n  \"version\": 1,\n  \"source_type\": \"example\",\n  \"source_id\": \"example-1\",\n"
            "  \"ndi_source_id\": \"\",\n  \"ndi_source_name\": \"\"\n}\n");
  const std::string key1 = R"(\"source_id\":\"example-1\",\"source_type\":\"example\")";
  const std::string key2 = R"(\"source_id\":\"example-2\",\"source_type\":\"example\")";
  EXPECT_EQ(ReadText(folder / "data" / "zone_store.json"),
            "{\n  \"version\": 1,\n  \"source_type\": \"example\",\n  \"source_id\": \"example-1\",\n"
            "  \"zones\": [" + std::string(kClockZone) + "],\n  \"profiles\": {\n"
            "    \"{" + key1 + "}\": [" + kClockZone + "],\n"
            "    \"{" + key2 + "}\": []\n  },\n"
            "  \"hide_empty\": {\n    \"{" + key1 + "}\": true\n  }\n}\n");
  const std::string points =
      R"({"top_left":{"x":0.0625,"y":0.125},"top_right":{"x":0.9375,"y":0.125},)"
      R"("bottom_right":{"x":0.9375,"y":0.875},"bottom_left":{"x":0.0625,"y":0.875}})";
  EXPECT_EQ(ReadText(folder / "data" / "source_geometry.json"),
            "{\n  \"version\": 2,\n  \"source_type\": \"example\",\n  \"source_id\": \"example-1\",\n"
            "  \"geometry\": {\"points\": " + points + "},\n  \"profiles\": {\n"
            "    \"{" + key1 + "}\": {\"points\": " + points + "}\n  }\n}\n");
}

// A default-constructed record has source_type "none", unlike the "ndi" that Load fills. Its
// geometry is the unit square, an empty map prints as an opening brace and a closing brace on its
// own line, and no hide_empty key is written.
TEST(ConfigStoreSave, AnEmptyRecordWritesEmptyMapsAndTheIdentityGeometry) {
  TempFolder folder;
  ConfigStore store(folder.path());
  SourceConfiguration config;
  std::string error;
  ASSERT_TRUE(store.Save(config, error)) << error;
  EXPECT_EQ(ReadText(folder / "zone_store.json"),
            "{\n  \"version\": 1,\n  \"source_type\": \"none\",\n  \"source_id\": \"\",\n"
            "  \"zones\": [],\n  \"profiles\": {\n  }\n}\n");
  EXPECT_EQ(ReadText(folder / "source_geometry.json"),
            "{\n  \"version\": 2,\n  \"source_type\": \"none\",\n  \"source_id\": \"\",\n"
            "  \"geometry\": {\"points\": {\"top_left\":{\"x\":0,\"y\":0},\"top_right\":{\"x\":1,\"y\":0},"
            "\"bottom_right\":{\"x\":1,\"y\":1},\"bottom_left\":{\"x\":0,\"y\":1}}},\n"
            "  \"profiles\": {\n  }\n}\n");
}

TEST(ConfigStoreSave, ValuesSurviveALoadAndSaveCycle) {
  TempFolder folder;
  // Mixes characters JSON must escape with ones it may pass through raw: quote, backslash,
  // newline, tab, the DEL byte and a two-byte UTF-8 sequence.
  const std::string id = "a\"b\\c\nd\te\x7F\xC3\xA9";
  {
    ConfigStore store(folder.path());
    SourceConfiguration config;
    config.source_type = "ndi";
    config.source_id = id;
    ZoneProfile& profile = config.FindOrAddProfile(ProfileKey("ndi", id));
    profile.zones = R"([{"id":"z","x":0.1,"width":2.0}])";
    profile.has_zones = true;
    std::string error;
    ASSERT_TRUE(store.Save(config, error)) << error;
  }
  const std::string source_config = ReadText(folder / "source_config.json");
  EXPECT_NE(source_config.find("\"source_id\": \"a\\\"b\\\\c\\nd\\u0009e\x7F\xC3\xA9\""),
            std::string::npos) << source_config;

  ConfigStore store(folder.path());
  SourceConfiguration loaded;
  store.Load(loaded);
  EXPECT_EQ(loaded.source_id, id);
  ASSERT_NE(loaded.FindProfile(ProfileKey("ndi", id)), nullptr);
  // Zone numbers come back respelled, 0.1 as its 17-digit form and 2.0 as 2, while the rest of the
  // list is unchanged.
  EXPECT_EQ(loaded.FindProfile(ProfileKey("ndi", id))->zones,
            R"([{"id":"z","x":0.10000000000000001,"width":2}])");
}

// Saves prepared in one order and written in another: the files always end with the save
// prepared last, and an earlier save arriving after it is refused without touching them.
TEST(ConfigStoreSave, AnEarlierSaveNeverOverwritesALaterOne) {
  TempFolder folder;
  ConfigStore store(folder.path());
  SourceConfiguration first;
  first.source_type = "ndi";
  first.source_id = "first";
  SourceConfiguration second = first;
  second.source_id = "second";
  SourceConfiguration third = first;
  third.source_id = "third";

  // Saves are numbered when prepared, so "early" is numbered before "late" whatever order they are
  // written in.
  const ConfigSave early = store.PrepareSave(first);
  const ConfigSave late = store.PrepareSave(second);
  std::string error;
  ASSERT_TRUE(store.Write(late, error)) << error;
  // "late" is already on disk, so the older "early" is refused and the files keep "second".
  EXPECT_FALSE(store.Write(early, error));
  EXPECT_EQ(error, "A later configuration was saved first");
  SourceConfiguration loaded;
  // A fresh store reads only what is on disk.
  ConfigStore(folder.path()).Load(loaded);
  EXPECT_EQ(loaded.source_id, "second");

  // In order, every save is written; Save numbers its own.
  error.clear();
  // "third" is prepared after "late" was written, so its number is newer and it is written. Save
  // then prepares "first" afresh, with the newest number, so the older content ends on disk.
  ASSERT_TRUE(store.Write(store.PrepareSave(third), error)) << error;
  ASSERT_TRUE(store.Save(first, error)) << error;
  ConfigStore(folder.path()).Load(loaded);
  EXPECT_EQ(loaded.source_id, "first");
}

TEST(ConfigStoreSave, RefusesUnusableProfilesAndWritesNothing) {
  struct Case {
    const char* zones;
    bool concave;
    const char* error;
  };
  const Case cases[] = {
      {"[]", true, "Refusing a geometry that cannot define a stable perspective"},
      {"[", false, "Zone profile is not valid JSON"},
      {"{}", false, "Zone profile is not a list"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    ConfigStore store(folder.path());
    SourceConfiguration config;
    // An empty zone text with has_zones set saves without complaint, so any refusal comes from
    // "bad".
    config.FindOrAddProfile("good").has_zones = true;
    ZoneProfile& bad = config.FindOrAddProfile("bad");
    bad.zones = c.zones;
    bad.has_geometry = c.concave;
    // The third corner, (0.3, 0.3), lies inside the triangle of the other three, so the shape is
    // concave; the corners count only where has_geometry is true.
    bad.corners = {{0, 0}, {1, 0}, {0.3, 0.3}, {0, 1}};
    std::string error;
    EXPECT_FALSE(store.Save(config, error));
    EXPECT_EQ(error, c.error);
    // Even the store's folder stays empty: the whole save is checked before anything is written.
    EXPECT_TRUE(FolderNames(folder.path()).empty());
  }
}

TEST(ConfigStoreSave, KeepsTheTextOfUnusableFilesBeforeReplacingThem) {
  TempFolder folder;
  const std::string bad_geometry =
      R"({"version":2,"profiles":{"x":{"points":{"top_left":{"x":0,"y":0}}}}})";
  WriteText(folder / "source_config.json", R"({"version":2,"source_type":"srt"})");
  WriteText(folder / "source_geometry.json", bad_geometry);
  ConfigStore store(folder.path());
  SourceConfiguration config;
  // Only the geometry is flagged; the source configuration of version 2 is still copied by the
  // save below.
  EXPECT_TRUE(store.Load(config).geometry_needs_rewrite);
  // Loading alone replaces neither file.
  EXPECT_EQ(ReadText(folder / "source_geometry.json"), bad_geometry);
  std::string error;
  ASSERT_TRUE(store.Save(config, error)) << error;
  // Both copies hold the bytes the load saw, taken before the save replaced the files.
  EXPECT_EQ(ReadText(folder / "source_config.json.unreadable"), R"({"version":2,"source_type":"srt"})");
  EXPECT_EQ(ReadText(folder / "source_geometry.legacy-v1.json"), bad_geometry);
  EXPECT_NE(ReadText(folder / "source_geometry.json"), bad_geometry);
  // The copies are made once: a second save adds nothing.
  const std::set<std::string> names = FolderNames(folder.path());
  ASSERT_TRUE(store.Save(config, error)) << error;
  EXPECT_EQ(FolderNames(folder.path()), names);
}

// A file that exists but cannot be read must not be replaced by the save that follows the load
// (at start the session saves at once): its bytes are kept under the copy name first.
TEST(ConfigStoreSave, KeepsFilesWhoseBytesCouldNotBeRead) {
  struct Case {
    const char* file;
    const char* copy;
  };
  const Case cases[] = {
      {"zone_store.json", "zone_store.json.unreadable"},
      {"source_config.json", "source_config.json.unreadable"},
      {"source_geometry.json", "source_geometry.legacy-v1.json"},
      {"output_config.json", "output_config.json.unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempFolder folder;
    MakeUnreadableFile(folder / c.file);
    ConfigStore store(folder.path());
    SourceConfiguration config;
    const ConfigLoadResult result = store.Load(config);
    // An unreadable zone store is not flagged for rewriting; only the save that follows replaces
    // it.
    EXPECT_FALSE(result.zone_store_rewritten);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / c.file));  // the load left it alone
    std::string error;
    ASSERT_TRUE(store.Save(config, error)) << error;
    // SaveOutputConfig is the only call that writes output_config.json, so its case needs it.
    ASSERT_TRUE(store.SaveOutputConfig("{\"vmix\":{\"enabled\":true}}", error)) << error;
    ASSERT_TRUE(std::filesystem::is_symlink(folder / c.copy));
    // The copy is a link to the same target, and the file itself is now a regular file.
    EXPECT_EQ(std::filesystem::read_symlink(folder / c.copy), "/proc/self/mem");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / c.file)));
  }
}

// When the copy of an unusable file cannot be made (here: the disk is full), no save may replace
// the file; once a copy can be made, the save goes through.
TEST(ConfigStoreSave, RefusesToReplaceAFileWhoseCopyCouldNotBeMade) {
  struct Case {
    const char* file;
    const char* copy;
    std::string text;
  };
  // The padding puts each text past 4000 bytes, about twice the 2048-byte limit below. The zone
  // store text does not parse, and the geometry text is a version 1 document.
  const std::string padding(4000, ' ');
  const Case cases[] = {
      {"zone_store.json", "zone_store.json.unreadable", "{\"not\": \"a zone store\"" + padding},
      {"source_geometry.json", "source_geometry.legacy-v1.json",
       R"({"version":1,"pad":")" + padding + "\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempFolder folder;
    WriteText(folder / c.file, c.text);
    ConfigStore store(folder.path());
    SourceConfiguration config;
    std::string error;
    {
      // Small documents still fit; the copy of the large unusable text does not.
      FileSizeLimit limit(2048);
      // Under the limit the copy fails, so nothing is rewritten and both flags stay false.
      const ConfigLoadResult result = store.Load(config);
      EXPECT_FALSE(result.zone_store_rewritten);
      EXPECT_FALSE(result.geometry_needs_rewrite);
      ASSERT_FALSE(result.notes.empty());
      EXPECT_EQ(result.notes.back(), std::string(c.file) +
                                         " could not be kept as a copy (File too large); it is not "
                                         "written again until it can be");
      // The save is refused for that same file as long as no copy exists.
      EXPECT_FALSE(store.Save(config, error));
      EXPECT_EQ(error, std::string(c.file) +
                           " could not be kept as a copy before it is replaced: File too large");
    }
    // The refused save left the file and wrote nothing beside it.
    EXPECT_EQ(ReadText(folder / c.file), c.text);
    EXPECT_EQ(FolderNames(folder.path()), std::set<std::string>{c.file});
    // With the limit gone the save first keeps the copy and then replaces the file.
    ASSERT_TRUE(store.Save(config, error)) << error;
    EXPECT_EQ(ReadText(folder / c.copy), c.text);
    EXPECT_NE(ReadText(folder / c.file), c.text);
  }
}

// A save refused because of one of its files writes none of the three, so that the files say what
// the refusal says: here a change of source, refused for a folder in one file's place, leaves the
// zone store, the geometry and the source configuration naming the old source.
TEST(ConfigStoreSave, ARefusedSaveChangesNoFile) {
  const char* const files[] = {"zone_store.json", "source_geometry.json", "source_config.json"};
  for (const char* blocked : files) {
    SCOPED_TRACE(std::string("a folder at ") + blocked);
    TempFolder folder;
    ConfigStore store(folder.path());
    SourceConfiguration config = ClipWithAClock();
    std::string error;
    // The first save writes all three files, giving each a known old text.
    ASSERT_TRUE(store.Save(config, error)) << error;
    std::filesystem::remove(folder / blocked);
    std::filesystem::create_directories(folder / blocked / "in");
    std::map<std::string, std::string> before;
    for (const char* file : files) {
      if (file != blocked) before[file] = ReadText(folder / file);
    }

    // A new source changes the content of all three documents, so a partial write would show in
    // any of them.
    config.source_id = "example-2";
    EXPECT_FALSE(store.Save(config, error));
    EXPECT_EQ(error, std::string(blocked) + " is a folder, not a file");
    for (const auto& [file, text] : before) EXPECT_EQ(ReadText(folder / file), text) << file;
    std::set<std::string> names(std::begin(files), std::end(files));
    // Exactly the three names: no copy or temporary file was left beside them.
    EXPECT_EQ(FolderNames(folder.path()), names);
  }
}

// What the store writes its next load must read: a document over the limit is not written.
TEST(ConfigStoreSave, RefusesADocumentLargerThanTheLimitAndWritesNothing) {
  constexpr std::uintmax_t kLimit = 600;
  TempFolder folder;
  ConfigStore store(folder.path(), kLimit);
  SourceConfiguration config;
  ZoneProfile& profile = config.FindOrAddProfile(kExample1);
  profile.zones = "[" + std::string(kClockZone);
  // Five copies of the clock zone, at about 120 bytes each, already pass 600 bytes; one copy fits,
  // as the last save shows.
  for (int i = 0; i < 4; ++i) profile.zones += "," + std::string(kClockZone);
  profile.zones += "]";
  profile.has_zones = true;
  std::string error;
  EXPECT_FALSE(store.Save(config, error));
  EXPECT_EQ(error, "zone_store.json would be larger than 600 bytes");
  // 601 bytes, refused before anything is written.
  EXPECT_FALSE(store.SaveOutputConfig(PaddedTo("{}", kLimit + 1), error));
  EXPECT_EQ(error, "output_config.json would be larger than 600 bytes");
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

  // Exactly 600 bytes is allowed, matching what a load accepts.
  ASSERT_TRUE(store.SaveOutputConfig(PaddedTo("{}", kLimit), error)) << error;
  profile.zones = std::string("[") + kClockZone + "]";
  ASSERT_TRUE(store.Save(config, error)) << error;
}

// A save refused because of the file says which file and why: a folder in its place, or no room
// (the size limit of this process stands in for a full disk). Nothing is replaced.
TEST(ConfigStoreSave, ARefusedSaveNamesTheFileAndWhy) {
  // A default record for the three documents of Save; a padded text of over 200 bytes for the
  // output configuration.
  const auto save = [](ConfigStore& store, const char* file, std::string& error) {
    const SourceConfiguration config;
    return std::string(file) == "output_config.json"
               ? store.SaveOutputConfig(R"({"vmix":{"enabled":true},"pad":")" +
                                            std::string(200, 'x') + "\"}",
                                        error)
               : store.Save(config, error);
  };
  // A folder in place of each configuration file in turn is named in the error and left with its
  // content.
  for (const StoredSettingsFile& file : kConfigurationFiles) {
    SCOPED_TRACE(file.name);
    {
      TempFolder folder;
      std::filesystem::create_directories(folder / file.name / "in");
      ConfigStore store(folder.path());
      std::string error;
      EXPECT_FALSE(save(store, file.name, error));
      EXPECT_EQ(error, std::string(file.name) + " is a folder, not a file");
      EXPECT_TRUE(std::filesystem::is_directory(folder / file.name / "in"));
    }
  }
  for (const char* file : {"zone_store.json", "output_config.json"}) {
    SCOPED_TRACE(file);
    TempFolder folder;
    ConfigStore store(folder.path());
    std::string error;
    {
      // Each document written here is larger than 64 bytes, so its write fails with the system's
      // "File too large".
      FileSizeLimit limit(64);
      EXPECT_FALSE(save(store, file, error));
    }
    EXPECT_EQ(error, std::string(file) + " cannot be written: File too large");
    // The failed write leaves no partial or temporary file.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  }
}

TEST(ConfigStoreSaveOutputConfig, WritesTheTextUnchangedAndRefusesNonJson) {
  TempFolder folder;
  ConfigStore store(folder.path());
  std::string error;
  ASSERT_TRUE(store.SaveOutputConfig("{\"vmix\": {\"enabled\": false}}\n", error)) << error;
  // The text is stored as given, spacing and final newline included, not rewritten in the store's
  // layout.
  EXPECT_EQ(ReadText(folder / "output_config.json"), "{\"vmix\": {\"enabled\": false}}\n");
  EXPECT_FALSE(store.SaveOutputConfig("{", error));
  EXPECT_EQ(error, "Refusing to write a document that does not parse");
  // The refused text leaves the earlier file in place.
  EXPECT_EQ(ReadText(folder / "output_config.json"), "{\"vmix\": {\"enabled\": false}}\n");
}

// The factory defaults document and what it does to a record holding one earlier profile.
struct DefaultsCase {
  const char* name;
  std::string document;  // empty: no file at all
  const char* error;     // empty when the merge succeeds
  // Null for the cases that fail, whose check is the unchanged record.
  std::function<void(const SourceConfiguration&)> check;
};

TEST(ConfigStoreApplyFactoryDefaults, MergesTheTwoExampleProfiles) {
  const std::string points =
      R"({"top_left":{"x":0.1,"y":0.1},"top_right":{"x":0.9,"y":0.2},"bottom_right":{"x":0.8,"y":0.9},"bottom_left":{"x":0.2,"y":0.8}})";
  const std::string ccw =
      R"({"top_left":{"x":0,"y":0},"top_right":{"x":0,"y":1},"bottom_right":{"x":1,"y":1},"bottom_left":{"x":1,"y":0}})";
  // "version" may be 1 or 1.0 but not the text "1". An empty profiles list succeeds and leaves the
  // earlier profile as the only one.
  const DefaultsCase cases[] = {
      {"missing file", "", "Factory defaults are unavailable", nullptr},
      {"not JSON", "{", "Factory defaults are unreadable", nullptr},
      {"version as text", R"({"version":"1","profiles":[]})",
       "Factory defaults version is not supported", nullptr},
      {"version 2", R"({"version":2,"profiles":[]})", "Factory defaults version is not supported",
       nullptr},
      {"no profiles", R"({"version":1})", "Factory defaults have no profiles", nullptr},
      {"empty profiles", R"({"version":1.0,"profiles":[]})", "",
       [](const SourceConfiguration& c) { EXPECT_EQ(c.profiles.size(), 1u); }},
      {"first element wins, geometry read",
       R"({"version":1,"profiles":[{"source_type":"example","source_id":"example-1","zones":[{"id":"a"}],"geometry":{"points":)" +
           points + R"(}},{"source_type":"example","source_id":"example-1","zones":[{"id":"b"}]},)"
           R"({"source_type":"EXAMPLE","source_id":"example-2","zones":[{"id":"c"}]}]})",
       "",
       [](const SourceConfiguration& c) {
         // Of two elements for the same key the first is used, and its geometry is read;
         // hide_empty is left as it was. "EXAMPLE" does not match the lowercase key, so the type
         // is not case-folded.
         const ZoneProfile* p = c.FindProfile(kExample1);
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(p->zones, R"([{"id":"a"}])");
         EXPECT_TRUE(p->has_geometry);
         EXPECT_EQ(p->corners.top_right.y, 0.2);
         EXPECT_TRUE(p->hide_empty);  // untouched
         EXPECT_EQ(c.FindProfile(ProfileKey("example", "example-2")), nullptr);
       }},
      {"zones of another shape and counter-clockwise geometry are ignored",
       R"({"version":1,"profiles":[{"source_type":"example","source_id":"example-2","zones":{},"geometry":{"points":)" +
           ccw + R"(}}]})",
       "",
       [](const SourceConfiguration& c) {
         // Zones that are not a list and a counter-clockwise geometry are both dropped, yet the
         // profile is still added, with an empty list and neither flag set.
         const ZoneProfile* p = c.FindProfile(ProfileKey("example", "example-2"));
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(p->zones, "[]");
         EXPECT_FALSE(p->has_zones || p->has_geometry);
       }},
  };
  for (const DefaultsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto path = folder / "factory-defaults.json";
    if (!c.document.empty()) WriteText(path, c.document);
    SourceConfiguration config;
    // The earlier profile, with zones and a hide-empty switch, shows what a merge replaces and
    // what it keeps.
    ZoneProfile& earlier = config.FindOrAddProfile(kExample1);
    earlier.zones = R"([{"id":"old"}])";
    earlier.has_zones = true;
    earlier.hide_empty = earlier.has_hide_empty = true;
    ConfigStore store(folder / "data");
    std::string error;
    // Reads the file at the path and merges it into the record, returning false with the error
    // text on failure.
    const bool applied = store.ApplyFactoryDefaults(config, path, error);
    EXPECT_EQ(applied, std::string(c.error).empty());
    if (!applied) {
      EXPECT_EQ(error, c.error);
      // A failed merge leaves the record as it was.
      EXPECT_EQ(config.profiles.size(), 1u);
      EXPECT_EQ(config.profiles[0].zones, R"([{"id":"old"}])");
    } else {
      c.check(config);
    }
    // The merge works in memory: the store's own folder is never created.
    EXPECT_FALSE(std::filesystem::exists(folder / "data"));
  }
}

}  // namespace
}  // namespace tessvark
