#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "settings/config_json.h"
#include "settings/settings_file.h"

namespace tessvark {

// The stored settings of one source profile, a (source type, source id) pair named by its
// ProfileKey text.
struct ZoneProfile {
  std::string key;
  std::string zones = "[]";  // compact JSON array text
  bool has_zones = false;
  bool hide_empty = false;
  bool has_hide_empty = false;
  bool has_geometry = false;
  ProfileCorners corners;  // meaningful only with has_geometry
};

// The persisted source configuration: a plain value, guarded by its owner.
struct SourceConfiguration {
  std::string source_type = "none";
  std::string source_id;
  std::string ndi_source_id;
  std::string ndi_source_name;
  std::vector<ZoneProfile> profiles;  // keys unique, in the order first added
  bool vmix_enabled = true;
  bool sse_enabled = false;
  bool rest_enabled = false;
  bool rss_enabled = false;
  bool output_config_loaded = false;
  std::string output_config_text;

  // The profile whose key equals `key` byte for byte, or null.
  ZoneProfile* FindProfile(const std::string& key);
  const ZoneProfile* FindProfile(const std::string& key) const;
  // That profile, or a new one appended with zones "[]", all flags false and zero corners.
  ZoneProfile& FindOrAddProfile(const std::string& key);
};

// What a load tells its caller; either flag means the configuration should be saved at once.
struct ConfigLoadResult {
  bool zone_store_rewritten = false;
  bool geometry_needs_rewrite = false;
  // What of the files was not taken as it stands, one sentence each for the operator: a file
  // that cannot be used (too large, unreadable, not a file, not a document of its kind) and what
  // is used in its place, a profile the zone store names twice, a geometry or a zone that was not
  // taken, and where the file as it was is kept. Text from the files in them is quoted
  // (QuotedText).
  std::vector<std::string> notes;
};

// The caller's reading of one stored zone list: the list as it keeps it, and one sentence for each
// zone it does not take ("zone 2 "c" of the source ... was not taken: ..."), none when it takes
// the whole list.
struct ZoneListReading {
  std::string zones;
  std::vector<std::string> not_taken;
};
// Reads one stored zone list (its profile key and its text) as the caller will.
using ZoneListCheck =
    std::function<ZoneListReading(const std::string& key, const std::string& zones)>;

// {"source_id":..,"source_type":..} with both values escaped, no white space.
std::string ProfileKey(const std::string& source_type, const std::string& source_id);
// Reads a key back; false (outputs untouched) unless it is an object whose first "source_type"
// and "source_id" are strings.
bool ParseProfileKey(const std::string& key, std::string& source_type, std::string& source_id);
// A profile key as an operator reads it: `"Cam 1" (type "ndi")` for a key that parses, else the
// key text, each quoted with QuotedText.
std::string DescribeProfileKey(const std::string& key);

// One save of the configuration, numbered in the order its caller built the record: under the
// caller's own lock, so that a record built later reflects everything an earlier one did.
struct ConfigSave {
  std::uint64_t sequence = 0;
  SourceConfiguration config;
};

// The session's source configuration in "source_config.json", "zone_store.json",
// "source_geometry.json" and "output_config.json" of one data folder. A file that exists but
// cannot be used is kept once under a second name ("<file>.unreadable", or
// "source_geometry.legacy-v1.json" for the geometry) when the load finds it, and never replaced
// before that copy is made (a file that can be neither read nor linked is moved to that name);
// when no copy can be made the save is refused instead. A folder in a
// file's place is named by the load, and the save names it when it refuses. No file larger than
// the store's file limit is read (it is kept as unusable) or written (the save is refused), so
// what one run writes the next one reads.
//
// Load, Write (and so Save) and SaveOutputConfig hold the store mutex for their whole run, so
// files are written one save at a time; callers may hold the session's engine mutex around them
// (engine mutex first), but need not. PrepareSave only numbers a save and may be called under any
// lock. ApplyFactoryDefaults takes no lock.
class ConfigStore {
 public:
  explicit ConfigStore(std::filesystem::path directory,
                       std::uintmax_t file_limit = kSettingsFileLimit);
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // Reads the four files into `config` (defaults for whatever cannot be used). Writes nothing
  // except the copies of the files it cannot use (KeepSettingsFileOnce: three starts over the
  // same bad file leave one copy) and the rewrite of a "zone_store.json" that cannot be used or
  // would not be written back whole (a number too large for a double, a profile named twice, a
  // zone `check` does not take: its list is then rewritten as `check` keeps it). Never throws: a
  // name whose status cannot be taken (a link to itself) is a file that cannot be read.
  ConfigLoadResult Load(SourceConfiguration& config, const ZoneListCheck& check = {})
      EXCLUDES(mutex_);

  // Merges the Example profiles of the factory-defaults document at `path` into `config`.
  // On false `error` is set and `config` is unchanged.
  bool ApplyFactoryDefaults(SourceConfiguration& config, const std::filesystem::path& path,
                            std::string& error);

  // Writes "zone_store.json", "source_geometry.json" and "source_config.json" from `config`, all
  // three or none (WriteFilesAtomically), after keeping every pending copy. On false `error` says
  // why, naming the file where one is the cause, and the three files are as they were. A
  // document larger than the file limit writes nothing. The same as Write(PrepareSave(config)).
  bool Save(const SourceConfiguration& config, std::string& error) EXCLUDES(mutex_);

  // Numbers a save for Write. A caller that writes outside the lock under which it built its
  // record prepares the save under that lock, so the numbers follow the records.
  ConfigSave PrepareSave(SourceConfiguration config);
  // Writes the save as Save does, unless a save prepared after it was written already: a later
  // configuration is never overwritten by an earlier one. That save is refused (false, `error`
  // set) and nothing is written.
  bool Write(const ConfigSave& save, std::string& error) EXCLUDES(mutex_);

  // Writes `text` as "output_config.json" (it must parse as JSON and fit the file limit).
  bool SaveOutputConfig(const std::string& text, std::string& error) EXCLUDES(mutex_);

  const std::filesystem::path& directory() const { return directory_; }

 private:
  // One file whose content must still be kept before the file is replaced: the start could not
  // use it, and the copy it tried failed.
  struct PendingCopy {
    std::string copy_name;
    std::optional<ConfigFileContents> contents;  // the file as the load found it
  };

  bool KeepPendingCopy(PendingCopy& pending, const char* file_name, std::string& error)
      REQUIRES(mutex_);
  // Reads one file for Load. What stands at its name that is not read (too large, unreadable, not
  // a file) is set aside (SetAside).
  ConfigFileContents ReadForLoad(const char* file_name, const char* instead, PendingCopy& pending,
                                 std::vector<std::string>& notes) REQUIRES(mutex_);
  // Says that the load cannot use the file ("<file> <problem>: <instead>") and keeps it
  // (KeepForLoad).
  void SetAside(const char* file_name, const std::string& problem, const char* instead,
                const ConfigFileContents& file, PendingCopy& pending,
                std::vector<std::string>& notes) REQUIRES(mutex_);
  // Keeps the file once beside it and says where; when no copy can be made it is pending, and
  // no save replaces the file until the copy is made. False then.
  bool KeepForLoad(const char* file_name, const ConfigFileContents& file, PendingCopy& pending,
                   std::vector<std::string>& notes) REQUIRES(mutex_);
  void LoadSourceConfig(SourceConfiguration& config, std::vector<std::string>& notes)
      REQUIRES(mutex_);
  bool LoadZoneStore(SourceConfiguration& config, const ZoneListCheck& check,
                     std::vector<std::string>& notes) REQUIRES(mutex_);
  bool LoadGeometry(SourceConfiguration& config, std::vector<std::string>& notes)
      REQUIRES(mutex_);
  void LoadOutputConfig(SourceConfiguration& config, std::vector<std::string>& notes)
      REQUIRES(mutex_);
  // False with `error` set when `text` is larger than the file limit.
  bool FitsFileLimit(const char* file_name, const std::string& text, std::string& error) const;

  const std::filesystem::path directory_;
  const std::uintmax_t file_limit_;
  std::atomic<std::uint64_t> prepared_{0};  // saves numbered so far
  Mutex mutex_;
  std::uint64_t written_ GUARDED_BY(mutex_) = 0;  // the newest save written
  PendingCopy pending_geometry_ GUARDED_BY(mutex_);
  PendingCopy pending_source_config_ GUARDED_BY(mutex_);
  PendingCopy pending_zone_store_ GUARDED_BY(mutex_);
  PendingCopy pending_output_config_ GUARDED_BY(mutex_);
};

// The layouts the store writes (two-space indentation, compact zone lists, final newline).
std::string SourceConfigDocument(const SourceConfiguration& config);
std::string ZoneStoreDocument(const SourceConfiguration& config);
std::string GeometryDocument(const SourceConfiguration& config);

}  // namespace tessvark
