#include "settings/settings_file.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "settings_test_support.h"

namespace tessvark {
namespace {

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
