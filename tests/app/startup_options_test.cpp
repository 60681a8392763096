/*
 * Tests how the host's startup settings are derived. Each test feeds the code a map of environment
 * variables through LookupIn instead of the real process environment. The tests cover four paths:
 * choosing the per-user data folder, the defaults MakeHostStartup builds from a program folder,
 * how ApplyCommandLine edits those defaults or refuses with a message, and the text
 * NoFreePortMessage gives for a failed port search.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/startup_options.h"
#include "platform/data_folder.h"

namespace tessvark {
namespace {

using Environment = std::map<std::string, std::string>;

// The lambda keeps a reference to `environment`, so the map must outlive every call. A name that
// is missing gives nullptr, while a name set to "" gives an empty string, and the code under test
// treats those two cases differently.
EnvironmentLookup LookupIn(const Environment& environment) {
  return [&environment](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };
}

TEST(DataFolderTest, FollowsLocalAppDataThenXdgThenHome) {
  struct Case {
    Environment environment;
    std::string expected;
  };
  // Read in order: a non-empty LOCALAPPDATA wins, then a non-empty XDG_DATA_HOME, then HOME plus
  // "/.local/share". A relative XDG_DATA_HOME such as "data" is passed over just like an empty
  // one. With no usable HOME the result is empty.
  const Case cases[] = {
      {{{"LOCALAPPDATA", "/l"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
       "/l/Tessvark Unified Native"},
      {{{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
       "/x/Tessvark Unified Native"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/Tessvark Unified Native"},
      {{{"XDG_DATA_HOME", "data"}, {"HOME", "/h"}}, "/h/.local/share/Tessvark Unified Native"},
      {{{"HOME", ""}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgramDataFolder(LookupIn(c.environment)), c.expected);
  }
}

TEST(StartupOptionsTest, HostValuesProgramFolderAndEnvironment) {
  const Environment environment = {{"LOCALAPPDATA", "/data"}};
  // Only the program folder and LOCALAPPDATA are given, so every other value checked here is a
  // built-in default.
  const HostStartup startup = MakeHostStartup("/opt/tessvark", LookupIn(environment));
  EXPECT_EQ(startup.options.host, "127.0.0.1");
  EXPECT_EQ(startup.options.port, 28790);
  EXPECT_EQ(startup.options.port_attempts, 10);
  EXPECT_EQ(startup.options.ui_root, "/opt/tessvark/resources/ui");
  EXPECT_EQ(startup.options.sports_catalog_path, "/opt/tessvark/resources/sports-catalog.json");
  EXPECT_EQ(startup.options.data_dir, "/data/Tessvark Unified Native");
  EXPECT_TRUE(startup.open_browser);
  EXPECT_EQ(startup.options.max_body_bytes, 1048576u);
  EXPECT_EQ(startup.options.max_event_streams, 8);
}

TEST(StartupOptionsTest, UnknownProgramFolderAndBrowserSwitch) {
  const Environment environment = {{"TESSVARK_NO_BROWSER", ""}};
  // With no program folder, ui_root falls back to a relative path, while the catalog path and
  // data_dir stay empty.
  const HostStartup startup = MakeHostStartup("", LookupIn(environment));
  EXPECT_EQ(startup.options.ui_root, "resources/ui");
  EXPECT_EQ(startup.options.sports_catalog_path, "");
  EXPECT_EQ(startup.options.data_dir, "");
  EXPECT_FALSE(startup.open_browser) << "an empty TESSVARK_NO_BROWSER still counts as set";
}

// What standard error says when "--preferred" is given `value`, which is no port.
std::string NotAPort(const std::string& value) {
  // Every refusal message ends with kUsageLine, so each expected string in the cases below is
  // built to match that.
  return "tessvark: --preferred needs a port from 1 to 65535, not \"" + value + "\"\n" +
         kUsageLine;
}

TEST(StartupOptionsTest, CommandLines) {
  struct Case {
    std::vector<std::string> arguments;
    std::string refusal;  // empty: taken
    std::string ui_root;
    std::int32_t port;
    std::string data_dir;
    bool open_browser;
  };
  const std::string ui = "/p/resources/ui";
  const std::string data = "/l/Tessvark Unified Native";
  // A later repeat of an option overrides an earlier one. A port parses from its leading digits,
  // accepting leading spaces and a plus sign ("28800abc" gives 28800). Zero, negatives, values
  // past 65535 and values that overflow int32 are refused. The first bad value refuses the whole
  // line even when a valid one follows. Options match exactly: no change of case and no "=value"
  // form.
  const Case cases[] = {
      {{}, "", ui, 28790, data, true},
      {{"--no-browser"}, "", ui, 28790, data, false},
      {{"--ui", "/web"}, "", "/web", 28790, data, true},
      {{"--config", "/c1", "--config", "/c2"}, "", ui, 28790, "/c2", true},
      {{"--preferred", "28800abc"}, "", ui, 28800, data, true},
      {{"--preferred", " +1"}, "", ui, 1, data, true},
      {{"--preferred", "65535"}, "", ui, 65535, data, true},
      {{"--preferred", "1", "--preferred", "2"}, "", ui, 2, data, true},
      {{"--ui"}, kUsageLine, "", 0, "", true},
      {{"--preferred"}, kUsageLine, "", 0, "", true},
      {{"--config"}, kUsageLine, "", 0, "", true},
      {{"--no-browser", "--config"}, kUsageLine, "", 0, "", true},
      {{"--help"}, kUsageLine, "", 0, "", true},
      {{"--NO-BROWSER"}, kUsageLine, "", 0, "", true},
      {{"--no-browser=1"}, kUsageLine, "", 0, "", true},
      {{"extra"}, kUsageLine, "", 0, "", true},
      {{"--preferred", "abc"}, NotAPort("abc"), "", 0, "", true},
      {{"--preferred", "0"}, NotAPort("0"), "", 0, "", true},
      {{"--preferred", "+0"}, NotAPort("+0"), "", 0, "", true},
      {{"--preferred", "  -5"}, NotAPort("  -5"), "", 0, "", true},
      {{"--preferred", "-1"}, NotAPort("-1"), "", 0, "", true},
      {{"--preferred", "65536"}, NotAPort("65536"), "", 0, "", true},
      {{"--preferred", "70000"}, NotAPort("70000"), "", 0, "", true},
      {{"--preferred", "2147483648"}, NotAPort("2147483648"), "", 0, "", true},
      {{"--preferred", "0", "--preferred", "28800"}, NotAPort("0"), "", 0, "", true},
  };
  const Environment environment = {{"LOCALAPPDATA", "/l"}};
  for (const Case& c : cases) {
    // ApplyCommandLine changes `startup` in place, so each case starts from fresh defaults.
    HostStartup startup = MakeHostStartup("/p", LookupIn(environment));
    const std::string refusal = ApplyCommandLine(c.arguments, startup);
    const std::string shown = ::testing::PrintToString(c.arguments);
    ASSERT_EQ(refusal, c.refusal) << shown;
    // After a refusal none of the other fields are checked, so the zeros and empty strings in the
    // refused cases carry no meaning.
    if (!refusal.empty()) continue;
    EXPECT_EQ(startup.options.ui_root, c.ui_root) << shown;
    EXPECT_EQ(startup.options.port, c.port) << shown;
    EXPECT_EQ(startup.options.data_dir, c.data_dir) << shown;
    EXPECT_EQ(startup.open_browser, c.open_browser) << shown;
    EXPECT_EQ(startup.options.sports_catalog_path, "/p/resources/sports-catalog.json") << shown;
  }
}

// The range named is the one the server tries: ten ports, none past 65535.
TEST(StartupOptionsTest, NoFreePortNamesTheTriedRange) {
  struct Case {
    std::int32_t first;
    std::string expected;
  };
  // The range ends at the first port plus nine, capped at 65535. For example, 28790 runs to 28799,
  // while 65530 only reaches 65535 (six ports).
  const Case cases[] = {
      {28790, "no free port in 28790\u201328799 on 127.0.0.1"},
      {65526, "no free port in 65526\u201365535 on 127.0.0.1"},
      {65530, "no free port in 65530\u201365535 on 127.0.0.1"},
      {65535, "no free port in 65535\u201365535 on 127.0.0.1"},
  };
  // An empty environment is enough here, because the message depends only on the host and the
  // port.
  const Environment environment;
  for (const Case& c : cases) {
    HostStartup startup = MakeHostStartup("/p", LookupIn(environment));
    startup.options.port = c.first;
    EXPECT_EQ(NoFreePortMessage(startup.options), c.expected);
  }
}

}  // namespace
}  // namespace tessvark
