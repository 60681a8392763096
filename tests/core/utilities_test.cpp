#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "core/descriptor.h"
#include "core/json_text.h"
#include "core/paths.h"
#include "core/text.h"

namespace tessvark {
namespace {

TEST(CloseSocketOrFile, ClosesSocketsAndFilesOnce) {
  EXPECT_EQ(CloseSocketOrFile(-1), -1);
  const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0);
  EXPECT_EQ(CloseSocketOrFile(socket_fd), 0);
  EXPECT_EQ(fcntl(socket_fd, F_GETFD), -1);

  char path[] = "/tmp/tessvark-descriptor-XXXXXX";
  const int file_fd = mkstemp(path);
  ASSERT_GE(file_fd, 0);
  unlink(path);
  EXPECT_EQ(CloseSocketOrFile(file_fd), 0);
  EXPECT_EQ(CloseSocketOrFile(file_fd), -1);
}

TEST(IsInOldDataFolder, OnlyTheOldFolderNameCounts) {
  const struct {
    const char* path;
    bool old;
  } cases[] = {
      {R"(C:\Users\x\Library\Application Support\Tessvark\sport_zones.json)", true},
      {"/Users/x/Library/Application Support/Tessvark Unified Native/sport_zones.json", false},
      {"/Users/x/Library/Application Support/Tessvark", true},
      {"/a/Application Support/Tessvark Unified Native/b/Application Support/Tessvark/c", true},
      {"/a/Application Support/Tessvark Unified Nativ", true},
      {"/a/application support/tessvark/x", false},
      {"/home/x/.local/share/Tessvark Unified Native/sport_zones.json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsInOldDataFolder(c.path), c.old) << c.path;
}

TEST(EscapeJsonText, OnlyQuoteBackslashAndNewlineHaveShortForms) {
  EXPECT_EQ(EscapeJsonText("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  EXPECT_EQ(EscapeJsonText("\t\r\b\f\x01"), "\\u0009\\u000d\\u0008\\u000c\\u0001");
  EXPECT_EQ(EscapeJsonText("caf\xC3\xA9/\x7F"), "caf\xC3\xA9/\x7F");
}

TEST(AppendJsonEscaped, EachSetKeepsItsOwnShortForms) {
  const std::string controls = "\"\\\b\t\n\f\r\x01";
  const struct {
    JsonEscapeSet set;
    const char* escaped;
  } cases[] = {
      {JsonEscapeSet::kState, R"(\"\\\b\t\n\f\r\u0001)"},
      {JsonEscapeSet::kApi, R"(\"\\\u0008\u0009\n\u000c\u000d\u0001)"},
      {JsonEscapeSet::kCatalog, R"(\"\\\u0008\t\n\u000c\r\u0001)"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    AppendJsonEscaped(controls + "\xC3\xA9", c.set, out);
    EXPECT_EQ(out, std::string("x") + c.escaped + "\xC3\xA9");
  }
}

TEST(FormatJsonNumber, SeventeenDigitsOrNull) {
  EXPECT_EQ(FormatJsonNumber(0.1), "0.10000000000000001");
  EXPECT_EQ(FormatJsonNumber(1.0), "1");
  EXPECT_EQ(FormatJsonNumber(-0.0), "-0");
  EXPECT_EQ(FormatJsonNumber(1e300 * 1e300), "null");
  EXPECT_EQ(FormatJsonNumber(std::nan("")), "null");
}

TEST(AsciiText, LowerAndTrimTouchOnlyAscii) {
  EXPECT_EQ(ToLowerAscii("Home.TEXT \xC3\x89"), "home.text \xC3\x89");
  EXPECT_EQ(TrimAsciiWhitespace(" \t\v\f\r\n a b \n"), "a b");
  EXPECT_EQ(TrimAsciiWhitespace("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
  EXPECT_EQ(TrimAsciiWhitespace("   "), "");
}

// Text from outside shown in a terminal or written to the log: nothing in it may end a line, move
// the cursor or start an escape sequence, and what is escaped stays readable.
TEST(ControlCharacterEscaping, EveryControlCharacterBecomesVisible) {
  const std::string accented = "plain text, \xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8F\x92";
  const std::pair<std::string, std::string> cases[] = {
      {accented, accented},
      {"x\r\nstopped\r\nlistening=http://127.0.0.1:1/",
       "x\\r\\nstopped\\r\\nlistening=http://127.0.0.1:1/"},
      {"\tindented", "\\tindented"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      // C1 controls as UTF-8 characters, CSI and NEL, which some terminals obey; the no-break
      // space after them is no control.
      {"\xC2\x9B[31m \xC2\x85 \xC2\xA0", "\\u009b[31m \\u0085 \xC2\xA0"},
      // Bytes that form no valid character: a lone continuation byte, an overlong ESC, a
      // surrogate, a code point above U+10FFFF, a character cut short at the end.
      {"a\x80!", "a\\x80!"},
      {"\xC0\x9B", "\\xc0\\x9b"},
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"end\xE2\x80", "end\\xe2\\x80"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(EscapeControlCharacters(text), shown) << shown;
  }
}

// A cut keeps whole characters and whole escapes, and leaves room for its mark.
TEST(ControlCharacterEscaping, ACutNeverSplitsACharacterOrAnEscape) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string kept;
  };
  const Case cases[] = {
      {"abcdef", 6, "abcdef"},  // exactly the limit: whole
      {"abcdefg", 6, "abc..."},
      {"ab\x1b!def", 9, "ab\\x1b..."},               // the escape fits before the mark
      {"abc\x1b!ef", 9, "abc..."},                   // it would not: it goes whole
      {"ab\xC3\xA9\xC3\xA9xyz", 8, "ab\xC3\xA9..."},  // never half an é
      {"\r\n\r\n\r\n", 9, "\\r\\n\\r..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControlCharactersWithin(c.text, c.limit, "..."), c.kept) << c.kept;
  }
}

}  // namespace
}  // namespace tessvark
