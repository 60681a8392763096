#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/file_trust.h"

namespace tessvark {
namespace {

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Why the file or folder of this status is not this user's alone; empty when it is.
std::string ForeignOrOpen(const struct stat& status, uid_t user) {
  if (status.st_uid != user) return "belongs to user " + UserName(status.st_uid);
  if ((status.st_mode & 077) != 0) {
    return "may be used by others (mode " + ModeDigits(status.st_mode) + ")";
  }
  return std::string();
}

// Why `folder` is no private folder of this user; empty when it is one.
std::string PrivateFolderProblem(const std::string& folder) {
  const uid_t user = geteuid();
  struct stat status {};
  if (lstat(folder.c_str(), &status) != 0) return Quoted(folder) + ": " + std::strerror(errno);
  if (S_ISLNK(status.st_mode)) return Quoted(folder) + " is a link";
  if (!S_ISDIR(status.st_mode)) return Quoted(folder) + " is not a folder";
  const std::string why = ForeignOrOpen(status, user);
  if (!why.empty()) return Quoted(folder) + " " + why;
  // Above it, no one else may rename it away and put another folder in its place.
  const std::string parent = std::filesystem::path(folder).parent_path().string();
  const TrustVerdict above = JudgeFolderAndAbove(parent, user);
  switch (above.trust) {
    case FileTrust::kTrusted:
      return std::string();
    case FileTrust::kForeignOwner:
      return Quoted(above.where) + " above it belongs to user " + UserName(above.owner);
    case FileTrust::kWritableByOthers:
      return Quoted(above.where) + " above it may be changed by others (mode " +
             ModeDigits(above.mode) + ")";
    case FileTrust::kUnreadable:
      break;
  }
  return Quoted(parent) + " above it cannot be checked";
}

}  // namespace

InstanceFolder FindInstanceFolder(const EnvironmentLookup& lookup,
                                  const std::string& shared_parent) {
  InstanceFolder found;
  const char* variable = lookup("XDG_RUNTIME_DIR");
  std::string runtime_dir = variable != nullptr ? variable : "";
  // A slash at the end would have lstat follow a link.
  while (runtime_dir.size() > 1 && runtime_dir.back() == '/') runtime_dir.pop_back();
  if (!runtime_dir.empty() && runtime_dir[0] == '/') {
    found.problem = PrivateFolderProblem(runtime_dir);
    if (found.problem.empty()) {
      found.path = runtime_dir;
      return found;
    }
    found.problem = "XDG_RUNTIME_DIR passed over: " + found.problem;
  }
  const std::string folder = shared_parent + "/tessvark-" + std::to_string(geteuid());
  // An existing one, this user's or planted, is judged below like a new one.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    const std::string why = Quoted(folder) + " cannot be made: " + std::strerror(errno);
    found.problem = found.problem.empty() ? why : found.problem + "; " + why;
    return found;
  }
  if (std::string why = PrivateFolderProblem(folder); !why.empty()) {
    found.problem = found.problem.empty() ? why : found.problem + "; " + why;
    return found;
  }
  found.path = folder;
  return found;
}

std::string InstanceLockPath(const std::string& folder) { return folder + "/tessvark.lock"; }

std::string InstanceRecordPath(const std::string& folder) { return folder + "/tessvark-url"; }

SingleInstanceLock::SingleInstanceLock(const std::string& path) {
  if (path.empty()) {
    problem_ = "no place for it";
    return;
  }
  UniqueFd file(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!file.valid()) {
    problem_ =
        Quoted(path) + (errno == ELOOP ? std::string(" is a link")
                                       : std::string(" cannot be opened: ") + std::strerror(errno));
    return;
  }
  const int fd = file.get();
  struct stat info {};
  // A file planted by another user must not decide whether this user's program runs.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    problem_ = Quoted(path) + " is not a regular file";
    return;
  }
  if (info.st_uid != geteuid()) {
    problem_ = Quoted(path) + " belongs to user " + UserName(info.st_uid);
    return;
  }
  int result = 0;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    fd_ = std::move(file);
    status_ = InstanceLockStatus::kAcquired;
  } else if (errno == EWOULDBLOCK) {
    status_ = InstanceLockStatus::kHeldElsewhere;
  } else {
    problem_ = Quoted(path) + " cannot be locked: " + std::strerror(errno);
  }
}

}  // namespace tessvark
