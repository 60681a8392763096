// What vMix shows while vMix misbehaves: the vMix sender, in this process, against the tests' vMix
// stand-in, through each kind of fault, with the board standing still and running. A plain
// program (not a Google Benchmark); it prints one line per scenario:
//
//   vmix_faults_bench [--fault-seconds N] [scenario ...]
//   vmix_faults_bench serve PORT answer|silent|cut|http500   (a stand-in for the real program)
//
// Scenarios: late restart edit slow http500 refuse cut silent (each with the board still and running),
// switch quit quit_hang host memory. It uses only what every version of the controller offers
// (make, configure, start, publish, status, stop), so the same program measures an older one.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json_value.h"
#include "core/state_value.h"
#include "outputs/vmix/vmix_output_controller.h"
#include "outputs/vmix/vmix_set_text.h"
#include "tests/outputs/vmix/vmix_stand_in.h"

namespace {

std::atomic<int> g_port{0};
std::atomic<long> g_connects{0};

}  // namespace

// Counts the connections the sender opens to the stand-in's port, refused ones included: a
// refused connection never reaches the stand-in.
extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static const Connect real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
  if (address != nullptr && address->sa_family == AF_INET &&
      ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port) == g_port.load()) {
    ++g_connects;
  }
  return real(fd, address, length);
}

namespace tessvark {
namespace {

using Clock = std::chrono::steady_clock;
using test::StandInBehaviour;
using test::StandInMode;
using test::VmixStandIn;

constexpr char kInput[] = "K";
const char* const kFields[] = {"Home.Text", "Guest.Text", "Clock.Text", "Period.Text", "Shot.Text"};

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

void Sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The board: its values follow its own clock, which runs or stands still; the analysis publishes
// them 13 times a second, as it does after every tick.
class Board {
 public:
  void Run(bool running) {
    std::lock_guard<std::mutex> lock(mutex_);
    frozen_at_ = Elapsed();
    since_ = Clock::now();
    running_ = running;
  }
  // Moves a still board on by `seconds` (a change of every value), as when play resumes briefly.
  void Step(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    frozen_at_ = Elapsed() + seconds;
    since_ = Clock::now();
  }

  std::map<std::string, std::string> Texts() {
    std::map<std::string, std::string> texts;
    const StateValue values = Snapshot();
    const std::pair<const char*, const char*> sources[] = {{"Home.Text", "home"}, {"Guest.Text", "guest"},
                                                           {"Clock.Text", "clock"}, {"Period.Text", "period"},
                                                           {"Shot.Text", "shot_clock"}};
    for (const auto& [field, key] : sources) {
      const StateValue* value = values.Find(key);
      texts[field] = value != nullptr ? FormatSetTextValue(*value) : std::string();
    }
    return texts;
  }

  StateValue Snapshot() {
    double t = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      t = Elapsed();
    }
    const int second = static_cast<int>(std::floor(t));
    const int clock = std::max(0, 600 - second);
    char clock_text[16];
    std::snprintf(clock_text, sizeof clock_text, "%d:%02d", clock / 60, clock % 60);
    std::vector<StateMember> members;
    members.push_back(MakeStateMember("home", StateValue::MakeInt(28 + 2 * (second / 7))));
    members.push_back(MakeStateMember("guest", StateValue::MakeInt(30 + second / 11)));
    members.push_back(MakeStateMember("period", StateValue::MakeString("2")));
    members.push_back(MakeStateMember("clock", StateValue::MakeString(clock_text)));
    members.push_back(MakeStateMember("shot_clock", StateValue::MakeInt(24 - second % 25)));
    members.push_back(MakeStateMember("sequence", StateValue::MakeInt(1 + second)));
    return StateValue::MakeObject(std::move(members));
  }

 private:
  double Elapsed() const { return running_ ? frozen_at_ + Seconds(since_) : frozen_at_; }

  std::mutex mutex_;
  bool running_ = false;
  double frozen_at_ = 0.0;
  Clock::time_point since_ = Clock::now();
};

VmixOutputConfig Config(int port) {
  VmixOutputConfig config;
  config.host = "127.0.0.1";
  config.port = port;
  VmixOutput output;
  output.id = "score";
  output.input_key = kInput;
  output.mappings = {{"home_score", "Home.Text"}, {"guest_score", "Guest.Text"}, {"clock", "Clock.Text"},
                     {"period", "Period.Text"}, {"shot_clock", "Shot.Text"}};
  config.outputs.push_back(output);
  return config;
}

// The header's words for an older status document, which gave no words of its own (the page
// made them from "connected" and "last_error").
std::string HeaderWords(const JsonValue& status) {
  const JsonValue* summary = status.Find("summary");
  if (summary != nullptr) return summary->text;
  const JsonValue* error = status.Find("last_error");
  if (error != nullptr && error->kind == JsonKind::kString) return "vMix: " + error->text;
  const JsonValue* connected = status.Find("connected");
  return connected != nullptr && connected->bool_value ? "vMix connected" : "vMix: nothing sent yet";
}

// One run: a stand-in, a controller sending five fields to it, and the analysis publishing.
class Run {
 public:
  explicit Run(bool running) {
    std::string error;
    if (!vmix_.Start(error)) {
      std::fprintf(stderr, "stand-in: %s\n", error.c_str());
      std::exit(1);
    }
    vmix_.SetInputs({{kInput, "1", "GT", "Scoreboard.gtzip",
                      {"Home.Text", "Guest.Text", "Clock.Text", "Period.Text", "Shot.Text"}}});
    g_port = vmix_.port();
    board_.Run(running);
    controller_ = MakeVmixOutputController([this] { return board_.Snapshot(); });
    controller_->ApplyConfig(Config(vmix_.port()));
    controller_->StartSender();
    publisher_ = std::thread([this] {
      while (!stop_) {
        controller_->PublishValues(board_.Snapshot());
        Sleep(0.077);
      }
    });
  }
  ~Run() {
    stop_ = true;
    publisher_.join();
    controller_.reset();
    vmix_.Stop();
  }

  bool AllTrue() {
    for (const auto& [field, text] : board_.Texts()) {
      if (vmix_.Field(kInput, field) != text) return false;
    }
    return true;
  }

  // Seconds until vMix shows every value of the board, or -1 after `limit`.
  double Converge(double limit = 60.0) {
    const auto start = Clock::now();
    while (Seconds(start) < limit) {
      if (AllTrue()) return Seconds(start);
      Sleep(0.005);
    }
    return -1.0;
  }

  JsonValue Status() { return ParseJson(controller_->StatusJson()); }

  VmixStandIn vmix_;
  Board board_;
  VmixOutputControllerPtr controller_;
  std::atomic<bool> stop_{false};
  std::thread publisher_;
};

// What was seen while a fault lasted.
struct Watch {
  std::set<std::string> headers;
  std::set<std::string> rows;  // the words of the fields' rows
  double disconnected_after = -1.0;  // when the status first said not connected
  double longest_still = 0.0;  // the clock in vMix while the board ran
  double longest_still_late = 0.0;  // the same from 10 s into the fault on
  long requests = 0;
  double seconds = 0.0;
};

// Watches vMix and the status for `seconds`, calling `at` with the seconds since the start.
Watch WatchFor(Run& run, double seconds, const std::function<void(double)>& at = {}) {
  Watch watch;
  const long connects = g_connects.load();
  const auto start = Clock::now();
  auto changed = start;
  std::optional<std::string> clock = run.vmix_.Field(kInput, "Clock.Text");
  auto sampled = start - std::chrono::seconds(1);
  while (Seconds(start) < seconds) {
    if (at) at(Seconds(start));
    const std::optional<std::string> now = run.vmix_.Field(kInput, "Clock.Text");
    if (now != clock) {
      const double still = std::chrono::duration<double>(Clock::now() - changed).count();
      watch.longest_still = std::max(watch.longest_still, still);
      if (Seconds(start) - still >= 10.0) watch.longest_still_late = std::max(watch.longest_still_late, still);
      changed = Clock::now();
      clock = now;
    }
    if (Clock::now() - sampled >= std::chrono::milliseconds(250)) {
      sampled = Clock::now();
      const JsonValue status = run.Status();
      const JsonValue& object = status.At("status");
      watch.headers.insert(HeaderWords(object));
      if (!object.At("connected").bool_value && watch.disconnected_after < 0) watch.disconnected_after = Seconds(start);
      for (const JsonValue& mapping : status.At("mapping_statuses").items) watch.rows.insert(mapping.At("last_status").text);
    }
    Sleep(0.01);
  }
  watch.longest_still = std::max(watch.longest_still, std::chrono::duration<double>(Clock::now() - changed).count());
  watch.requests = g_connects.load() - connects;
  watch.seconds = Seconds(start);
  return watch;
}

std::string Joined(const std::set<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " | ") + word;
  return text;
}

std::string SecondsText(double seconds, const char* none) {
  if (seconds < 0) return none;
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

void Report(const std::string& name, bool running, double converge, const Watch& watch) {
  std::printf("%-8s %-7s true after %5s s | req/s %5.2f | not connected after %5s s | clock still %5.2f s (from 10 s on "
              "%5.2f s) | header: %s | rows: %s\n",
              name.c_str(), running ? "running" : "still", SecondsText(converge, ">60").c_str(),
              watch.seconds > 0 ? static_cast<double>(watch.requests) / watch.seconds : 0.0,
              SecondsText(watch.disconnected_after, "never").c_str(), watch.longest_still, watch.longest_still_late,
              Joined(watch.headers).c_str(), Joined(watch.rows).c_str());
  std::fflush(stdout);
}

StandInBehaviour Mode(StandInMode mode) {
  StandInBehaviour behaviour;
  behaviour.mode = mode;
  return behaviour;
}

// A fault that lasts `seconds`: `begin` starts it, `end` ends it. With `step`, a still board moves
// on once a second into it, so that something must reach vMix when it ends.
void RunFault(const std::string& name, bool running, double seconds, const std::function<void(VmixStandIn&)>& begin,
              const std::function<void(VmixStandIn&)>& end, bool step = true) {
  Run run(running);
  if (run.Converge(20.0) < 0) std::printf("%s: vMix never showed the board before the fault\n", name.c_str());
  begin(run.vmix_);
  bool stepped = running || !step;
  const Watch watch = WatchFor(run, seconds, [&](double t) {
    if (!stepped && t >= 1.0) {
      run.board_.Step(8.0);
      stepped = true;
    }
  });
  end(run.vmix_);
  Report(name, running, run.Converge(), watch);
}

// One text carried out 3.5 s after it arrived, after the newer one that followed it; the fault
// ends as it lands.
void RunLate(bool running) {
  Run run(running);
  run.Converge(20.0);
  StandInBehaviour late;
  late.applies_to = test::StandInRequests::kSetText;
  late.carried_out_late = true;
  late.delay_ms = 3500;
  run.vmix_.PushBehaviour(late);
  if (!running) run.board_.Step(8.0);
  bool stepped = false;
  bool landed = false;
  const Watch watch = WatchFor(run, 3.5, [&](double t) {
    if (!running && !stepped && t >= 0.5) {
      run.board_.Step(8.0);
      stepped = true;
    }
  });
  // The fault ends as the late text lands.
  const auto start = Clock::now();
  while (!(landed = run.vmix_.LateTextCount() > 0) && Seconds(start) < 30.0) Sleep(0.001);
  if (!landed) std::printf("late: the late text never landed\n");
  const double converge = run.Converge();
  Report("late", running, converge, watch);
  if (std::getenv("VMIX_FAULTS_DEBUG") != nullptr) {
    for (const char* field : kFields) {
      std::string shown;
      for (const std::string& text : run.vmix_.Shown(kInput, field)) shown += " [" + text + "]";
      std::printf("  %s:%s\n", field, shown.c_str());
    }
  }
}

void RunSwitch() {
  Run run(false);
  run.Converge(20.0);
  const std::size_t mark = run.vmix_.SetTextCalls().size();
  run.controller_->RequestClear();
  Sleep(0.1);
  run.board_.Step(30.0);  // the new source's values
  const double converge = run.Converge();
  const std::vector<test::SetTextCall> calls = run.vmix_.SetTextCalls();
  std::string blanks;
  for (const char* field : kFields) {
    int count = 0;
    for (std::size_t i = mark; i < calls.size(); ++i) {
      if (calls[i].field == field && calls[i].value.empty()) ++count;
    }
    blanks += std::string(blanks.empty() ? "" : " ") + field + "=" + std::to_string(count);
  }
  std::printf("switch   blanks per field: %s  new values true after %.2f s\n", blanks.c_str(), converge);
}

void RunQuit(bool hang) {
  Run run(false);
  run.Converge(20.0);
  if (hang) run.vmix_.SetDefaultBehaviour(Mode(StandInMode::kNeverAnswer));
  if (hang) Sleep(4.0);  // requests hang at the silent vMix
  const auto start = Clock::now();
  run.controller_->StopSender();
  const double took = Seconds(start);
  int blank = 0;
  for (const char* field : kFields) blank += run.vmix_.Field(kInput, field) == std::string() ? 1 : 0;
  std::printf("%-9s stop took %.2f s, %d of 5 fields blank\n", hang ? "quit_hang" : "quit", took, blank);
}

void RunHostChange() {
  Run run(true);
  run.Converge(20.0);
  VmixStandIn other;
  std::string error;
  other.Start(error);
  other.SetInputs({{kInput, "1", "GT", "Scoreboard.gtzip",
                    {"Home.Text", "Guest.Text", "Clock.Text", "Period.Text", "Shot.Text"}}});
  run.vmix_.SetDefaultBehaviour(Mode(StandInMode::kNeverAnswer));
  Sleep(3.0);  // requests hang at the old host
  const auto start = Clock::now();
  run.controller_->ApplyConfig(Config(other.port()));
  double took = -1;
  while (Seconds(start) < 60.0) {
    bool all = true;
    for (const auto& [field, text] : run.board_.Texts()) all = all && other.Field(kInput, field) == text;
    if (all) {
      took = Seconds(start);
      break;
    }
    Sleep(0.002);
  }
  std::printf("host     new host shows every field after %.3f s\n", took);
  other.Stop();
}

std::string StatusLine(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return line.substr(std::string(key).size());
  }
  return "?";
}

void RunMemory(double seconds) {
  Run run(true);
  run.Converge(20.0);
  run.vmix_.SetDefaultBehaviour(Mode(StandInMode::kNeverAnswer));
  Sleep(5.0);
  const std::string rss = StatusLine("VmRSS:");
  const std::string threads = StatusLine("Threads:");
  const Watch watch = WatchFor(run, seconds);
  std::printf("memory   silent vMix for %.0f s, board running: RSS%s ->%s, threads%s ->%s, req/s %.2f\n", seconds,
              rss.c_str(), StatusLine("VmRSS:").c_str(), threads.c_str(), StatusLine("Threads:").c_str(),
              static_cast<double>(watch.requests) / watch.seconds);
}

}  // namespace
}  // namespace tessvark

// Serves as vMix for a program run elsewhere (the real one), answering as `mode` says: "answer",
// "silent", "cut", "http500", until killed.
int Serve(int port, const std::string& mode) {
  using namespace tessvark;
  VmixStandIn vmix("127.0.0.1", port);
  std::string error;
  if (!vmix.Start(error)) {
    std::fprintf(stderr, "stand-in: %s\n", error.c_str());
    return 1;
  }
  vmix.SetInputs({{"K1", "1", "GT", "Scoreboard.gtzip", {"Home.Text", "Guest.Text", "Clock.Text", "Period.Text"}}});
  StandInBehaviour behaviour;
  if (mode == "silent") behaviour.mode = StandInMode::kNeverAnswer;
  if (mode == "cut") behaviour.mode = StandInMode::kCloseBeforeHeaders;
  if (mode == "http500") behaviour.status = 500;
  vmix.SetDefaultBehaviour(behaviour);
  std::printf("serving on %d\n", vmix.port());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

int main(int argc, char** argv) {
  using namespace tessvark;
  if (argc == 4 && std::string(argv[1]) == "serve") return Serve(std::stoi(argv[2]), argv[3]);
  double fault_seconds = 20.0;
  std::vector<std::string> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--fault-seconds" && i + 1 < argc) {
      fault_seconds = std::stod(argv[++i]);
    } else {
      chosen.push_back(arg);
    }
  }
  const auto wanted = [&chosen](const char* name) {
    return chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end();
  };
  const auto reset = [](StandInBehaviour behaviour) {
    return [behaviour](VmixStandIn& vmix) { vmix.SetDefaultBehaviour(behaviour); };
  };
  StandInBehaviour slow;
  slow.delay_ms = 1500;
  slow.delay_max_ms = 3000;
  StandInBehaviour failure;
  failure.status = 500;
  failure.reason = "Internal Server Error";
  for (const bool running : {false, true}) {
    if (wanted("late")) RunLate(running);
    if (wanted("restart")) {
      // vMix started again during a pause of the board: its title shows "0" in every field.
      RunFault("restart", running, 5.0, [](VmixStandIn& vmix) { vmix.ClosePort(); },
               [](VmixStandIn& vmix) { vmix.OpenPort("0"); }, false);
    }
    if (wanted("edit")) {
      // An operator types over every field in vMix: the fault is over as soon as it happened.
      RunFault("edit", running, 0.0,
               [](VmixStandIn& vmix) {
                 for (const char* field : kFields) vmix.EditField(kInput, field, "typed");
               },
               [](VmixStandIn&) {}, false);
    }
    if (wanted("slow")) RunFault("slow", running, 40.0, reset(slow), reset(StandInBehaviour()));
    if (wanted("http500")) RunFault("http500", running, fault_seconds, reset(failure), reset(StandInBehaviour()));
    if (wanted("refuse")) {
      RunFault("refuse", running, fault_seconds, [](VmixStandIn& vmix) { vmix.ClosePort(); },
               [](VmixStandIn& vmix) { vmix.OpenPort(); });
    }
    if (wanted("cut")) {
      RunFault("cut", running, fault_seconds, reset(Mode(StandInMode::kCloseBeforeHeaders)), reset(StandInBehaviour()));
    }
    if (wanted("silent")) {
      RunFault("silent", running, fault_seconds, reset(Mode(StandInMode::kNeverAnswer)), reset(StandInBehaviour()));
    }
  }
  if (wanted("switch")) RunSwitch();
  if (wanted("quit")) RunQuit(false);
  if (wanted("quit_hang")) RunQuit(true);
  if (wanted("host")) RunHostChange();
  if (wanted("memory")) RunMemory(120.0);
  return 0;
}
