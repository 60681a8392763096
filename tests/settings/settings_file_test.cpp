#include "settings/settings_file.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/display_format.h"
#include "settings/config_store.h"
#include "settings/display_format_file.h"
#include "settings/sport_selection.h"
#include "settings/sport_zones.h"
#include "settings_test_support.h"
#include "tests/support/stored_settings_files.h"

namespace tessvark {
namespace {

constexpr uid_t kOtherUser = 65534;  // "nobody"

// Runs `body` in a child process as kOtherUser and returns the lines it gives, or why it could
// not run. The child never returns into the test.
std::vector<std::string> LinesAsOtherUser(const std::function<std::vector<std::string>()>& body) {
  int lines[2];
  if (pipe(lines) != 0) return {"no pipe"};
  const pid_t child = fork();
  if (child == 0) {
    close(lines[0]);
    std::string text;
    if (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
      text = "could not become the other user\n";
    } else {
      for (const std::string& line : body()) text += line + "\n";
    }
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t written = write(lines[1], text.data() + done, text.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    _exit(0);
  }
  close(lines[1]);
  std::string text;
  char piece[4096];
  for (ssize_t got; (got = read(lines[0], piece, sizeof piece)) > 0;) {
    text.append(piece, static_cast<std::size_t>(got));
  }
  close(lines[0]);
  waitpid(child, nullptr, 0);
  std::vector<std::string> out;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

// A settings file that another account left in an operator's data folder (one run under sudo):
// readable by its owner only. The start can neither read it nor give it a second name, so it
// moves it aside within the folder, the same file under the copy's name, and says so; the save
// that follows goes on. The sport and display files are moved by a save the same way when no
// start has moved them. Needs root to make such a file.
TEST(SettingsFileOfAnotherOwner, IsMovedAsideAndTheSaveGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can leave a file of another owner";
  using testing::StoredSettingsFile;
  // What the start says and keeps of the file at `path`, then the save's outcome ("saved" or its
  // error); `start` false: the save alone.
  using StartAndSave =
      std::function<std::vector<std::string>(const std::filesystem::path& path, bool start)>;
  const auto configuration = [](const std::filesystem::path& path, bool) {
    ConfigStore store(path.parent_path());
    SourceConfiguration config;
    std::vector<std::string> lines = store.Load(config).notes;
    std::string error;
    const bool saved = path.filename() == "output_config.json"
                           ? store.SaveOutputConfig("{}", error)
                           : store.Save(config, error);
    lines.push_back(saved ? "saved" : error);
    return lines;
  };
  const auto sport_or_display = [](const StoredSettingsFile& file) -> StartAndSave {
    return [file](const std::filesystem::path& path, bool start) {
      std::vector<std::string> lines;
      const std::string name = file.name;
      std::string error;
      bool saved = false;
      if (name == "sport_selection.json") {
        if (start) CheckSettingsFileAtStart(path, file.instead, SelectionFileProblem, lines);
        saved = SportSelectionStore(path).SaveSelection("football", "", error);
      } else if (name == "sport_zones.json") {
        if (start) {
          CheckSettingsFileAtStart(path, file.instead, SportZonesFileProblem, lines,
                                   SportZoneSetsNotTaken);
        }
        saved = SaveSportZones(path, SportZonesDocument{}, error);
      } else {
        if (start) CheckSettingsFileAtStart(path, file.instead, DisplayFormatFileProblem, lines);
        saved = SaveDisplayFormat(path, DefaultDisplayFormat(), error);
      }
      lines.push_back(saved ? "saved" : error);
      return lines;
    };
  };
  struct Case {
    StoredSettingsFile file;
    StartAndSave run;
    std::vector<bool> starts;  // with a start first, and without one
  };
  std::vector<Case> cases;
  // The configuration store replaces its files only after a start has read them.
  for (const StoredSettingsFile& file : testing::kConfigurationFiles) {
    cases.push_back({file, configuration, {true}});
  }
  for (const StoredSettingsFile& file : testing::kSportAndDisplayFiles) {
    cases.push_back({file, sport_or_display(file), {true, false}});
  }
  for (const Case& c : cases) {
    for (const bool start : c.starts) {
      SCOPED_TRACE(std::string(c.file.name) + (start ? ", a start and a save" : ", a save alone"));
      TempFolder folder;
      ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
      const std::filesystem::path data = folder / "data";
      std::filesystem::create_directory(data);
      ASSERT_EQ(chown(data.c_str(), kOtherUser, kOtherUser), 0);
      const std::filesystem::path path = data / c.file.name;
      WriteText(path, "{\"left\":\"by root\"}");
      ASSERT_EQ(chmod(path.c_str(), 0600), 0);
      struct stat left {};
      ASSERT_EQ(stat(path.c_str(), &left), 0);

      std::vector<std::string> expected;
      if (start) {
        expected = {std::string(c.file.name) + " cannot be read (Permission denied): " +
                        c.file.instead,
                    std::string(c.file.name) + " as it was is moved to \"" + c.file.copy +
                        "\", since it could not be copied (Operation not permitted)"};
      }
      expected.push_back("saved");
      EXPECT_EQ(LinesAsOtherUser([&] { return c.run(path, start); }), expected);

      struct stat kept {};
      ASSERT_EQ(stat((data / c.file.copy).c_str(), &kept), 0);
      EXPECT_EQ(kept.st_ino, left.st_ino);
      EXPECT_EQ(kept.st_uid, 0u);
      EXPECT_EQ(kept.st_mode & 07777, 0600u);
      EXPECT_EQ(ReadText(data / c.file.copy), "{\"left\":\"by root\"}");
      struct stat saved {};
      ASSERT_EQ(lstat(path.c_str(), &saved), 0);
      EXPECT_TRUE(S_ISREG(saved.st_mode));
      EXPECT_EQ(saved.st_uid, kOtherUser);
    }
  }
}

// What ReadFileUpTo makes of each kind of file at a limit: a file is read only when it holds at
// most the limit, also when its size cannot be seen in advance, and nothing that is not a
// regular file is waited for.
TEST(ReadFileUpTo, ReadsOnlyRegularFilesUpToTheLimit) {
  TempFolder folder;
  WriteText(folder / "ten", "0123456789");
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  MakeUnreadableFile(folder / "unreadable");
  struct Case {
    std::filesystem::path path;
    std::uintmax_t limit;
    LimitedReadStatus status;
  };
  const Case cases[] = {
      {folder / "ten", 10, LimitedReadStatus::kRead},
      {folder / "ten", 9, LimitedReadStatus::kTooLarge},
      // Files of the kernel report no size: what is read decides.
      {"/proc/self/status", 16, LimitedReadStatus::kTooLarge},
      {"/proc/self/status", kSettingsFileLimit, LimitedReadStatus::kRead},
      // A FIFO in a file's place is refused at once rather than waited on for a writer.
      {folder / "fifo", kSettingsFileLimit, LimitedReadStatus::kUnreadable},
      {folder.path(), kSettingsFileLimit, LimitedReadStatus::kUnreadable},
      {folder / "missing", kSettingsFileLimit, LimitedReadStatus::kUnreadable},
      {folder / "unreadable", kSettingsFileLimit, LimitedReadStatus::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + " up to " + std::to_string(c.limit));
    std::string text = "untouched";
    EXPECT_EQ(ReadFileUpTo(c.path, c.limit, text), c.status);
    if (c.status != LimitedReadStatus::kRead) {
      EXPECT_EQ(text, "untouched");
    } else if (c.path == folder / "ten") {
      EXPECT_EQ(text, "0123456789");
    } else {
      EXPECT_NE(text.find("Name:"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace tessvark
