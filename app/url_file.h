#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tessvark {

// "http://127.0.0.1:" + port in decimal + "/".
std::string UiUrlForPort(std::int32_t port);

// Whether `text` is exactly an interface address as UiUrlForPort makes it.
bool IsUiUrl(const std::string& text);

// Writes the URL file: exactly `url`, no line end. The file is replaced in one step, so that a
// second instance reading it meanwhile never sees half an address. Empty when it was written,
// else why not, naming the file.
std::string WriteUrlFile(const std::string& path, const std::string& url);

// Deletes the URL file; a missing file or a failure is ignored. Nothing for an empty path.
void RemoveUrlFile(const std::string& path);

// The running instance as its record tells it.
struct RunningInstance {
  std::string url;          // an interface address
  std::string pid;          // its process id in decimal; empty when only its URL file was read
  std::string data_folder;  // empty when it has none, or only its URL file was read
};

// What one look at a running instance's record or URL file found.
enum class UrlFileReading {
  kNotYet = 0,    // no such file (yet)
  kAddress = 1,   // an interface address, in `instance`
  kUnusable = 2,  // a file that names no running instance: damaged, not a regular file of this
                  // user, or a record of a process that no longer runs
};
struct InstanceReading {
  UrlFileReading state = UrlFileReading::kNotYet;
  RunningInstance instance;
  std::string problem;  // unless an address was read: what the file was found to be, naming it
};

// Reads the URL file: its first line must be exactly an interface address. Only a regular file of
// this user counts, opened without following a link and without waiting on a pipe, and only its
// first 8 KiB are read.
InstanceReading ReadUrlFile(const std::string& path);

// The instance record beside the instance lock, which any start of the same user finds whatever
// its data folder: three lines, the interface address, the process id and the data folder. It is
// replaced in one step and written readable by its owner only. Empty when it was written, else
// why not, naming the file.
std::string WriteInstanceRecord(const std::string& path, const RunningInstance& instance);

// Reads the instance record, as ReadUrlFile reads its file: the address line must be exactly an
// interface address, the process line a process id of a process that runs, and the rest, up to
// its last line end, the data folder.
InstanceReading ReadInstanceRecord(const std::string& path);

// How a hand-over ended.
struct HandOver {
  bool opened = false;  // an address was found and given to `open`
  std::string problem;  // when not: what the record and the URL file were at the last look
};

// Hands the start over to the running instance: reads its record at `record_path`, then the URL
// file at `url_file_path` (either path may be empty), up to `attempts` times, `pause` apart (the
// last attempt waits too), and calls `open` with the first interface address found. `wait` spends
// each pause (the thread sleeps it when none is given; a test counts the pauses instead).
HandOver HandOverToRunningInstance(
    const std::string& record_path, const std::string& url_file_path,
    const std::function<void(const RunningInstance&)>& open, int attempts = 25,
    std::chrono::milliseconds pause = std::chrono::milliseconds(200),
    const std::function<void(std::chrono::milliseconds)>& wait = nullptr);

}  // namespace tessvark
