#include "app/desktop_host.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include <unistd.h>

#include "app/paced_opener.h"
#include "app/url_file.h"
#include "core/text.h"

namespace tessvark {
namespace {

constexpr std::chrono::milliseconds kOpenSpacing{1000};

}  // namespace

int RunDesktopHost(HostLoop& loop, const HostRun& run, const HostedRuntime& runtime,
                   const HostActions& actions) {
  const std::int32_t port = runtime.port();
  const std::string url = UiUrlForPort(port);
  run.log.Append("listening=" + url);
  // A second start finds this instance through these two files: one that cannot be written is
  // said, since that start may then not find it.
  const std::pair<const char*, std::string> unwritten[] = {
      {"url_file",
       run.url_file_path.empty() ? std::string() : WriteUrlFile(run.url_file_path, url)},
      {"instance_record",
       run.instance_record_path.empty()
           ? std::string()
           : WriteInstanceRecord(
                 run.instance_record_path,
                 {url, std::to_string(static_cast<long long>(getpid())), run.data_folder})},
  };
  for (const auto& [what, problem] : unwritten) {
    if (problem.empty()) continue;
    run.log.Append(std::string(what) + "=not written: " + problem);
    std::fprintf(stderr, "Tessvark: the address could not be written: %s\n",
                 EscapeControlCharacters(problem).c_str());
  }
  std::fprintf(stderr,
               "Tessvark is running at %s (Ctrl-C or SIGTERM quits, SIGUSR1 opens the interface, "
               "SIGUSR2 checks for updates)\n",
               url.c_str());
  std::fflush(stderr);

  std::unique_ptr<HostLoopSource> icon;
  if (actions.show_icon) {
    icon = actions.show_icon([&loop](HostAction action) { loop.Post(action); },
                             [&run](const std::string& line) { run.log.Append("tray=" + line); });
  }
  if (actions.connect_updater) {
    actions.connect_updater([&loop] { loop.Post(HostAction::kQuit); });
  }
  // Every way of opening goes through one pace, so no caller can start browsers by the hundred.
  PacedOpener opener([&] { actions.open_url(url); }, kOpenSpacing,
                     actions.now ? actions.now : std::chrono::steady_clock::now);
  if (run.open_browser && port > 0) opener.Request();

  loop.Run(
      [&](HostAction action) {
        if (action == HostAction::kOpen) {
          opener.Request();
        } else if (action == HostAction::kCheckUpdates && actions.check_updates) {
          actions.check_updates();
        }
      },
      {icon.get()});

  // The icon goes first: nothing may offer the interface once its address is withdrawn.
  icon.reset();
  RemoveUrlFile(run.url_file_path);
  RemoveUrlFile(run.instance_record_path);
  runtime.stop();
  run.log.Append("stopped");
  return 0;
}

}  // namespace tessvark
