/*
 * Checks the Linux host helpers against real kernel behaviour. It covers /proc/stat parsing and
 * the machine clocks, thread naming, the choice of the per-user folder for the instance lock and
 * record, sealed file copies, the single-instance lock, display detection and the signal-driven
 * host loop. Environment variables are injected through LookupIn over a map, not read from the
 * process. Ownership and file-type cases are planted with Plant entries, each giving a setup step
 * and the problem text expected. A setup that fails, such as handing a file to another user
 * without the right, skips that case.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser_launch.h"
#include "platform/host_loop.h"
#include "platform/process_times.h"
#include "platform/sealed_copy.h"
#include "platform/single_instance.h"
#include "platform/thread_name.h"
#include "tests/support/planted_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thread_names.h"

namespace tessvark {
namespace {

using testing::OwnThreadName;
using testing::GiveToAnotherUser;
using testing::Plant;
using testing::TempFolder;

// The lookup holds a reference to the map, and the pointers it returns point into it. The map must
// outlive every call; a temporary map passed with the call stays alive until the full expression
// ends.
EnvironmentLookup LookupIn(const std::map<std::string, std::string>& environment) {
  return [&environment](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };
}

TEST(ProcStatTest, CpuLineBecomesIdleKernelAndUserTimes) {
  // user nice system idle iowait irq softirq steal guest guest_nice, at 100 ticks per second.
  const auto times =
      ParseProcStatCpuLine("cpu  100 20 30 400 50 6 4 10 7 0\ncpu0 1 2 3 4\n", 100);
  ASSERT_TRUE(times.has_value());
  // At 100 ticks a second, one tick is 10,000,000 / 100 = 100000 units of 100 ns. Idle is idle
  // plus iowait: 400 + 50 = 450 ticks.
  EXPECT_EQ(times->idle, 450u * 100000u);
  // Kernel time is system, irq, softirq and steal plus the 450 idle ticks, 500 in all, which is
  // why a later test expects kernel to be at least idle.
  EXPECT_EQ(times->kernel, (30u + 6u + 4u + 10u + 450u) * 100000u);
  // User is user plus nice, 100 + 20; the guest field of 7 is not added.
  EXPECT_EQ(times->user, 120u * 100000u);

  const auto short_line = ParseProcStatCpuLine("cpu 1 2 3 4", 250);
  ASSERT_TRUE(short_line.has_value()) << "kernels before iowait wrote four fields";
  // At 250 ticks a second one tick is 40000 units; with no iowait field, idle is the fourth field
  // alone.
  EXPECT_EQ(short_line->idle, 4u * 40000u);

  // Refused: a per-processor line, fewer than four fields, another label, an empty text and a
  // non-number.
  for (const char* bad : {"cpu0 1 2 3 4", "cpu 1 2 3", "intr 1 2 3 4", "", "cpu x 1 2 3"}) {
    EXPECT_FALSE(ParseProcStatCpuLine(bad, 100).has_value()) << bad;
  }
  // A rate of zero gives no result.
  EXPECT_FALSE(ParseProcStatCpuLine("cpu 1 2 3 4", 0).has_value());
}

TEST(ProcStatTest, MachineTimesAndClocksAreReadable) {
  const auto system = ReadSystemTimes();
  ASSERT_TRUE(system.has_value());
  EXPECT_GE(system->kernel, system->idle);
  EXPECT_TRUE(ProcessCpuTime().has_value());
  EXPECT_GT(MonotonicTime100ns(), 0u);
  EXPECT_GT(OnlineProcessorCount(), 0u);
}

// Linux refuses a name of more than 15 bytes outright; the helper keeps its first 15 instead.
TEST(ThreadNameTest, NamesTheCallingThreadAndCutsALongNameAt15Bytes) {
  const struct {
    const char* given;
    const char* shown;
  } cases[] = {{"feeder", "feeder"},
               {"exactly-fifteen", "exactly-fifteen"},
               {"a-name-longer-than-fifteen", "a-name-longer-t"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    std::string shown;
    std::thread([&] {
      // The name is set on a fresh thread that is then joined, so the test's own thread keeps its
      // name.
      NameThisThread(c.given);
      shown = OwnThreadName();
    }).join();
    EXPECT_EQ(shown, c.shown);
  }
}

// A stand-in for /tmp, where every user may add entries and the sticky bit keeps each user's
// entries from the others, and the name of this user's private folder in it.
class InstanceFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(shared_.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask, so the sticky, world-writable mode is set by chmod
    // afterwards.
    ASSERT_EQ(chmod(shared_.c_str(), 01777), 0);
  }

  TempFolder folder_;
  const std::string shared_ = folder_.Join("shared");
  // Members are built in declaration order: `shared_` needs `folder_`, and `fallback_` needs
  // `shared_`.
  const std::string fallback_ = shared_ + "/tessvark-" + std::to_string(geteuid());
};

std::filesystem::perms PermissionsOf(const std::string& path) {
  // symlink_status reports a link's own mode, not that of its target.
  return std::filesystem::symlink_status(path).permissions() & std::filesystem::perms::mask;
}

TEST_F(InstanceFolderTest, LockAndRecordLiveInAFolderOnlyThisUserMayEnter) {
  const std::string runtime = folder_.Join("run");
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);

  InstanceFolder found =
      FindInstanceFolder(LookupIn({{"XDG_RUNTIME_DIR", runtime + "/"}}), shared_);
  // The trailing slash given in XDG_RUNTIME_DIR does not appear in the path found.
  EXPECT_EQ(found.path, runtime);
  EXPECT_EQ(found.problem, "");
  EXPECT_FALSE(std::filesystem::exists(fallback_)) << "nothing is made in the shared folder";
  EXPECT_EQ(InstanceLockPath(found.path), runtime + "/tessvark.lock");
  EXPECT_EQ(InstanceRecordPath(found.path), runtime + "/tessvark-url");

  // Without a runtime folder (unset, empty, or not an absolute path as the XDG rules want it):
  // a folder of this user's own in the shared one, made on the first start, found on the next.
  const std::map<std::string, std::string> without[] = {
      {}, {{"XDG_RUNTIME_DIR", ""}}, {{"XDG_RUNTIME_DIR", "run"}}};
  for (const auto& environment : without) {
    found = FindInstanceFolder(LookupIn(environment), shared_);
    EXPECT_EQ(found.path, fallback_);
    EXPECT_EQ(found.problem, "");
    // The first pass makes the folder; the later ones find it and must still see mode 700.
    EXPECT_EQ(PermissionsOf(fallback_), std::filesystem::perms::owner_all);
  }
}

// A runtime folder that others may reach into, or that is not this user's own folder, is passed
// over for the private one in the shared folder, and why is said.
TEST_F(InstanceFolderTest, ARuntimeFolderOthersMayUseIsPassedOver) {
  const std::string own = folder_.Join("own");
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  const std::string runtime = folder_.Join("run");
  const Plant cases[] = {
      {"a folder others may enter", [&] { return mkdir(runtime.c_str(), 0755) == 0; },
       "may be used by others (mode 755)"},
      {"a link to a private folder", [&] { return symlink(own.c_str(), runtime.c_str()) == 0; },
       "is a link"},
      {"another user's folder",
       [&] { return mkdir(runtime.c_str(), 0700) == 0 && GiveToAnotherUser(runtime); },
       "belongs to user nobody"},
      {"a file", [&] { return std::ofstream(runtime).good(); }, "is not a folder"},
  };
  for (const Plant& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all deletes a link itself, not what it points to, so `own` survives between cases.
    std::filesystem::remove_all(runtime);
    if (!c.plant()) continue;
    const InstanceFolder found =
        FindInstanceFolder(LookupIn({{"XDG_RUNTIME_DIR", runtime}}), shared_);
    EXPECT_EQ(found.path, fallback_);
    EXPECT_EQ(found.problem, "XDG_RUNTIME_DIR passed over: \"" + runtime + "\" " + c.problem);
  }
}

// Another user (or a careless chmod) may have put something by the private folder's name in the
// shared folder first: it is refused as it is, never used, repaired or followed, and no lock or
// record is left in it. A shared folder that others may rename entries in is refused too.
TEST_F(InstanceFolderTest, WhatOthersPlantedInPlaceOfThePrivateFolderIsRefused) {
  const std::string& fallback = fallback_;
  const std::string own = folder_.Join("own");
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  const Plant cases[] = {
      {"another user's open folder with a lock of theirs",
       [&] {
         const std::string lock = InstanceLockPath(fallback);
         // The folder and its lock are given away only after they are filled, since this user
         // could no longer write into them afterwards.
         return mkdir(fallback.c_str(), 0700) == 0 && chmod(fallback.c_str(), 0777) == 0 &&
                std::ofstream(lock).good() && chmod(lock.c_str(), 0666) == 0 &&
                GiveToAnotherUser(lock) && GiveToAnotherUser(fallback);
       },
       "belongs to user nobody"},
      {"another user's private folder",
       [&] { return mkdir(fallback.c_str(), 0700) == 0 && GiveToAnotherUser(fallback); },
       "belongs to user nobody"},
      {"this user's folder open to all",
       [&] { return mkdir(fallback.c_str(), 0700) == 0 && chmod(fallback.c_str(), 0777) == 0; },
       "may be used by others (mode 777)"},
      {"a link to a private folder of this user",
       [&] { return symlink(own.c_str(), fallback.c_str()) == 0; }, "is a link"},
      {"another user's file",
       [&] { return std::ofstream(fallback).good() && GiveToAnotherUser(fallback); },
       "is not a folder"},
      {"a pipe", [&] { return mkfifo(fallback.c_str(), 0666) == 0; }, "is not a folder"},
  };
  for (const Plant& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(fallback);
    if (!c.plant()) continue;
    struct stat before {};
    ASSERT_EQ(lstat(fallback.c_str(), &before), 0);
    const InstanceFolder found = FindInstanceFolder(LookupIn({}), shared_);
    EXPECT_EQ(found.path, "");
    EXPECT_EQ(found.problem, "\"" + fallback + "\" " + c.problem);
    struct stat after {};
    ASSERT_EQ(lstat(fallback.c_str(), &after), 0);
    // Mode and owner are compared from lstat before and after, which shows the thing planted was
    // neither changed nor followed.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_TRUE(std::filesystem::is_empty(own)) << "nothing was put through the link";
  }

  std::filesystem::remove_all(fallback);
  // Mode 777 drops the sticky bit, so other users could rename entries in the shared folder.
  ASSERT_EQ(chmod(shared_.c_str(), 0777), 0);
  const InstanceFolder found = FindInstanceFolder(LookupIn({}), shared_);
  EXPECT_EQ(found.path, "");
  EXPECT_EQ(found.problem, "\"" + shared_ + "\" above it may be changed by others (mode 777)");
}

// What is checked through the sealed copy stays what it was: a write through a hard link to the
// original changes only the original, and the copy refuses every writer.
TEST(SealedCopyTest, NothingChangesTheCopyOnceSealed) {
  TempFolder folder;
  const std::string original = folder.Join("installer.run");
  const std::string link = folder.Join("link.run");
  std::ofstream(original) << "#!/bin/sh\necho checked\n";
  // A hard link shares the original's file, so a write through it changes the original.
  ASSERT_EQ(::link(original.c_str(), link.c_str()), 0);
  const UniqueFd file(open(original.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  const UniqueFd copy = MakeSealedCopy(file.get(), "test-copy");
  ASSERT_TRUE(copy.valid());
  EXPECT_EQ(fcntl(copy.get(), F_GET_SEALS),
            F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  EXPECT_EQ(fcntl(copy.get(), F_GETFL) & O_ACCMODE, O_RDONLY);

  // Truncating through the link rewrites the original; the copy read through /proc must still hold
  // the old text.
  std::ofstream(link, std::ios::trunc) << "#!/bin/sh\necho rewritten through the link\n";
  const std::string through_proc = "/proc/self/fd/" + std::to_string(copy.get());
  EXPECT_EQ(testing::ReadWholeFile(through_proc), "#!/bin/sh\necho checked\n");

  // Opening the copy again for writing succeeds; only the writes themselves are refused.
  const UniqueFd writer(open(through_proc.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  EXPECT_EQ(write(writer.get(), "x", 1), -1);
  EXPECT_EQ(errno, EPERM) << "the seal refuses a write";
  // F_SEAL_SHRINK refuses the truncation.
  EXPECT_EQ(ftruncate(writer.get(), 0), -1);
  // F_SEAL_SEAL refuses any further seal change.
  EXPECT_EQ(fcntl(copy.get(), F_ADD_SEALS, 0), -1) << "the seals cannot be changed";
  EXPECT_EQ(testing::ReadWholeFile(through_proc), "#!/bin/sh\necho checked\n");
}

TEST(SingleInstanceTest, SecondHolderFindsTheLockTakenUntilTheFirstLetsGo) {
  TempFolder folder;
  const std::string path = folder.Join("tessvark.lock");
  {
    const SingleInstanceLock first(path);
    ASSERT_EQ(first.status(), InstanceLockStatus::kAcquired);
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const SingleInstanceLock second(path);
    // A second lock on the same path within one process is refused, not shared.
    EXPECT_EQ(second.status(), InstanceLockStatus::kHeldElsewhere);
  }
  const SingleInstanceLock again(path);
  // The file is left behind after the first holder goes, yet it does not block a new holder.
  EXPECT_EQ(again.status(), InstanceLockStatus::kAcquired) << "a leftover file is no lock";
}

// Only a regular file of this user's own is taken as the lock; anything else is not touched,
// and why it was not taken names it.
TEST(SingleInstanceTest, ALockFileThatIsNotThisUsersOwnIsNotTaken) {
  TempFolder folder;
  const std::string target = folder.Join("elsewhere");
  const std::string path = folder.Join("tessvark.lock");
  const Plant cases[] = {
      {"a link", [&] { return symlink(target.c_str(), path.c_str()) == 0; }, "is a link"},
      {"another user's file open to all",
       [&] {
         return std::ofstream(path).good() && chmod(path.c_str(), 0666) == 0 &&
                GiveToAnotherUser(path);
       },
       "belongs to user nobody"},
      {"a pipe", [&] { return mkfifo(path.c_str(), 0600) == 0; }, "is not a regular file"},
      {"a folder", [&] { return mkdir(path.c_str(), 0700) == 0; },
       "cannot be opened: Is a directory"},
  };
  for (const Plant& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(path);
    if (!c.plant()) continue;
    const SingleInstanceLock lock(path);
    EXPECT_EQ(lock.status(), InstanceLockStatus::kUnavailable);
    EXPECT_EQ(lock.problem(), "\"" + path + "\" " + c.problem);
    // `target` never appears, so the link was not followed and nothing was made at its far end.
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  const SingleInstanceLock nowhere("");
  EXPECT_EQ(nowhere.status(), InstanceLockStatus::kUnavailable);
}

TEST(BrowserLaunchTest, DisplayIsXOrWayland) {
  EXPECT_TRUE(HasGraphicalDisplay(LookupIn({{"DISPLAY", ":0"}})));
  EXPECT_TRUE(HasGraphicalDisplay(LookupIn({{"WAYLAND_DISPLAY", "wayland-0"}})));
  // A variable that is set but empty counts as absent.
  EXPECT_FALSE(HasGraphicalDisplay(LookupIn({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}})));
  EXPECT_FALSE(HasGraphicalDisplay(LookupIn({})));
}

class HostLoopTest : public ::testing::Test {
 protected:
  // Blocked before the loop exists and before any thread of the test starts.
  void SetUp() override { BlockHostSignals(); }
};

TEST_F(HostLoopTest, SignalsBecomeActionsAndEveryQuitSignalEndsTheLoop) {
  for (int quit_signal : {SIGINT, SIGTERM, SIGHUP}) {
    HostLoop loop;
    ASSERT_TRUE(loop.valid());
    // Sent before Run while the signal is blocked, so it stays pending and becomes the first
    // action. A kOpen then sends the signal expected to come back as kCheckUpdates.
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    std::vector<HostAction> seen;
    const int ended_by = loop.Run([&](HostAction action) {
      seen.push_back(action);
      if (action == HostAction::kOpen) kill(getpid(), SIGUSR2);
      if (action == HostAction::kCheckUpdates) kill(getpid(), quit_signal);
    });
    // Run returns the quit signal's number, and the callback does not see it: only the two actions
    // are recorded.
    EXPECT_EQ(ended_by, quit_signal);
    EXPECT_EQ(seen, (std::vector<HostAction>{HostAction::kOpen, HostAction::kCheckUpdates}));
  }
}

TEST_F(HostLoopTest, QuitPostedFromAnyThreadEndsTheLoopOnItsOwnThread) {
  HostLoop loop;
  ASSERT_TRUE(loop.valid());
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::atomic<int> opens_on_other_threads{0};
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&loop, i] {
      for (int n = 0; n < 100; ++n) loop.Post(HostAction::kOpen);
      // One poster quits after its own 100 opens; the other posters may still be posting, so fewer
      // opens than 400 may be seen.
      if (i == 3) loop.Post(HostAction::kQuit);
    });
  }
  int opens = 0;
  const int ended_by = loop.Run([&](HostAction action) {
    if (action == HostAction::kOpen) ++opens;
    if (std::this_thread::get_id() != loop_thread) ++opens_on_other_threads;
  });
  for (std::thread& poster : posters) poster.join();
  // A posted quit ends Run with 0, unlike a quit signal, which returns its number.
  EXPECT_EQ(ended_by, 0);
  // Every action runs on the thread that called Run, whichever thread posted it.
  EXPECT_EQ(opens_on_other_threads.load(), 0);
  EXPECT_LE(opens, 400) << "posts that pile up before the loop looks count once";
}

TEST_F(HostLoopTest, QuitPostedBeforeRunEndsItAtOnce) {
  HostLoop loop;
  loop.Post(HostAction::kOpen);
  loop.Post(HostAction::kQuit);
  int calls = 0;
  EXPECT_EQ(loop.Run([&](HostAction) { ++calls; }), 0);
  EXPECT_EQ(calls, 0) << "a pending quit wins over actions posted with it";
}

}  // namespace
}  // namespace tessvark
