#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "core/steady_clock.h"
#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

namespace tessvark {
namespace {

// Tries `name`, then `name` + "." + one nanosecond reading, with `make` creating the copy; a
// copy that exists already is never replaced. The name taken goes to `kept_as` when given.
bool KeepUnderFreeName(const std::filesystem::path& folder, const std::string& name,
                       const std::function<bool(const std::filesystem::path&)>& make,
                       std::string* kept_as = nullptr) {
  CreateFolderWithParents(folder);
  const std::string suffixed = name + "." + std::to_string(SteadyClockNanoseconds());
  for (const std::string& candidate : {name, suffixed}) {
    if (!make(folder / candidate)) continue;
    if (kept_as != nullptr) *kept_as = candidate;
    return true;
  }
  return false;
}

}  // namespace

bool IsRegularSettingsFile(const std::filesystem::path& path) {
  return std::filesystem::is_regular_file(std::filesystem::status(path));
}

ConfigFileContents ReadConfigFile(const std::filesystem::path& path, std::uintmax_t limit) {
  ConfigFileContents contents;
  if (!IsRegularSettingsFile(path)) return contents;
  contents.found = true;
  contents.status = ReadFileUpTo(path, limit, contents.text);
  contents.read = contents.status == LimitedReadStatus::kRead;
  return contents;
}

LimitedReadStatus ReadFileUpTo(const std::filesystem::path& path, std::uintmax_t limit,
                               std::string& text) {
  // Not blocking: a FIFO put in the file's place after its status was taken must not hold the
  // caller at the open.
  const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) return LimitedReadStatus::kUnreadable;
  struct stat status {};
  if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return LimitedReadStatus::kUnreadable;
  }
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

bool KeepTextCopy(const std::filesystem::path& folder, const std::string& name,
                  std::string_view text, std::string* kept_as) {
  return KeepUnderFreeName(
      folder, name, [text](const std::filesystem::path& copy) { return WriteNewFileDurably(copy, text); },
      kept_as);
}

bool KeepUnreadableFile(const std::filesystem::path& path, const std::string& name) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return true;
  return KeepUnderFreeName(path.parent_path(), name, [&path](const std::filesystem::path& copy) {
    return LinkFileDurably(path, copy);
  });
}

bool KeepCopyOfUnusableFile(const std::filesystem::path& path, const std::string& copy_name,
                            std::uintmax_t limit,
                            const std::function<bool(const std::string&)>& is_usable) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) {
    // A dangling link or an unreachable entry still holds something an operator may want.
    return !std::filesystem::exists(std::filesystem::symlink_status(path, error)) ||
           KeepUnreadableFile(path, copy_name);
  }
  if (!std::filesystem::is_regular_file(status)) return KeepUnreadableFile(path, copy_name);
  std::string text;
  if (ReadFileUpTo(path, limit, text) != LimitedReadStatus::kRead) {
    return KeepUnreadableFile(path, copy_name);
  }
  if (is_usable(text)) return true;
  return KeepTextCopy(path.parent_path(), copy_name, text);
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
  if (!KeepCopyOfUnusableFile(path, path.filename().string() + ".unreadable", kSettingsFileLimit,
                              is_usable) ||
      ReplaceFileWithText(path, text) != ReplaceFileStatus::kReplaced) {
    error = std::string(what) + " could not be saved";
    return false;
  }
  return true;
}

}  // namespace tessvark
