#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_log.h"
#include "app/url_file.h"
#include "tests/support/planted_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace tessvark {
namespace {

using testing::ReadWholeFile;
using testing::GiveToAnotherUser;
using testing::Plant;
using testing::TempFolder;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(UrlFileTest, RecognisesOnlyInterfaceAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:28790/", true},  {"http://127.0.0.1:1/", true},
      {"http://127.0.0.1:65535/", true},  {"http://127.0.0.1:65536/", false},
      {"http://127.0.0.1:0/", false},     {"http://127.0.0.1:/", false},
      {"http://127.0.0.1:28790", false},  {"http://127.0.0.1:28790/x", false},
      {"http://127.0.0.1:80@evil/", false}, {"http://localhost:28790/", false},
      {"http://127.0.0.1:123456/", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(IsUiUrl(text), valid) << text;
  EXPECT_EQ(UiUrlForPort(28790), "http://127.0.0.1:28790/");
}

TEST(UrlFileTest, WrittenWithoutLineEndAndRemoved) {
  TempFolder folder;
  const std::string path = folder.Join("tessvark-url");
  WriteText(path, "http://127.0.0.1:1/ stale and longer than the new one\n");
  ASSERT_EQ(WriteUrlFile(path, "http://127.0.0.1:28791/"), "");
  EXPECT_EQ(ReadWholeFile(path), "http://127.0.0.1:28791/");
  RemoveUrlFile(path);
  struct stat info {};
  EXPECT_NE(stat(path.c_str(), &info), 0);
  RemoveUrlFile(path);  // a missing file is no error
  EXPECT_NE(WriteUrlFile("", "http://127.0.0.1:28791/"), "");
}

TEST(UrlFileTest, HandOverOpensTheAddressOnceItAppears) {
  TempFolder folder;
  const std::string path = folder.Join("tessvark-url");
  std::vector<std::string> opened;
  // The address appears during the second pause; the hand-over ends at the next look.
  int pauses = 0;
  const HandOver hand_over = HandOverToRunningInstance(
      folder.Join("no-record"), path,
      [&](const RunningInstance& running) { opened.push_back(running.url); }, 25,
      std::chrono::milliseconds(200), [&](std::chrono::milliseconds) {
        if (++pauses == 2) WriteUrlFile(path, "http://127.0.0.1:28795/");
      });
  EXPECT_TRUE(hand_over.opened);
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:28795/"});
}

TEST(UrlFileTest, HandOverGivesUpOrOpensNothingForABadAddress) {
  TempFolder folder;
  const std::string path = folder.Join("tessvark-url");
  std::vector<std::string> opened;
  const auto record = [&](const RunningInstance& running) { opened.push_back(running.url); };

  std::vector<std::chrono::milliseconds> pauses;
  HandOver hand_over = HandOverToRunningInstance(
      "", path, record, 5, std::chrono::milliseconds(20),
      [&](std::chrono::milliseconds pause) { pauses.push_back(pause); });
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(5, std::chrono::milliseconds(20)))
      << "every attempt waits, the last one included";
  EXPECT_FALSE(hand_over.opened);
  EXPECT_EQ(hand_over.problem, "\"" + path + "\" does not exist");

  // A file that holds no exact address is no address, whatever it starts like.
  for (const char* text : {"file:///etc/passwd\n", "http://127.0.0.1:28790/@elsewhere\n",
                           "http://127.0.0.1:28790/x", "javascript:alert(1)"}) {
    WriteText(path, text);
    hand_over = HandOverToRunningInstance("", path, record, 2, std::chrono::milliseconds(1));
    EXPECT_FALSE(hand_over.opened) << text;
    EXPECT_EQ(hand_over.problem, "\"" + path + "\" holds no interface address") << text;
  }
  EXPECT_TRUE(opened.empty());
  WriteText(path, "http://127.0.0.1:28790/\nrest");
  EXPECT_TRUE(HandOverToRunningInstance("", path, record, 1, std::chrono::milliseconds(1)).opened);
  EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:28790/"});
}

// A record and, beside it, a start's own URL file that holds an address.
struct RecordAndUrlFile {
  RecordAndUrlFile() { WriteText(url_file, "http://127.0.0.1:28799/"); }
  TempFolder folder;
  const std::string record = folder.Join("tessvark-url");
  const std::string url_file = folder.Join("data-tessvark-url");
};

// The record beside the lock names the running instance whatever data folder a start has; only
// this user's own regular file counts, never what stands in its place.
TEST(UrlFileTest, InstanceRecordIsReadOnlyFromThisUsersOwnFile) {
  const RecordAndUrlFile files;
  const TempFolder& folder = files.folder;
  const std::string& record = files.record;
  const std::string& own_url_file = files.url_file;
  const std::string pid = std::to_string(getpid());
  ASSERT_EQ(WriteInstanceRecord(record, {"http://127.0.0.1:28791/", pid, "/home/a b/data"}), "");
  EXPECT_EQ(ReadWholeFile(record), "http://127.0.0.1:28791/\n" + pid + "\n/home/a b/data\n");
  struct stat info {};
  ASSERT_EQ(stat(record.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::vector<std::string> opened;
  const auto open = [&](const RunningInstance& running) {
    opened.push_back(running.url + " " + running.pid + " " + running.data_folder);
  };
  EXPECT_TRUE(HandOverToRunningInstance(record, own_url_file, open, 1, std::chrono::milliseconds(1))
                  .opened);
  EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:28791/ " + pid + " /home/a b/data"});

  // What does not count as a record leaves the start's own URL file to be read.
  const std::string elsewhere = folder.Join("elsewhere");
  ASSERT_EQ(WriteInstanceRecord(elsewhere, {"http://127.0.0.1:28792/", pid, "/x"}), "");
  const Plant cases[] = {
      {"a link", [&] { return symlink(elsewhere.c_str(), record.c_str()) == 0; }, "is a link"},
      {"a pipe", [&] { return mkfifo(record.c_str(), 0600) == 0; }, "is not a regular file"},
      {"another user's file",
       [&] {
         WriteText(record, "http://127.0.0.1:28792/\n" + pid + "\n/x\n");
         return GiveToAnotherUser(record);
       },
       "is not this user's file"},
  };
  for (const Plant& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(record.c_str());
    if (!c.plant()) continue;
    opened.clear();
    const InstanceReading reading = ReadInstanceRecord(record);
    EXPECT_EQ(reading.state, UrlFileReading::kUnusable);
    EXPECT_EQ(reading.problem, "\"" + record + "\" " + c.problem);
    EXPECT_TRUE(
        HandOverToRunningInstance(record, own_url_file, open, 1, std::chrono::milliseconds(1))
            .opened);
    EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:28799/  "});
  }
}

// A process id that named a process a moment ago and names none now.
std::string EndedProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return std::to_string(child);
}

// A record that does not name a running instance exactly (damaged, cut short, or left by a
// process that has ended) is not trusted: the start's own URL file is read instead, and what was
// wrong with the record is kept for the operator.
TEST(UrlFileTest, DamagedOrStaleRecordGivesWayToTheUrlFile) {
  const RecordAndUrlFile files;
  const std::string& record = files.record;
  const std::string& url_file = files.url_file;
  const std::string pid = std::to_string(getpid());
  const std::string ended = EndedProcessId();
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:39441/x\n" + pid + "\n/data\n", "is damaged"},
      {"http://127.0.0.1:39441/ and more\n" + pid + "\n/data\n", "is damaged"},
      {"http://127.0.0.1:39441/\n" + pid + "\n", "is damaged"},
      {"http://127.0.0.1:39441/\n" + pid + "\n/data", "is damaged"},
      {"http://127.0.0.1:39441/\n" + pid + "x\n/data\n", "is damaged"},
      {"http://127.0.0.1:39441/\n0\n/data\n", "is damaged"},
      {"http://127.0.0.1:39441/\n99999999999\n/data\n", "is damaged"},
      {"http://127.0.0.1:39441/\n" + ended + "\n/data\n",
       "names process " + ended + ", which no longer runs"},
  };
  for (const auto& [text, problem] : cases) {
    SCOPED_TRACE(text);
    WriteText(record, text);
    const InstanceReading reading = ReadInstanceRecord(record);
    EXPECT_EQ(reading.state, UrlFileReading::kUnusable);
    EXPECT_EQ(reading.problem, "\"" + record + "\" " + problem);
    std::vector<std::string> opened;
    const HandOver hand_over = HandOverToRunningInstance(
        record, url_file, [&](const RunningInstance& running) { opened.push_back(running.url); }, 1,
        std::chrono::milliseconds(1));
    EXPECT_TRUE(hand_over.opened);
    EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:28799/"});
  }

  // With no URL file to fall back on, nothing is opened and both files are accounted for.
  std::remove(url_file.c_str());
  const HandOver nothing = HandOverToRunningInstance(
      record, url_file, [](const RunningInstance&) { ADD_FAILURE(); }, 2,
      std::chrono::milliseconds(1));
  EXPECT_FALSE(nothing.opened);
  EXPECT_EQ(nothing.problem, "\"" + record + "\" names process " + ended +
                                 ", which no longer runs; \"" + url_file + "\" does not exist");
}

// Both files are read by name where only this user writes, yet nothing in their place is
// followed or waited on: a pipe is refused at once instead of holding the start for good.
TEST(UrlFileTest, NothingInPlaceOfTheUrlFileIsFollowedOrWaitedOn) {
  TempFolder folder;
  const std::string path = folder.Join("tessvark-url");
  const std::string target = folder.Join("target");
  WriteText(target, "http://127.0.0.1:28799/");
  const Plant cases[] = {
      {"a pipe", [&] { return mkfifo(path.c_str(), 0600) == 0; }, "is not a regular file"},
      {"a folder", [&] { return mkdir(path.c_str(), 0700) == 0; }, "is not a regular file"},
      {"a link", [&] { return symlink(target.c_str(), path.c_str()) == 0; }, "is a link"},
      {"another user's file",
       [&] {
         WriteText(path, "http://127.0.0.1:28799/");
         return GiveToAnotherUser(path);
       },
       "is not this user's file"},
  };
  for (const Plant& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(path);
    if (!c.plant()) continue;
    std::atomic<bool> done{false};
    InstanceReading reading;
    std::thread reader([&] {
      reading = ReadUrlFile(path);
      done = true;
    });
    const bool returned = testing::WaitUntil([&] { return done.load(); });
    // A reader that waits on the pipe is let go, so that the failure is reported, not a hang.
    if (!returned) close(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    reader.join();
    EXPECT_TRUE(returned) << "the reader waited on what stood in the file's place";
    EXPECT_EQ(reading.state, UrlFileReading::kUnusable);
    EXPECT_EQ(reading.problem, "\"" + path + "\" " + c.problem);
  }
}

// Whatever the size of the file, only its beginning is read: 2 GiB without a line end cost no
// more than an address.
TEST(UrlFileTest, AHugeFileIsReadOnlyAtItsBeginning) {
  TempFolder folder;
  const std::string path = folder.Join("tessvark-url");
  { std::ofstream(path) << "http://127.0.0.1:28799/"; }
  ASSERT_EQ(truncate(path.c_str(), 2LL << 30), 0);  // sparse: the rest reads as zero bytes
  EXPECT_EQ(ReadUrlFile(path).problem, "\"" + path + "\" holds no interface address");
  std::ofstream(path) << "http://127.0.0.1:28799/\n";
  ASSERT_EQ(truncate(path.c_str(), 2LL << 30), 0);
  EXPECT_EQ(ReadUrlFile(path).instance.url, "http://127.0.0.1:28799/");
}

TEST(AppLogTest, AppendsLinesEndingWithCarriageReturnAndLineFeed) {
  TempFolder folder;
  const AppLog log(folder.Join("tessvark.log"));
  log.Append("first");
  log.Append("second");
  EXPECT_EQ(ReadWholeFile(log.path()), "first\r\nsecond\r\n");
  const AppLog reopened(log.path());
  reopened.Append("third");
  EXPECT_EQ(ReadWholeFile(log.path()), "first\r\nsecond\r\nthird\r\n");
  AppLog().Append("dropped");  // no path: nothing happens
  AppLog(folder.Join("missing/tessvark.log")).Append("dropped");
}

// Text from outside cannot grow the log without bound: long lines are cut (never inside a
// character), and a full file rolls over to one older file.
TEST(AppLogTest, LinesAreCutAndTheFileRollsOver) {
  TempFolder folder;
  const AppLog log(folder.Join("tessvark.log"));
  const std::string accented = "tray=" + std::string(1015, 'x') + "\xc3\xa9\xc3\xa9" + std::string(5000, 'y');
  log.Append(accented);
  const std::string cut = "tray=" + std::string(1015, 'x') + "...\r\n";
  EXPECT_EQ(ReadWholeFile(log.path()), cut);
  log.Append(std::string(AppLog::kMaxLineBytes, 'z'));
  EXPECT_EQ(ReadWholeFile(log.path()), cut + std::string(AppLog::kMaxLineBytes, 'z') + "\r\n")
      << "a line of exactly the bound stays whole";

  // Lines of a kilobyte until the file is full: the next one starts a new file.
  const std::string line(AppLog::kMaxLineBytes - 2, 'a');
  const std::size_t per_file = AppLog::kMaxFileBytes / AppLog::kMaxLineBytes;
  std::filesystem::remove(log.path());
  for (std::size_t i = 0; i < per_file; ++i) log.Append(line);
  EXPECT_EQ(std::filesystem::file_size(log.path()), AppLog::kMaxFileBytes);
  EXPECT_FALSE(std::filesystem::exists(log.path() + ".1"));
  log.Append("next");
  EXPECT_EQ(ReadWholeFile(log.path()), "next\r\n");
  EXPECT_EQ(std::filesystem::file_size(log.path() + ".1"), AppLog::kMaxFileBytes);
  for (std::size_t i = 0; i < per_file; ++i) log.Append(line);
  EXPECT_EQ(ReadWholeFile(log.path()), line + "\r\n") << "rolled over again";
  EXPECT_EQ(ReadWholeFile(log.path() + ".1").substr(0, 6), "next\r\n")
      << "only one older file is kept";
}

// Text from outside (a bus peer's error, an exception's message) cannot forge lines of its own
// or carry a terminal's escape sequences into the log; a cut never leaves half an escape.
TEST(AppLogTest, ControlCharactersInALineAreEscaped) {
  TempFolder folder;
  const AppLog log(folder.Join("tessvark.log"));
  log.Append("tray=unavailable: refused\r\nstopped\r\nlistening=http://127.0.0.1:1/\x1b]0;x\x07");
  log.Append("tray=" + std::string(1014, 'x') + "\x1b[31m");
  EXPECT_EQ(
      ReadWholeFile(log.path()),
      "tray=unavailable: refused\\r\\nstopped\\r\\nlistening=http://127.0.0.1:1/\\x1b]0;x\\x07\r\n"
      "tray=" +
          std::string(1014, 'x') + "...\r\n");
}

// A rollover that cannot replace the older file (a folder of that name) starts the log again in
// place and says so: the log stays within its bound however much is written.
TEST(AppLogTest, ABlockedRolloverStillKeepsTheLogBounded) {
  TempFolder folder;
  const AppLog log(folder.Join("tessvark.log"));
  ASSERT_EQ(mkdir((log.path() + ".1").c_str(), 0700), 0);
  const std::string line(AppLog::kMaxLineBytes - 2, 'a');
  const std::size_t per_file = AppLog::kMaxFileBytes / AppLog::kMaxLineBytes;
  std::uintmax_t largest = 0;
  for (std::size_t i = 0; i < 3 * per_file; ++i) {
    log.Append(line);
    largest = std::max(largest, std::filesystem::file_size(log.path()));
  }
  EXPECT_LE(largest, AppLog::kMaxFileBytes);
  const std::string text = ReadWholeFile(log.path());
  EXPECT_EQ(text.substr(0, text.find("\r\n")),
            "log=restarted: \"" + log.path() + ".1\" cannot be replaced (Is a directory)");
  EXPECT_TRUE(std::filesystem::is_directory(log.path() + ".1"));
  EXPECT_TRUE(std::filesystem::is_empty(log.path() + ".1"));
}

TEST(AppLogTest, LinesFromManyThreadsStayWhole) {
  TempFolder folder;
  const AppLog log(folder.Join("tessvark.log"));
  const std::string line(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) log.Append(line);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string expected;
  for (int i = 0; i < 400; ++i) expected += line + "\r\n";
  EXPECT_EQ(ReadWholeFile(log.path()), expected);
}

}  // namespace
}  // namespace tessvark
