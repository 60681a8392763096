#include "app/app_log.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/mutex.h"
#include "core/text.h"
#include "platform/unique_fd.h"

namespace tessvark {
namespace {

constexpr char kCutMark[] = "...";

// A regular file only: a pipe put in the log's place would hold a writer until someone reads it.
UniqueFd OpenLog(const std::string& path) {
  UniqueFd file(open(path.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
  struct stat info {};
  if (file.valid() && (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))) file.Reset();
  return file;
}

// One line as it is stored: control characters escaped, cut to the bound, CR LF at its end.
std::string Record(std::string_view line) {
  return EscapeControlCharactersWithin(line, AppLog::kMaxLineBytes, kCutMark) + "\r\n";
}

// The whole record in one appending write where the system takes it whole, so that lines of
// other writers never land inside it.
void WriteRecord(int file, const std::string& record) {
  std::size_t written = 0;
  while (written < record.size()) {
    const ssize_t result = write(file, record.data() + written, record.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) break;
    written += static_cast<std::size_t>(result);
  }
}

// The program's writers take turns: two that both found the file full would otherwise both roll
// it over, the second replacing the full older file with a nearly empty one.
Mutex& LogMutex() {
  static Mutex* const mutex = new Mutex;  // never destroyed: detached threads may log at exit
  return *mutex;
}

}  // namespace

void AppLog::Append(std::string_view line) const {
  if (path_.empty()) return;
  std::string record = Record(line);
  MutexLock lock(LogMutex());
  UniqueFd file = OpenLog(path_);
  if (!file.valid()) return;
  struct stat info {};
  if (fstat(file.get(), &info) == 0 && info.st_size > 0 &&
      static_cast<std::uint64_t>(info.st_size) + record.size() > kMaxFileBytes) {
    // The full log becomes the one older file, replacing the one before it.
    if (rename(path_.c_str(), (path_ + ".1").c_str()) == 0) {
      file = OpenLog(path_);
      if (!file.valid()) return;
    } else {
      // The older file cannot be replaced (a folder by its name, a folder that cannot be
      // written): the log starts again in place, since a log that only grows fills the disk.
      const std::string reason = std::strerror(errno);
      if (ftruncate(file.get(), 0) != 0) return;
      record =
          Record("log=restarted: \"" + path_ + ".1\" cannot be replaced (" + reason + ")") + record;
    }
  }
  WriteRecord(file.get(), record);
}

}  // namespace tessvark
