#include "settings/atomic_write.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "settings/settings_file.h"
#include "settings_test_support.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/wait_until.h"

namespace tessvark {
namespace {

bool HasTemporaryFile(const std::filesystem::path& folder) {
  for (const std::string& name : FolderNames(folder)) {
    if (name.find(".tmp") != std::string::npos) return true;
  }
  return false;
}

TEST(WriteFileAtomically, RefusesTextThatDoesNotParseAndTouchesNothing) {
  TempFolder folder;
  const auto target = folder / "zone_store.json";
  WriteText(target, "{\"old\":true}");
  for (const std::string text : {"", "   ", "{\"a\":1} x", "{\"a\":", "[1,]"}) {
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(target, text, error)) << text;
    EXPECT_EQ(error, "Refusing to write a document that does not parse");
  }
  EXPECT_EQ(ReadText(target), "{\"old\":true}");
  EXPECT_EQ(FolderNames(folder.path()), std::set<std::string>{"zone_store.json"});
}

TEST(WriteFileAtomically, CreatesMissingFoldersAndWritesBytesExactly) {
  TempFolder folder;
  const auto target = folder / "a" / "b" / "source_config.json";
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(target, "[1,2]\r\n", error)) << error;
  EXPECT_EQ(ReadText(target), "[1,2]\r\n");
  ASSERT_TRUE(WriteFileAtomically(target, "7", error)) << error;
  EXPECT_EQ(ReadText(target), "7");  // a shorter text replaces the whole file
  EXPECT_FALSE(HasTemporaryFile(target.parent_path()));
}

TEST(WriteFileAtomically, TemporaryNamesCarryTheProcessIdAndAreNeverReused) {
  TempFolder folder;
  const auto target = folder / "zone_store.json";
  const std::string first = UniqueTemporaryPath(target).filename().string();
  const std::string prefix = "zone_store.json.tmp." + std::to_string(getpid()) + ".";
  EXPECT_EQ(first.rfind(prefix, 0), 0u) << first;
  EXPECT_NE(UniqueTemporaryPath(target), UniqueTemporaryPath(target));
  // A leftover of a process that died mid-save does not get in the way.
  WriteText(folder / first, "partial");
  std::string error;
  EXPECT_TRUE(WriteFileAtomically(target, "{}", error)) << error;
  EXPECT_EQ(ReadText(target), "{}");
}

// Each failure names the file and says why, as the operator is told it.
TEST(WriteFileAtomically, ReportsEachFailingStepAndLeavesTheTargetAlone) {
  TempFolder folder;
  std::string error;

  WriteText(folder / "plain-file", "x");
  EXPECT_FALSE(WriteFileAtomically(folder / "plain-file" / "zone_store.json", "{}", error));
  EXPECT_EQ(error, "zone_store.json has no folder: \"" + (folder / "plain-file").string() +
                       "\" is not a folder");

  // A folder in the target's place cannot be replaced by a file.
  const auto blocked = folder / "blocked.json";
  std::filesystem::create_directories(blocked / "inside");
  EXPECT_FALSE(WriteFileAtomically(blocked, "{}", error));
  EXPECT_EQ(error, "blocked.json is a folder, not a file");
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
  EXPECT_FALSE(HasTemporaryFile(folder.path()));

  const auto target = folder / "output_config.json";
  WriteText(target, "{\"old\":1}");
  {
    FileSizeLimit limit(64);
    EXPECT_FALSE(WriteFileAtomically(target, "[\"" + std::string(500, 'x') + "\"]", error));
  }
  // The limit stands in for a full disk, which says "No space left on device" in its place.
  EXPECT_EQ(error, "output_config.json cannot be written: File too large");
  EXPECT_EQ(ReadText(target), "{\"old\":1}");
  EXPECT_FALSE(HasTemporaryFile(folder.path()));
}

// What stands at a name, to tell whether it changed: its inode and its bytes.
struct Entry {
  ino_t inode = 0;
  std::string bytes;
  bool operator==(const Entry& other) const {
    return inode == other.inode && bytes == other.bytes;
  }
};

std::optional<Entry> EntryAt(const std::filesystem::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return std::nullopt;
  return Entry{info.st_ino, S_ISREG(info.st_mode) ? ReadText(path) : std::string()};
}

// Files that belong together are replaced all or none: a folder in the place of any one of them
// fails the call, naming that file, and leaves every other file as it was, the same file with the
// same bytes, or still missing; no temporary file remains. Without a folder in the way all are
// replaced.
TEST(ReplaceFilesWithTexts, ReplacesEveryFileOrNone) {
  const std::vector<std::string> names = {"zone_store.json", "source_geometry.json",
                                          "source_config.json"};
  for (const bool existing : {true, false}) {
    for (std::size_t blocked = 0; blocked < names.size(); ++blocked) {
      SCOPED_TRACE(std::string(existing ? "old files" : "no old files") + ", a folder at " +
                   names[blocked]);
      TempFolder folder;
      std::vector<std::optional<Entry>> before;
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i == blocked) {
          std::filesystem::create_directories(folder / names[i] / "in");
        } else if (existing) {
          WriteText(folder / names[i], "old " + names[i]);
        }
        before.push_back(EntryAt(folder / names[i]));
      }
      const ReplaceFilesResult result = ReplaceFilesWithTexts(
          {{folder / names[0], "new 0"}, {folder / names[1], "new 1"}, {folder / names[2], "new 2"}});
      EXPECT_EQ(result.status, ReplaceFileStatus::kReplaceFailed);
      EXPECT_EQ(result.failed, blocked);
      EXPECT_EQ(result.error, EISDIR);
      for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(EntryAt(folder / names[i]), before[i]) << names[i];
      }
      EXPECT_TRUE(std::filesystem::is_directory(folder / names[blocked] / "in"));
      EXPECT_FALSE(HasTemporaryFile(folder.path()));

      std::filesystem::remove_all(folder / names[blocked]);
      const ReplaceFilesResult done = ReplaceFilesWithTexts(
          {{folder / names[0], "new 0"}, {folder / names[1], "new 1"}, {folder / names[2], "new 2"}});
      EXPECT_EQ(done.status, ReplaceFileStatus::kReplaced);
      for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ReadText(folder / names[i]), "new " + std::to_string(i));
      }
      EXPECT_FALSE(HasTemporaryFile(folder.path()));
    }
  }
}

// Nothing that opens a settings file or a name beside it waits for what another process put at
// the name: a FIFO without a writer is refused at once. Should an open wait all the same, the
// test opens the FIFO's other end after its deadline, so that the failure cannot hang the test.
TEST(OpeningSettingsNames, NeverWaitsForTheWriterOfAFifo) {
  TempFolder folder;
  const auto fifo = folder / "display_format.json.unreadable";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::function<bool()> refuses;
  };
  const Case cases[] = {
      {"ReadFileExact",
       [&] {
         std::string out;
         return !ReadFileExact(fifo, 8, out) && out.empty();
       }},
      {"ReadFileUpTo",
       [&] {
         std::string text;
         return ReadFileUpTo(fifo, kSettingsFileLimit, text) == LimitedReadStatus::kUnreadable;
       }},
      {"OpenRegularFileForReading following links",
       [&] {
         struct stat info {};
         return !OpenRegularFileForReading(fifo, true, info).valid();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<bool> refused;
    std::future<bool> answer = refused.get_future();
    std::thread caller([&] { refused.set_value(c.refuses()); });
    if (answer.wait_for(testing::kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "the open waits for a writer";
      testing::WaitUntil([&] {
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) close(writer);
        return writer >= 0 || answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      });
    }
    caller.join();
    EXPECT_TRUE(answer.get());
  }
}

// A writer killed at any moment of a replacement leaves the target holding one complete document.
// The child runs the file layer directly so that the kills land in the disk work rather than in
// the JSON check that precedes it.
TEST(KilledWriter, LeavesTheOldOrTheNewText) {
  TempFolder folder;
  const auto target = folder / "zone_store.json";
  const std::string old_text = "[\"" + std::string(3 << 20, 'a') + "\"]";
  const std::string new_text = "{\"zones\":\"" + std::string(2 << 20, 'b') + "\"}";
  ASSERT_EQ(ReplaceFileWithText(target, old_text), ReplaceFileStatus::kReplaced);

  std::mt19937 random(20261210);
  std::uniform_int_distribution<int> delay_us(0, 8000);
  for (int round = 0; round < 40; ++round) {
    int saves[2];
    ASSERT_EQ(pipe(saves), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(saves[0]);
      for (int i = 0;; ++i) {
        ReplaceFileWithText(target, i % 2 == 0 ? new_text : old_text);
        const char done = 1;
        if (write(saves[1], &done, 1) != 1) _exit(1);
      }
    }
    close(saves[1]);
    // Once the first replacement is through, the writer is inside the next one: kill it there.
    char done = 0;
    ASSERT_EQ(read(saves[0], &done, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(saves[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string on_disk = ReadText(target);
    ASSERT_TRUE(on_disk == old_text || on_disk == new_text)
        << "round " << round << ": " << on_disk.size() << " bytes, neither document";
  }
}

// A process id that no process has: a child that has ended and been reaped.
pid_t EndedProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// Start-up clears what killed writers left: only names of the writer's own pattern, only regular
// files, only of processes that are gone. Links are never followed, nothing else is touched.
TEST(RemoveStaleTemporaryFiles, RemovesOnlyTheLeftoversOfEndedWriters) {
  TempFolder folder;
  const std::string ended = std::to_string(EndedProcessId());
  const std::string alive = std::to_string(getpid());
  const auto victim = folder / "victim";
  WriteText(victim, "precious");
  const std::set<std::string> removed = {
      "zone_store.json.tmp." + ended + ".123456789",
      "sport_zones.json.tmp." + ended + ".-42",
      "tessvark-url.tmp." + ended + ".7",
  };
  const std::set<std::string> kept_files = {
      "zone_store.json.tmp." + alive + ".123456789",  // its writer still runs
      "zone_store.json.tmp." + ended,                 // no clock reading
      "zone_store.json.tmp." + ended + ".12x",
      "zone_store.json.tmp.+" + ended + ".1",
      "zone_store.json.tmp.0.1",
      "zone_store.json.tmp.99999999999.1",
      ".tmp." + ended + ".1",                         // no target name
      "sport_zones.json.tmp",
      "zone_store.json",
  };
  for (const std::string& name : removed) WriteText(folder / name, "partial");
  for (const std::string& name : kept_files) WriteText(folder / name, "partial");
  const std::string link = "output_config.json.tmp." + ended + ".9";
  std::filesystem::create_symlink(victim, folder / link);
  const std::string directory = "source_config.json.tmp." + ended + ".9";
  std::filesystem::create_directory(folder / directory);

  EXPECT_EQ(RemoveStaleTemporaryFiles(folder.path()), 3);
  std::set<std::string> expected = kept_files;
  expected.insert({"victim", link, directory});
  EXPECT_EQ(FolderNames(folder.path()), expected);
  EXPECT_EQ(ReadText(victim), "precious");
  EXPECT_EQ(RemoveStaleTemporaryFiles(folder / "missing"), 0);
}

}  // namespace
}  // namespace tessvark
