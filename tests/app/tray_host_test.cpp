// The desktop host with the program's own tray icon on a private session bus, clicked by the
// tests' stand-in host, on a clock of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop_host.h"
#include "app/tray_icon.h"
#include "platform/host_loop.h"
#include "platform/status_notifier_item.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "tray_stand_in.h"

namespace tessvark {
namespace {

using testing::MenuIdOf;
using testing::MenuNode;
using testing::PrivateSessionBus;
using testing::StandInHost;
using testing::StandInWatcher;
using testing::TempFolder;
using testing::WaitUntil;

using Time = std::chrono::steady_clock::time_point;

// A panel sends Activate for each click of a double click; the interface opens once.
TEST(TrayHostTest, ADoubleClickOnTheIconOpensOneTab) {
  TempFolder folder;
  PrivateSessionBus bus(folder.path());
  ASSERT_FALSE(bus.address().empty()) << bus.problem();
  StandInWatcher watcher(bus.address());
  ASSERT_TRUE(watcher.ready());

  std::atomic<int> now_ms{0};
  std::mutex mutex;
  std::vector<int> opened_at_ms;  // guarded by mutex
  const auto opened = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return opened_at_ms;
  };
  std::atomic<HostLoop*> running_loop{nullptr};
  HostActions actions;
  actions.now = [&] { return Time{} + std::chrono::milliseconds(now_ms.load()); };
  actions.open_url = [&](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    opened_at_ms.push_back(now_ms.load());
  };
  // "Check for Updates" ends the run long after the double click, so that nothing the host
  // might still have meant to open is left unopened by the quit.
  actions.check_updates = [&] {
    now_ms = 10000;
    running_loop.load()->Post(HostAction::kQuit);
  };
  actions.show_icon = [&](std::function<void(HostAction)> post, TrayReport report) {
    TrayIconSettings settings = ProgramTrayIcon();
    settings.bus_address = bus.address();
    return ShowStatusNotifierItem(std::move(settings), std::move(post), std::move(report));
  };
  HostRun run;
  run.open_browser = false;
  HostedRuntime runtime;
  runtime.port = [] { return 28790; };
  runtime.stop = [] {};
  std::thread host_thread([&] {
    BlockHostSignals();
    HostLoop loop;
    running_loop = &loop;
    RunDesktopHost(loop, run, runtime, actions);
  });

  const bool registered = watcher.WaitForRegistrations(1);
  EXPECT_TRUE(registered);
  const std::string service = registered ? watcher.Registrations()[0].service : "";
  StandInHost host(bus.address());
  EXPECT_EQ(host.Activate(service).error, "");
  EXPECT_TRUE(WaitUntil([&] { return opened().size() == 1; }));
  now_ms = 300;
  EXPECT_EQ(host.Activate(service).error, "");

  const std::optional<MenuNode> layout = host.Layout(service, "/MenuBar");
  const std::int32_t check = layout ? MenuIdOf(*layout, "Check for Updates") : -1;
  EXPECT_GT(check, 0);
  const bool clicked =
      check > 0 && host.MenuEvent(service, "/MenuBar", check, "clicked").error.empty();
  EXPECT_TRUE(clicked);
  if (!clicked) {
    // The run still has to end.
    WaitUntil([&] { return running_loop.load() != nullptr; });
    running_loop.load()->Post(HostAction::kQuit);
  }
  host_thread.join();
  EXPECT_EQ(opened(), std::vector<int>{0});
}

}  // namespace
}  // namespace tessvark
