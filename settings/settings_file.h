#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"

namespace tessvark {

// The reading, keeping and writing of every settings file of the data folder: what stands at a
// file's name is described the same way for every file, what a start cannot use of it is said the
// same way and kept once, and a write that fails says why, naming the file.

// Every settings file of the data folder (and the catalog and factory defaults beside the
// program) is read only up to this size: a larger file is not read at all.
inline constexpr std::uintmax_t kSettingsFileLimit = 1048576;

enum class LimitedReadStatus : std::int32_t { kRead = 0, kUnreadable = 1, kTooLarge = 2 };

// What reading one settings file found: `found` when something stands at its name (links
// followed; a link to nothing counts as nothing, a name whose status cannot be taken, such as a
// link to itself, as something that cannot be read), `read` when its whole content is in `text`.
// Otherwise `status` says why not, and `problem` says it in words that follow the file's name
// ("is larger than 1048576 bytes", "cannot be read (Too many levels of symbolic links)", "is a
// folder, not a file").
struct ConfigFileContents {
  bool found = false;
  bool read = false;
  LimitedReadStatus status = LimitedReadStatus::kUnreadable;
  std::string text;
  std::string problem;
  bool folder = false;  // a folder stands at the name: it is neither read, kept nor replaced
};

// Reads a whole settings file of at most `limit` bytes (ReadFileUpTo). Never throws: whatever
// stands at the name is described in the result.
ConfigFileContents ReadConfigFile(const std::filesystem::path& path,
                                  std::uintmax_t limit = kSettingsFileLimit);

// Reads a whole regular file of at most `limit` bytes (exactly `limit` is read). A file whose
// size is over the limit is not read at all, and no more than `limit` + 1 bytes are ever read
// (a file may grow while it is read). Nothing but a regular file is opened for long, and nothing
// is waited for (OpenRegularFileForReading). `text` is set only with kRead. Never throws.
LimitedReadStatus ReadFileUpTo(const std::filesystem::path& path, std::uintmax_t limit,
                               std::string& text);

// Where the content of a settings file that cannot be used is kept.
struct KeptCopy {
  bool kept = false;
  bool moved = false;   // kept by moving the file itself to `name`
  std::string name;     // the copy's file name beside the file, when kept
  std::string problem;  // why no copy could be made, when not kept or moved
};

// Keeps what stands at `path` (as ReadConfigFile found it: `contents`) beside it under `copy_name`,
// once: a copy of the same content already there (a regular file of the same bytes named
// `copy_name` or `copy_name` + "." + digits, a second link to the same file, or for a link a link
// of the same text) is the copy, and nothing new is made. Otherwise the copy is made as a new file
// under `copy_name`, or under `copy_name` + "." + the steady clock's nanosecond reading when that
// name is taken: a text read whole byte for byte, anything whose bytes could not be read as a
// second link; what can be neither read nor linked (a file of another owner) is moved to that name,
// the same file in the same folder. A name taken by anything else (a folder, a link, an older copy)
// is never followed, overwritten or named as the copy. A folder is not kept.
KeptCopy KeepSettingsFileOnce(const std::filesystem::path& path, const ConfigFileContents& contents,
                              const std::string& copy_name);

// KeepSettingsFileOnce before the file at `path` is replaced: false, with `error` naming the file
// and why ("zone_store.json could not be kept as a copy before it is replaced: No space left on
// device"), when no copy could be made.
bool KeepBeforeReplacing(const std::filesystem::path& path, const ConfigFileContents& contents,
                         const std::string& copy_name, std::string& error);

// What a start says of a settings file it cannot use: "<file> <problem>: <instead>", where
// `instead` says what is used in its place ("the vMix settings are rebuilt from defaults").
std::string UnusableFileNote(const std::string& file_name, const std::string& problem,
                             const std::string& instead);

// Keeps what a start cannot use of the settings file at `path` (KeepSettingsFileOnce) and says
// where in `notes` ("<file> as it was is kept as "<copy>"", or "is moved to "<copy>", since it
// could not be copied (<reason>)"), or that no copy could be made and the file is not replaced
// until one can, or that nothing is saved in a folder's place. False when a copy must still be
// made before the file may be replaced.
bool KeepUnusableFileAndSay(const std::filesystem::path& path, const ConfigFileContents& contents,
                            const std::string& copy_name, std::vector<std::string>& notes);

// One sentence for each part of a settings text that its reader does not take, and what it uses in
// that part's place; none when it takes the whole text.
using PartsNotTaken = std::function<std::vector<std::string>(const std::string&)>;

// At start: says in `notes` what stands at `path` that the start cannot use, and keeps it once as
// "<file>.unreadable" (KeepUnusableFileAndSay). `problem_of` judges a text read whole: why it
// cannot be used, to follow the file's name, or empty when it can; then `not_taken_of`, when
// given, names the parts of it that are not taken ("<file>: <sentence>"), and the file is kept
// all the same. Nothing is said of a missing file or one that is taken whole. Never throws.
void CheckSettingsFileAtStart(const std::filesystem::path& path, const std::string& instead,
                              const std::function<std::string(const std::string&)>& problem_of,
                              std::vector<std::string>& notes,
                              const PartsNotTaken& not_taken_of = {});

// Why `text` is no document of the expected kind, to follow the file's name: "is not valid JSON"
// when it does not parse, else "is not " + `kind` ("a sport choice of version 1").
std::string DocumentProblem(const std::string& text, std::string_view kind);

// Replaces the settings file at `path` by `text` (ReplaceFileWithText). On false `error` says
// why, naming the file: "<file> is a folder, not a file", "<file> cannot be written: No space
// left on device", and the like.
bool ReplaceSettingsText(const std::filesystem::path& path, std::string_view text,
                         std::string& error);
// Replaces every file or none (ReplaceFilesWithTexts); `error` names the file that failed.
bool ReplaceSettingsTexts(const std::vector<FileText>& files, std::string& error);

// The writer of the sport files, whose readers take at most kSettingsFileLimit bytes. A larger
// text is not written at all: `error` becomes `what` + " would be larger than 1048576 bytes" and
// nothing on disk is touched. Otherwise an unusable existing file is kept as "<name>.unreadable"
// (see KeepCopyOfUnusableFile) and the file is replaced through ReplaceSettingsText; when the
// copy or the write fails, `error` says why, naming the file, and the old file is unchanged.
bool ReplaceSettingsFile(const std::filesystem::path& path, std::string_view text,
                         const std::function<bool(const std::string&)>& is_usable,
                         std::string_view what, std::string& error);

// Before a settings file is replaced: when `path` holds a file that cannot be read, is larger
// than `limit` or whose text `is_usable` refuses, its content is kept once under `copy_name` in
// the same folder (KeepSettingsFileOnce). True when nothing needed keeping or the copy is there;
// false, with `error` naming the file and why, when the file must not be replaced. A missing file
// needs no copy, and a folder none either: no file can replace it.
bool KeepCopyOfUnusableFile(const std::filesystem::path& path, const std::string& copy_name,
                            std::uintmax_t limit,
                            const std::function<bool(const std::string&)>& is_usable,
                            std::string& error);

}  // namespace tessvark
