/*
 * Builds the host's startup settings from fixed defaults and the environment, then lets the
 * command line override them in place. MakeHostStartup runs first so that ApplyCommandLine's
 * values replace its defaults; refusals come back as text rather than ending the process.
 */
#include "app/startup_options.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tessvark {
namespace {

constexpr std::int32_t kLastPort = 65535;

}  // namespace

HostStartup MakeHostStartup(const std::string& program_folder, const EnvironmentLookup& lookup) {
  HostStartup startup;
  NativeSessionOptions& options = startup.options;
  options.host = "127.0.0.1";
  options.port = 28790;
  options.port_attempts = 10;
  if (program_folder.empty()) {
    options.ui_root = "resources/ui";
  } else {
    options.ui_root = program_folder + "/resources/ui";
    options.sports_catalog_path = program_folder + "/resources/sports-catalog.json";
  }
  options.data_dir = ProgramDataFolder(lookup);
  startup.open_browser = lookup("TESSVARK_NO_BROWSER") == nullptr;
  return startup;
}

bool ParseLeadingInteger(const std::string& text, std::int32_t& value) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  const std::size_t digits = at;
  std::int64_t magnitude = 0;
  // One past INT32_MAX, so "-2147483648" reaches 2147483648 and is still taken; checking each
  // digit keeps the magnitude within int64 however many digits follow.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > kLimit) return false;
    ++at;
  }
  if (at == digits) return false;
  const std::int64_t signed_value = negative ? -magnitude : magnitude;
  // Only the positive side can pass int32 here: "2147483648" is refused; on any refusal `value` is
  // left untouched.
  if (signed_value > std::numeric_limits<std::int32_t>::max()) return false;
  value = static_cast<std::int32_t>(signed_value);
  return true;
}

std::string ApplyCommandLine(const std::vector<std::string>& arguments, HostStartup& startup) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--no-browser") {
      startup.open_browser = false;
      continue;
    }
    const bool takes_value =
        argument == "--ui" || argument == "--preferred" || argument == "--config";
    // An unknown argument, or a value-taking option given last, refuses the whole command line.
    if (!takes_value || i + 1 >= arguments.size()) return kUsageLine;
    const std::string& value = arguments[++i];
    // For "--preferred", "8080x" is taken as 8080; a refused value may already sit in the port,
    // but the caller then gets refusal text.
    if (argument == "--ui") {
      startup.options.ui_root = value;
    } else if (argument == "--config") {
      startup.options.data_dir = value;
    } else if (!ParseLeadingInteger(value, startup.options.port) || startup.options.port < 1 ||
               startup.options.port > kLastPort) {
      // Said before the server would find "no free port" in a range that holds no port at all.
      return "tessvark: --preferred needs a port from 1 to 65535, not \"" + value + "\"\n" +
             kUsageLine;
    }
  }
  return std::string();
}

std::string NoFreePortMessage(const NativeSessionOptions& options) {
  // Port 28790 with 10 attempts gives 28790–28799; port 65530 gives 65530–65535; attempts below
  // one count as one.
  const std::int64_t last = std::min<std::int64_t>(
      std::int64_t{options.port} + std::max(options.port_attempts, 1) - 1, kLastPort);
  return "no free port in " + std::to_string(options.port) + "\u2013" + std::to_string(last) +
         " on " + options.host;
}

}  // namespace tessvark
