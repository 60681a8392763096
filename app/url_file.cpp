#include "app/url_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

namespace tessvark {
namespace {

constexpr char kUrlPrefix[] = "http://127.0.0.1:";
constexpr std::size_t kUrlPrefixLength = sizeof(kUrlPrefix) - 1;

// A record holds an address, a process id and a folder path: far less than this.
constexpr std::size_t kMaxRecordBytes = 8192;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

InstanceReading Unusable(const std::string& path, const std::string& what) {
  InstanceReading reading;
  reading.state = UrlFileReading::kUnusable;
  reading.problem = Quoted(path) + " " + what;
  return reading;
}

// Reads the first kMaxRecordBytes of a regular file of this user into `text`; else false, with
// `failure` saying what the file is. The files are read by name: a link or a pipe in their place
// is refused, never followed or waited on.
bool ReadOwnFile(const std::string& path, std::string& text, InstanceReading& failure) {
  const UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) {
      failure = {UrlFileReading::kNotYet, {}, Quoted(path) + " does not exist"};
    } else {
      failure =
          Unusable(path, errno == ELOOP ? std::string("is a link")
                                        : std::string("cannot be read: ") + std::strerror(errno));
    }
    return false;
  }
  struct stat info {};
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    failure = Unusable(path, "is not a regular file");
    return false;
  }
  if (info.st_uid != geteuid()) {
    failure = Unusable(path, "is not this user's file");
    return false;
  }
  text.resize(kMaxRecordBytes);
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t result = read(file.get(), text.data() + got, text.size() - got);
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) {
      failure = Unusable(path, std::string("cannot be read: ") + std::strerror(errno));
      return false;
    }
    if (result == 0) break;
    got += static_cast<std::size_t>(result);
  }
  text.resize(got);
  return true;
}

// A process id as the record writes it: decimal, 1 up to the largest pid_t.
pid_t ParsePid(const std::string& text) {
  if (text.empty() || text.size() > 10 || text[0] == '0') return 0;
  long long pid = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid <= 0x7fffffff ? static_cast<pid_t>(pid) : 0;
}

std::string ReplaceWith(const std::string& path, const std::string& text, mode_t mode) {
  errno = 0;
  const ReplaceFileStatus status = ReplaceFileWithText(path, text, mode);
  return DescribeReplaceFailure(Quoted(path), status, errno);
}

}  // namespace

std::string UiUrlForPort(std::int32_t port) {
  return kUrlPrefix + std::to_string(port) + "/";
}

bool IsUiUrl(const std::string& text) {
  // One to five digits between the prefix and the closing slash.
  if (text.size() < kUrlPrefixLength + 2 || text.size() > kUrlPrefixLength + 6) return false;
  if (text.compare(0, kUrlPrefixLength, kUrlPrefix) != 0 || text.back() != '/') return false;
  std::int32_t port = 0;
  for (std::size_t i = kUrlPrefixLength; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    port = port * 10 + (text[i] - '0');
  }
  return port >= 1 && port <= 65535;
}

std::string WriteUrlFile(const std::string& path, const std::string& url) {
  if (path.empty() || url.empty()) return "no URL file to write";
  return ReplaceWith(path, url, 0666);
}

void RemoveUrlFile(const std::string& path) {
  if (!path.empty()) unlink(path.c_str());
}

InstanceReading ReadUrlFile(const std::string& path) {
  std::string text;
  InstanceReading reading;
  if (!ReadOwnFile(path, text, reading)) return reading;
  const std::string line = text.substr(0, text.find('\n'));
  if (!IsUiUrl(line)) return Unusable(path, "holds no interface address");
  reading.state = UrlFileReading::kAddress;
  reading.instance.url = line;
  return reading;
}

std::string WriteInstanceRecord(const std::string& path, const RunningInstance& instance) {
  if (path.empty()) return "no place for the instance record";
  if (!IsUiUrl(instance.url)) return "no interface address to record";
  // The record says where this user's data is: for no one else to read.
  return ReplaceWith(path, instance.url + "\n" + instance.pid + "\n" + instance.data_folder + "\n",
                     0600);
}

InstanceReading ReadInstanceRecord(const std::string& path) {
  std::string text;
  InstanceReading reading;
  if (!ReadOwnFile(path, text, reading)) return reading;
  const std::size_t url_end = text.find('\n');
  const std::size_t pid_end = url_end == std::string::npos ? url_end : text.find('\n', url_end + 1);
  if (pid_end == std::string::npos || pid_end + 1 >= text.size() || text.back() != '\n') {
    return Unusable(path, "is damaged");
  }
  RunningInstance& instance = reading.instance;
  instance.url = text.substr(0, url_end);
  instance.pid = text.substr(url_end + 1, pid_end - url_end - 1);
  instance.data_folder = text.substr(pid_end + 1, text.size() - pid_end - 2);
  const pid_t pid = ParsePid(instance.pid);
  if (!IsUiUrl(instance.url) || pid == 0) return Unusable(path, "is damaged");
  // A record that outlived its process (killed, crashed) names an address no one serves; the
  // running instance is this user's, so a process this user may not signal is not it either.
  if (kill(pid, 0) != 0) {
    return Unusable(path, "names process " + instance.pid +
                              (errno == ESRCH ? ", which no longer runs" : ", not this user's"));
  }
  reading.state = UrlFileReading::kAddress;
  return reading;
}

HandOver HandOverToRunningInstance(const std::string& record_path, const std::string& url_file_path,
                                   const std::function<void(const RunningInstance&)>& open,
                                   int attempts, std::chrono::milliseconds pause,
                                   const std::function<void(std::chrono::milliseconds)>& wait) {
  HandOver hand_over;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    hand_over.problem.clear();
    for (const auto& [path, read] :
         {std::pair{&record_path, &ReadInstanceRecord}, std::pair{&url_file_path, &ReadUrlFile}}) {
      if (path->empty()) continue;
      const InstanceReading reading = read(*path);
      if (reading.state == UrlFileReading::kAddress) {
        open(reading.instance);
        hand_over.opened = true;
        return hand_over;
      }
      hand_over.problem += (hand_over.problem.empty() ? "" : "; ") + reading.problem;
    }
    if (wait) {
      wait(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
  if (hand_over.problem.empty()) hand_over.problem = "no record and no URL file to read";
  return hand_over;
}

}  // namespace tessvark
