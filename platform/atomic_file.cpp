#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "core/steady_clock.h"

namespace tessvark {
namespace {

// Every open here is O_NONBLOCK: nothing another process puts at a name can hold the caller.
int OpenForWriting(const std::filesystem::path& path, int flags, mode_t mode) {
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | flags, mode);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

// Every byte or nothing: a write that reports zero or fewer bytes ends the loop as a failure,
// so a full disk can never leave a silently shortened file behind.
bool WriteAll(int descriptor, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

bool SyncDescriptor(int descriptor) {
  int result;
  do {
    result = ::fsync(descriptor);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Removes a name without changing errno, which still says why the step before it failed.
void RemoveQuietly(const std::filesystem::path& path) {
  const int error = errno;
  ::unlink(path.c_str());
  errno = error;
}

// A rename or a new name is durable only once the folder entry itself reached the disk.
// Folders that cannot be opened or synced are ignored: the file data is already safe.
void SyncFolder(std::filesystem::path folder) {
  if (folder.empty()) folder = ".";
  const UniqueFd descriptor(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (descriptor.valid()) SyncDescriptor(descriptor.get());
}

void SyncFolderOf(const std::filesystem::path& file) { SyncFolder(file.parent_path()); }

constexpr std::string_view kTemporaryMark = ".tmp.";

bool IsDecimal(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The writer's process id in a name that UniqueTemporaryPath made: "<target>.tmp.<pid>.<ns>",
// the reading possibly negative. Nothing for any other name.
std::optional<pid_t> TemporaryFileWriter(std::string_view name) {
  const std::size_t reading_dot = name.rfind('.');
  if (reading_dot == std::string_view::npos) return std::nullopt;
  std::string_view reading = name.substr(reading_dot + 1);
  if (!reading.empty() && reading.front() == '-') reading.remove_prefix(1);
  const std::string_view head = name.substr(0, reading_dot);
  const std::size_t mark = head.rfind(kTemporaryMark);
  if (!IsDecimal(reading) || mark == std::string_view::npos || mark == 0) return std::nullopt;
  const std::string_view pid_text = head.substr(mark + kTemporaryMark.size());
  if (!IsDecimal(pid_text) || pid_text.size() > 10) return std::nullopt;
  const long long pid = std::stoll(std::string(pid_text));
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Only "no such process" counts as gone: a process of another user answers EPERM and lives.
bool ProcessIsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// One file of a replacement: its new text waits under `temporary` until every file's does.
struct StagedFile {
  std::filesystem::path temporary;  // empty when none was created
  // Once in place: the old file lies under the temporary name, or none was there.
  bool exchanged = false;
  bool created = false;
};

// Writes `text` to a new temporary file beside `target` and commits it to disk. `temporary` is
// its name, left empty when no file remains.
ReplaceFileStatus StageText(const std::filesystem::path& target, std::string_view text,
                            mode_t mode, std::filesystem::path& temporary) {
  if (!CreateFolderWithParents(target.parent_path())) return ReplaceFileStatus::kFolderFailed;
  const std::filesystem::path name = UniqueTemporaryPath(target);
  // A name planted in the folder, a link above all, makes the call fail rather than be written.
  UniqueFd descriptor(OpenForWriting(name, O_EXCL | O_NOFOLLOW, mode));
  if (!descriptor.valid()) return ReplaceFileStatus::kCreateFailed;
  ReplaceFileStatus status = ReplaceFileStatus::kReplaced;
  if (!WriteAll(descriptor.get(), text)) {
    status = ReplaceFileStatus::kWriteFailed;
  } else if (!SyncDescriptor(descriptor.get())) {
    status = ReplaceFileStatus::kFlushFailed;
  }
  const int error = errno;
  descriptor.Reset();  // closed before the rename, and before a failed file is removed
  errno = error;
  if (status != ReplaceFileStatus::kReplaced) {
    RemoveQuietly(name);
  } else {
    temporary = name;
  }
  return status;
}

bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RenameWithFlags(const std::filesystem::path& from, const std::filesystem::path& to,
                     unsigned int flags) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0;
}

// Puts a staged file in its target's place so that the old one can be put back: exchanged with
// it, or moved to a name that nothing held. A folder at the name is never exchanged away.
bool PutInPlace(StagedFile& file, const std::filesystem::path& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      errno = EISDIR;
      return false;
    }
    file.exchanged = RenameWithFlags(file.temporary, target, RENAME_EXCHANGE);
    if (file.exchanged) return true;
  } else if (errno == ENOENT) {
    file.created = RenameWithFlags(file.temporary, target, RENAME_NOREPLACE);
    if (file.created) return true;
  } else {
    return false;
  }
  // A file system without these renames: replaced for good.
  return errno == EINVAL && Rename(file.temporary, target);
}

// Puts back what stood at the target before PutInPlace.
void TakeBack(StagedFile& file, const std::filesystem::path& target) {
  if (file.exchanged) {
    RenameWithFlags(file.temporary, target, RENAME_EXCHANGE);
  } else if (file.created) {
    RemoveQuietly(target);
  }
}

}  // namespace

bool CreateFolderWithParents(const std::filesystem::path& folder) {
  if (folder.empty()) return true;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return std::filesystem::is_directory(folder, error);
}

std::filesystem::path UniqueTemporaryPath(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  name += kTemporaryMark;
  name += std::to_string(static_cast<long long>(::getpid()));
  name += ".";
  name += std::to_string(SteadyClockNanoseconds());
  return target.parent_path() / name;
}

ReplaceFileStatus ReplaceFileWithText(const std::filesystem::path& target, std::string_view text,
                                      mode_t mode) {
  const ReplaceFilesResult result = ReplaceFilesWithTexts({FileText{target, text}}, mode);
  errno = result.error;
  return result.status;
}

ReplaceFilesResult ReplaceFilesWithTexts(const std::vector<FileText>& files, mode_t mode) {
  std::vector<StagedFile> staged(files.size());
  ReplaceFilesResult result;
  for (std::size_t i = 0; i < files.size() && result.status == ReplaceFileStatus::kReplaced; ++i) {
    result = {StageText(files[i].target, files[i].text, mode, staged[i].temporary), i, errno};
  }
  std::size_t placed = 0;
  for (; placed < files.size() && result.status == ReplaceFileStatus::kReplaced; ++placed) {
    // The last file needs no way back: nothing after it can fail.
    const bool last = placed + 1 == files.size();
    if (!(last ? Rename(staged[placed].temporary, files[placed].target)
               : PutInPlace(staged[placed], files[placed].target))) {
      result = {ReplaceFileStatus::kReplaceFailed, placed, errno};
      break;
    }
  }
  if (result.status != ReplaceFileStatus::kReplaced) {
    for (std::size_t i = placed; i-- > 0;) TakeBack(staged[i], files[i].target);
  }
  // Each temporary name now holds an old file, a new file taken back, or nothing.
  std::set<std::filesystem::path> folders;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!staged[i].temporary.empty()) RemoveQuietly(staged[i].temporary);
    folders.insert(files[i].target.parent_path());
  }
  if (result.status == ReplaceFileStatus::kReplaced) {
    for (const std::filesystem::path& folder : folders) SyncFolder(folder);
  }
  errno = result.error;
  return result;
}

std::string DescribeReplaceFailure(const std::string& named, ReplaceFileStatus status, int error) {
  const char* step = "cannot be replaced";
  switch (status) {
    case ReplaceFileStatus::kReplaced:
      return std::string();
    case ReplaceFileStatus::kFolderFailed:
      step = "has no folder";
      break;
    case ReplaceFileStatus::kCreateFailed:
      step = "cannot be written beside";
      break;
    case ReplaceFileStatus::kWriteFailed:
    case ReplaceFileStatus::kFlushFailed:
      step = "cannot be written";
      break;
    case ReplaceFileStatus::kReplaceFailed:
      break;
  }
  return named + " " + step + (error != 0 ? std::string(": ") + std::strerror(error) : "");
}

std::int32_t RemoveStaleTemporaryFiles(const std::filesystem::path& folder) {
  const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) return 0;
  DIR* listing = ::fdopendir(opened);
  if (listing == nullptr) {
    ::close(opened);
    return 0;
  }
  const int descriptor = ::dirfd(listing);
  const uid_t user = ::geteuid();
  std::int32_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::optional<pid_t> writer = TemporaryFileWriter(entry->d_name);
    if (!writer) continue;
    struct stat info {};
    if (::fstatat(descriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != user || !ProcessIsGone(*writer)) {
      continue;
    }
    // unlinkat removes the name itself: whatever the entry has become since, nothing is followed.
    if (::unlinkat(descriptor, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

bool WriteNewFileDurably(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  UniqueFd descriptor(OpenForWriting(path, O_EXCL | O_NOFOLLOW, mode));
  if (!descriptor.valid()) return false;
  const bool written = WriteAll(descriptor.get(), text) && SyncDescriptor(descriptor.get());
  descriptor.Reset();
  if (!written) {
    RemoveQuietly(path);
    return false;
  }
  SyncFolderOf(path);
  return true;
}

UniqueFd OpenRegularFileForReading(const std::filesystem::path& path, bool follow_links,
                                   struct stat& info) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  int opened;
  do {
    opened = ::open(path.c_str(), flags);
  } while (opened < 0 && errno == EINTR);
  UniqueFd file(opened);
  if (file.valid() && (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))) file.Reset();
  return file;
}

bool ReadFileExact(const std::filesystem::path& path, std::uint64_t length, std::string& out) {
  constexpr std::size_t kMaxRead = 1048576;
  out.clear();
  if (length == 0) return false;
  struct stat info {};
  const UniqueFd file = OpenRegularFileForReading(path, false, info);
  const int descriptor = file.get();
  bool ok = file.valid() && static_cast<std::uint64_t>(info.st_size) == length;
  if (ok) out.resize(length);
  std::size_t done = 0;
  while (ok && done < length) {
    const std::size_t wanted = std::min<std::uint64_t>(kMaxRead, length - done);
    const ssize_t got = ::read(descriptor, out.data() + done, wanted);
    if (got < 0 && errno == EINTR) continue;
    ok = got > 0;
    if (ok) done += static_cast<std::size_t>(got);
  }
  // A file that grew since it was measured is not the file that was measured.
  char extra = 0;
  ssize_t beyond;
  do {
    beyond = ok ? ::read(descriptor, &extra, 1) : 0;
  } while (beyond < 0 && errno == EINTR);
  ok = ok && beyond == 0;
  if (!ok) out.clear();
  return ok;
}

bool LinkFileDurably(const std::filesystem::path& existing, const std::filesystem::path& added) {
  if (::link(existing.c_str(), added.c_str()) != 0) return false;
  SyncFolderOf(added);
  return true;
}

bool MoveFileDurably(const std::filesystem::path& existing, const std::filesystem::path& added) {
  if (!RenameWithFlags(existing, added, RENAME_NOREPLACE)) return false;
  SyncFolderOf(added);
  return true;
}

}  // namespace tessvark
