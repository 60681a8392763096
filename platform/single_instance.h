#pragma once

#include <string>

#include "platform/data_folder.h"
#include "platform/unique_fd.h"

namespace tessvark {

// Where the instance lock and the instance record live: a folder that only this user may enter,
// so that no other user can take the lock, plant a record or keep one from being written.
struct InstanceFolder {
  std::string path;     // empty when no such folder could be had
  std::string problem;  // why none could be had, or why "XDG_RUNTIME_DIR" was passed over
};

// "XDG_RUNTIME_DIR" when it is an absolute path to a folder of this user that no one else may
// enter; else the folder "tessvark-<uid>" in `shared_parent` (the system's temporary folder), made
// with mode 0700 when it is missing. Either must be a folder, not a link, owned by this user,
// with no permission for group or others, under folders that only root or this user may change
// (others' only with the sticky bit, as /tmp): a folder that another user made, or that anyone
// else may enter, is refused, never repaired or used.
InstanceFolder FindInstanceFolder(const EnvironmentLookup& lookup,
                                  const std::string& shared_parent);

// The lock file and the record in an instance folder (or in a data folder, for its own lock).
std::string InstanceLockPath(const std::string& folder);
std::string InstanceRecordPath(const std::string& folder);

enum class InstanceLockStatus {
  kAcquired = 0,       // this process is the first instance and holds the lock
  kHeldElsewhere = 1,  // another process holds it: an instance is running
  kUnavailable = 2,    // the lock file could not be used (see problem())
};

// An exclusive advisory lock (flock) on the lock file, held until the object is destroyed or
// the process ends; the system drops it with the process, so a crashed instance leaves no stale
// lock behind. The file is opened without following a symbolic link, is made readable and
// writable by its owner only, and must be a regular file of the running user. An empty path
// gives an unavailable lock.
class SingleInstanceLock {
 public:
  explicit SingleInstanceLock(const std::string& path);
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  InstanceLockStatus status() const { return status_; }
  // Why the lock is unavailable, naming the file; empty otherwise.
  const std::string& problem() const { return problem_; }

 private:
  UniqueFd fd_;  // holds the lock while open
  InstanceLockStatus status_ = InstanceLockStatus::kUnavailable;
  std::string problem_;
};

}  // namespace tessvark
