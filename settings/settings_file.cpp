#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>

#include "core/json_value.h"
#include "core/steady_clock.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

namespace tessvark {
namespace {

std::string FileName(const std::filesystem::path& path) { return path.filename().string(); }

std::string SystemReason(int error) {
  return error != 0 ? std::strerror(error) : "the system gave no reason";
}

// What stands at a settings file's name when it is no regular file, to follow the file's name.
std::string NotAFileProblem(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::directory:
      return "is a folder, not a file";
    case std::filesystem::file_type::fifo:
      return "is a pipe, not a file";
    case std::filesystem::file_type::socket:
      return "is a socket, not a file";
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character:
      return "is a device, not a file";
    default:
      return "is not a regular file";
  }
}

// Reads what stands at `path`, whose status (links followed) is `status`, or `error` when that
// status could not be taken.
ConfigFileContents ReadWithStatus(const std::filesystem::path& path, std::uintmax_t limit,
                                  const std::filesystem::file_status& status,
                                  const std::error_code& error) {
  ConfigFileContents contents;
  if (status.type() == std::filesystem::file_type::not_found) return contents;
  contents.found = true;
  if (error) {
    // A link to itself, or into a folder that may not be entered: something stands there, and
    // it is kept as it stands.
    contents.problem = "cannot be read (" + error.message() + ")";
    return contents;
  }
  if (!std::filesystem::is_regular_file(status)) {
    contents.folder = std::filesystem::is_directory(status);
    contents.problem = NotAFileProblem(status.type());
    return contents;
  }
  errno = 0;
  contents.status = ReadFileUpTo(path, limit, contents.text);
  const int read_error = errno;
  contents.read = contents.status == LimitedReadStatus::kRead;
  if (contents.status == LimitedReadStatus::kTooLarge) {
    contents.problem = "is larger than " + std::to_string(limit) + " bytes";
  } else if (contents.status == LimitedReadStatus::kUnreadable) {
    contents.problem = "cannot be read (" + SystemReason(read_error) + ")";
  }
  return contents;
}

// `name` itself or `name` + "." + digits: the names KeepSettingsFileOnce gives a copy.
bool IsCopyName(const std::string& candidate, const std::string& name) {
  if (candidate == name) return true;
  if (candidate.size() <= name.size() + 1 || candidate.compare(0, name.size(), name) != 0 ||
      candidate[name.size()] != '.') {
    return false;
  }
  return std::all_of(candidate.begin() + static_cast<std::ptrdiff_t>(name.size()) + 1,
                     candidate.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool SameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the regular files `a` and `b` (links not followed) hold the same bytes, read a piece at
// a time: a file too large to be read whole is compared without being held.
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat one {};
  struct stat two {};
  const UniqueFd first = OpenRegularFileForReading(a, false, one);
  const UniqueFd second = OpenRegularFileForReading(b, false, two);
  if (!first.valid() || !second.valid() || one.st_size != two.st_size) return false;
  constexpr std::size_t kPiece = 65536;
  std::string left(kPiece, '\0');
  std::string right(kPiece, '\0');
  for (;;) {
    const ssize_t got = ::read(first.get(), left.data(), kPiece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    std::size_t matched = 0;
    while (matched < static_cast<std::size_t>(got)) {
      const ssize_t more =
          ::read(second.get(), right.data() + matched, static_cast<std::size_t>(got) - matched);
      if (more < 0 && errno == EINTR) continue;
      if (more <= 0) return false;
      matched += static_cast<std::size_t>(more);
    }
    if (left.compare(0, matched, right, 0, matched) != 0) return false;
    if (got == 0) {
      char extra = 0;
      return ::read(second.get(), &extra, 1) == 0;
    }
  }
}

// Whether the links `a` and `b` name the same target: a link planted again is the same content.
bool SameLinkText(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code first;
  std::error_code second;
  const std::filesystem::path one = std::filesystem::read_symlink(a, first);
  const std::filesystem::path two = std::filesystem::read_symlink(b, second);
  return !first && !second && one == two;
}

// A copy of what stands at `path` already kept beside it: a regular file (not a link) holding
// exactly the text read; for a file whose bytes were not read, a second link to it, a regular
// file of the same bytes (the same large file planted again) or, for a link, a link of the same
// text. The plain name is preferred, then the lowest suffix.
std::optional<std::string> ExistingCopy(const std::filesystem::path& path,
                                        const ConfigFileContents& contents,
                                        const std::string& copy_name) {
  struct stat original {};
  if (!contents.read && ::lstat(path.c_str(), &original) != 0) return std::nullopt;
  std::error_code error;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(path.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = FileName(it->path());
    if (IsCopyName(name, copy_name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::filesystem::path copy = path.parent_path() / name;
    struct stat kept {};
    if (::lstat(copy.c_str(), &kept) != 0) continue;
    if (!contents.read) {
      if (SameEntry(original, kept) ||
          (S_ISREG(original.st_mode) && S_ISREG(kept.st_mode) &&
           original.st_size == kept.st_size && SameBytes(path, copy)) ||
          (S_ISLNK(original.st_mode) && S_ISLNK(kept.st_mode) && SameLinkText(path, copy))) {
        return name;
      }
      continue;
    }
    if (!S_ISREG(kept.st_mode) || static_cast<std::uintmax_t>(kept.st_size) != contents.text.size()) {
      continue;
    }
    std::string bytes;
    if (contents.text.empty() || (ReadFileExact(copy, contents.text.size(), bytes) &&
                                  bytes == contents.text)) {
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace

ConfigFileContents ReadConfigFile(const std::filesystem::path& path, std::uintmax_t limit) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  return ReadWithStatus(path, limit, status, error);
}

LimitedReadStatus ReadFileUpTo(const std::filesystem::path& path, std::uintmax_t limit,
                               std::string& text) {
  // A FIFO put in the file's place after its status was taken must not hold the caller.
  struct stat status {};
  const UniqueFd file = OpenRegularFileForReading(path, true, status);
  if (!file.valid()) return LimitedReadStatus::kUnreadable;
  const auto size = static_cast<std::uintmax_t>(status.st_size);
  if (size > limit) return LimitedReadStatus::kTooLarge;
  // Read until the end rather than trusting the size: a file may report none (files of the
  // kernel) or grow while it is read. One byte past the limit is enough to know it is too large.
  const std::uintmax_t most = limit == std::numeric_limits<std::uintmax_t>::max() ? limit : limit + 1;
  std::string content;
  content.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, limit) + 1));
  constexpr std::size_t kChunk = 65536;
  while (content.size() < most) {
    const std::size_t before = content.size();
    const auto wanted = static_cast<std::size_t>(std::min<std::uintmax_t>(kChunk, most - before));
    content.resize(before + wanted);
    const ssize_t got = read(file.get(), content.data() + before, wanted);
    if (got < 0 && errno == EINTR) {
      content.resize(before);
      continue;
    }
    if (got < 0) return LimitedReadStatus::kUnreadable;
    content.resize(before + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  if (content.size() > limit) return LimitedReadStatus::kTooLarge;
  text = std::move(content);
  return LimitedReadStatus::kRead;
}

KeptCopy KeepSettingsFileOnce(const std::filesystem::path& path, const ConfigFileContents& contents,
                              const std::string& copy_name) {
  KeptCopy result;
  if (contents.folder) {
    result.problem = "a folder is not copied";
    return result;
  }
  if (std::optional<std::string> existing = ExistingCopy(path, contents, copy_name)) {
    result.kept = true;
    result.name = std::move(*existing);
    return result;
  }
  const std::filesystem::path folder = path.parent_path();
  CreateFolderWithParents(folder);
  // Both are created as new names: an entry already there, a link above all, makes the attempt
  // fail rather than be written through.
  int error = 0;
  const std::string suffixed = copy_name + "." + std::to_string(SteadyClockNanoseconds());
  for (const std::string& candidate : {copy_name, suffixed}) {
    errno = 0;
    const bool made = contents.read ? WriteNewFileDurably(folder / candidate, contents.text)
                                    : LinkFileDurably(path, folder / candidate);
    if (made) {
      result.kept = true;
      result.name = candidate;
      return result;
    }
    error = errno;
  }
  result.problem = SystemReason(error);
  if (contents.read) return result;
  // Bytes that could not be read and a file that could not be linked (one of another owner): the
  // file itself is moved aside within its folder, the same inode under the copy's name.
  for (const std::string& candidate : {copy_name, suffixed}) {
    if (MoveFileDurably(path, folder / candidate)) {
      result.kept = true;
      result.moved = true;
      result.name = candidate;
      return result;
    }
  }
  return result;
}

bool KeepBeforeReplacing(const std::filesystem::path& path, const ConfigFileContents& contents,
                         const std::string& copy_name, std::string& error) {
  const KeptCopy kept = KeepSettingsFileOnce(path, contents, copy_name);
  if (kept.kept) return true;
  error = FileName(path) + " could not be kept as a copy before it is replaced: " + kept.problem;
  return false;
}

std::string UnusableFileNote(const std::string& file_name, const std::string& problem,
                             const std::string& instead) {
  return file_name + " " + problem + ": " + instead;
}

bool KeepUnusableFileAndSay(const std::filesystem::path& path, const ConfigFileContents& contents,
                            const std::string& copy_name, std::vector<std::string>& notes) {
  const std::string file = FileName(path);
  if (contents.folder) {
    notes.push_back("nothing is saved as " + file + " until the folder in its place is moved away");
    return true;
  }
  const KeptCopy kept = KeepSettingsFileOnce(path, contents, copy_name);
  if (kept.moved) {
    notes.push_back(file + " as it was is moved to " + QuotedText(kept.name) +
                    ", since it could not be copied (" + kept.problem + ")");
    return true;
  }
  if (kept.kept) {
    notes.push_back(file + " as it was is kept as " + QuotedText(kept.name));
    return true;
  }
  // Without a copy the file must survive every later save until a copy can be made.
  notes.push_back(file + " could not be kept as a copy (" + kept.problem +
                  "); it is not written again until it can be");
  return false;
}

void CheckSettingsFileAtStart(const std::filesystem::path& path, const std::string& instead,
                              const std::function<std::string(const std::string&)>& problem_of,
                              std::vector<std::string>& notes, const PartsNotTaken& not_taken_of) {
  const ConfigFileContents file = ReadConfigFile(path);
  if (!file.found) return;
  const std::string problem = file.read ? problem_of(file.text) : file.problem;
  if (!problem.empty()) {
    notes.push_back(UnusableFileNote(FileName(path), problem, instead));
  } else {
    const std::vector<std::string> not_taken = not_taken_of ? not_taken_of(file.text)
                                                            : std::vector<std::string>{};
    if (not_taken.empty()) return;
    for (const std::string& part : not_taken) notes.push_back(FileName(path) + ": " + part);
  }
  KeepUnusableFileAndSay(path, file, FileName(path) + ".unreadable", notes);
}

std::string DocumentProblem(const std::string& text, std::string_view kind) {
  try {
    ParseJson(text);
  } catch (const std::exception&) {
    return "is not valid JSON";
  }
  return "is not " + std::string(kind);
}

bool ReplaceSettingsTexts(const std::vector<FileText>& files, std::string& error) {
  errno = 0;
  const ReplaceFilesResult result = ReplaceFilesWithTexts(files);
  if (result.status == ReplaceFileStatus::kReplaced) return true;
  const std::filesystem::path& path = files[result.failed].target;
  std::error_code ignored;
  const std::filesystem::path folder = path.parent_path();
  if (result.status == ReplaceFileStatus::kReplaceFailed &&
      std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
    error = FileName(path) + " is a folder, not a file";
  } else if (result.status == ReplaceFileStatus::kFolderFailed &&
             std::filesystem::exists(std::filesystem::status(folder, ignored))) {
    error = FileName(path) + " has no folder: " + QuotedText(folder.string()) + " is not a folder";
  } else {
    error = DescribeReplaceFailure(FileName(path), result.status, result.error);
  }
  return false;
}

bool ReplaceSettingsText(const std::filesystem::path& path, std::string_view text,
                         std::string& error) {
  return ReplaceSettingsTexts({FileText{path, text}}, error);
}

bool KeepCopyOfUnusableFile(const std::filesystem::path& path, const std::string& copy_name,
                            std::uintmax_t limit,
                            const std::function<bool(const std::string&)>& is_usable,
                            std::string& error) {
  std::error_code status_error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, status_error))) return true;
  // A link to nothing, or an entry whose status cannot be had, still holds something an operator
  // may want: it is kept as a second link.
  const ConfigFileContents contents = ReadConfigFile(path, limit);
  if (contents.folder || (contents.read && is_usable(contents.text))) return true;
  return KeepBeforeReplacing(path, contents, copy_name, error);
}

bool ReplaceSettingsFile(const std::filesystem::path& path, std::string_view text,
                         const std::function<bool(const std::string&)>& is_usable,
                         std::string_view what, std::string& error) {
  // A file its reader refuses would lose everything in it at the next start.
  if (text.size() > kSettingsFileLimit) {
    error = std::string(what) + " would be larger than " + std::to_string(kSettingsFileLimit) +
            " bytes";
    return false;
  }
  return KeepCopyOfUnusableFile(path, FileName(path) + ".unreadable", kSettingsFileLimit,
                                is_usable, error) &&
         ReplaceSettingsText(path, text, error);
}

}  // namespace tessvark
