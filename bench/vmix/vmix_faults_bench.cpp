// What vMix shows while vMix misbehaves: the vMix sender, in this process, against the tests' vMix
// stand-in, through each kind of fault, with the board standing still and running. A plain
// program (not a Google Benchmark); it prints one line per scenario:
//
//   vmix_faults_bench [--fault-seconds N] [--production-seconds N] [scenario ...]
//   vmix_faults_bench serve PORT answer|silent|cut|http500|slow   (a stand-in for the real program)
//
// Scenarios, each with the board still and running: late restart edit slow http500 refuse cut
// silent (vMix fails), api500 apicut apigarbage apisilent (only its document fails; SetText
// works), refused (SetText answered 500 while the document is read). Once each: large (a
// production whose document is 1.52 MB), production (52 inputs, a 0.93 MB document), form (a
// title that shows "0:40" as ":40"), switch, quit, quit_hang, quit_slow, quit_slow_api (a quit
// while vMix answers 2-4 s late), host, memory. It uses only what every version of the
// controller offers (make, configure, start, publish, status, stop), so the same program measures
// an older one.

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include <optional>
#include <set>
#include <sstream>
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
using test::StandInInput;
using test::StandInMode;
using test::StandInRequests;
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
  // Moves the board on by `seconds` (a change of every value), as when play resumes briefly.
  void Step(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    frozen_at_ = Elapsed() + seconds;
    since_ = Clock::now();
  }

  // The text vMix should show for each source the bench maps.
  std::map<std::string, std::string> Texts() {
    std::map<std::string, std::string> texts;
    const StateValue values = Snapshot();
    for (const char* source : {"home_score", "guest_score", "clock", "period", "shot_clock"}) {
      texts[source] = FormatSetTextValue(VmixSourceValue(values, source));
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

// One field vMix should show: the reference the stand-in keeps its text under, and its source.
struct Shown {
  std::string input;
  std::string field;
  std::string source;
};

// What vMix holds and what the program maps into it.
struct Production {
  std::vector<StandInInput> inputs;
  std::vector<VmixOutput> outputs;
  std::vector<Shown> shown;
};

// One title with five fields, mapped by key.
Production Scoreboard() {
  Production production;
  production.inputs = {{kInput, "1", "GT", "Scoreboard.gtzip",
                        {"Home.Text", "Guest.Text", "Clock.Text", "Period.Text", "Shot.Text"}, {}}};
  VmixOutput output;
  output.id = "score";
  output.input_key = kInput;
  output.mappings = {{"home_score", "Home.Text"}, {"guest_score", "Guest.Text"}, {"clock", "Clock.Text"},
                     {"period", "Period.Text"}, {"shot_clock", "Shot.Text"}};
  production.outputs.push_back(output);
  for (const VmixMapping& mapping : output.mappings) production.shown.push_back({kInput, mapping.field, mapping.source});
  return production;
}

// A production of 52 inputs: the scoreboard title mapped by key, a lower third mapped by number
// and a bug mapped by title, among cameras, clips, stills and playlists whose items make the
// document about `document_bytes` long.
Production LargeProduction(std::size_t document_bytes) {
  Production production = Scoreboard();
  production.inputs.push_back({"L3", "2", "GT", "Lower Third.gtzip", {"Home.Text", "Guest.Text", "Name.Text"}, {}});
  production.inputs.push_back({"BUG", "3", "GT", "Bug.gtzip", {"Clock.Text", "Shot.Text"}, {}});
  VmixOutput lower;
  lower.id = "lower";
  lower.input_number = "2";
  lower.mappings = {{"home_score", "Home.Text"}, {"guest_score", "Guest.Text"}};
  VmixOutput bug;
  bug.id = "bug";
  bug.input_title = "Bug.gtzip";
  bug.mappings = {{"clock", "Clock.Text"}, {"shot_clock", "Shot.Text"}};
  production.outputs.push_back(lower);
  production.outputs.push_back(bug);
  production.shown.push_back({"2", "Home.Text", "home_score"});
  production.shown.push_back({"2", "Guest.Text", "guest_score"});
  production.shown.push_back({"Bug.gtzip", "Clock.Text", "clock"});
  production.shown.push_back({"Bug.gtzip", "Shot.Text", "shot_clock"});
  const char* const types[] = {"Capture", "Video", "Image", "Colour", "VideoList"};
  for (int i = 4; i <= 52; ++i) {
    char key[64];
    std::snprintf(key, sizeof key, "5f0c%04d-1b2e-4c6d-9a8b-%012d", i, i * 7919);
    const char* type = types[i % 5];
    production.inputs.push_back({key, std::to_string(i), type, std::string(type) + " " + std::to_string(i), {}, {}});
  }
  // The playlists' items, added until the document has its length.
  std::size_t size = test::MakeVmixApiDocument("27.0.0.49", "4K", "", production.inputs).size();
  for (std::size_t item = 0; size < document_bytes; ++item) {
    char path[160];
    std::snprintf(path, sizeof path,
                  "D:\\Productions\\Season 2024\\Replays and Highlights\\Matchday %02zu\\clip_%05zu_replay_angle_b.mp4",
                  item % 34 + 1, item);
    StandInInput& list = production.inputs[3 + 5 * (item % 10)];
    list.list_items.push_back(path);
    size += std::string(path).size() + 13;
  }
  return production;
}

VmixOutputConfig Config(int port, const Production& production) {
  VmixOutputConfig config;
  config.host = "127.0.0.1";
  config.port = port;
  config.outputs = production.outputs;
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

// The CPU seconds the sender's threads ("vmix") have used.
double SenderCpuSeconds() {
  double ticks = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(dir + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != "vmix") continue;
    std::ifstream stat(dir + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // A thread that ended between its name and its figures leaves nothing to read.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);
    }
  }
  closedir(tasks);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One run: a stand-in, a controller sending a production's fields to it, and the analysis
// publishing.
class Run {
 public:
  explicit Run(bool running, Production production = Scoreboard()) : production_(std::move(production)) {
    std::string error;
    if (!vmix_.Start(error)) {
      std::fprintf(stderr, "stand-in: %s\n", error.c_str());
      std::exit(1);
    }
    vmix_.SetInputs(production_.inputs);
    g_port = vmix_.port();
    board_.Run(running);
    controller_ = MakeVmixOutputController([this] { return board_.Snapshot(); });
    controller_->ApplyConfig(Config(vmix_.port(), production_));
    controller_->StartSender();
    publisher_ = std::thread([this] {
      while (!stop_) {
        controller_->PublishValues(board_.Snapshot());
        Sleep(0.077);
      }
    });
  }
  ~Run() {
    StopPublishing();
    controller_.reset();
    vmix_.Stop();
  }

  void StopPublishing() {
    stop_ = true;
    if (publisher_.joinable()) publisher_.join();
  }

  // The fields whose text in vMix is not the board's.
  std::vector<std::string> WrongFields() {
    const std::map<std::string, std::string> texts = board_.Texts();
    std::vector<std::string> wrong;
    for (const Shown& shown : production_.shown) {
      if (vmix_.Field(shown.input, shown.field) != texts.at(shown.source)) wrong.push_back(shown.input + "/" + shown.field);
    }
    return wrong;
  }

  bool AllTrue() { return WrongFields().empty(); }

  // Seconds until vMix shows every value of the board, or -1 after `limit`.
  double Converge(double limit = 60.0) {
    const auto start = Clock::now();
    while (Seconds(start) < limit) {
      if (AllTrue()) return Seconds(start);
      Sleep(0.005);
    }
    return -1.0;
  }

  // How many of the mapped fields show a value rather than a blank.
  int FieldsLeft() {
    int left = 0;
    for (const Shown& shown : production_.shown) left += vmix_.Field(shown.input, shown.field).value_or("").empty() ? 0 : 1;
    return left;
  }

  JsonValue Status() { return ParseJson(controller_->StatusJson()); }

  // The length of vMix's document while its fields are empty.
  std::size_t DocumentBytes() const {
    return test::MakeVmixApiDocument("27.0.0.49", "4K", "", production_.inputs).size();
  }

  Production production_;
  VmixStandIn vmix_;
  Board board_;
  VmixOutputControllerPtr controller_;
  std::atomic<bool> stop_{false};
  std::thread publisher_;
};

// What was seen while a fault lasted.
struct Watch {
  std::set<std::string> headers;
  int header_switches = 0;
  std::set<std::string> rows;  // the words of the fields' rows
  double disconnected_after = -1.0;  // when the status first said not connected
  double longest_still = 0.0;  // the clock in vMix while the board ran
  double longest_still_late = 0.0;  // the same from 10 s into the fault on
  double longest_stale = 0.0;  // the longest any field showed another text than the board's
  double true_share = 0.0;     // of the samples, those in which every field was true
  long requests = 0;
  long set_texts = 0;
  long reads = 0;
  double cpu = 0.0;
  double seconds = 0.0;
};

// Watches vMix and the status for `seconds`, calling `at` with the seconds since the start.
Watch WatchFor(Run& run, double seconds, const std::function<void(double)>& at = {}) {
  Watch watch;
  const long connects = g_connects.load();
  const long set_texts = static_cast<long>(run.vmix_.SetTextRequestCount());
  const long requests = static_cast<long>(run.vmix_.RequestCount());
  const double cpu = SenderCpuSeconds();
  const auto start = Clock::now();
  auto changed = start;
  std::optional<std::string> clock = run.vmix_.Field(kInput, "Clock.Text");
  std::map<std::string, Clock::time_point> wrong_since;
  long samples = 0, true_samples = 0;
  std::string header;
  auto sampled = start - std::chrono::seconds(1);
  while (Seconds(start) < seconds) {
    if (at) at(Seconds(start));
    const auto now_time = Clock::now();
    const std::optional<std::string> now = run.vmix_.Field(kInput, "Clock.Text");
    if (now != clock) {
      const double still = std::chrono::duration<double>(now_time - changed).count();
      watch.longest_still = std::max(watch.longest_still, still);
      if (Seconds(start) - still >= 10.0) watch.longest_still_late = std::max(watch.longest_still_late, still);
      changed = now_time;
      clock = now;
    }
    const std::vector<std::string> wrong = run.WrongFields();
    ++samples;
    if (wrong.empty()) ++true_samples;
    for (auto it = wrong_since.begin(); it != wrong_since.end();) {
      if (std::find(wrong.begin(), wrong.end(), it->first) == wrong.end()) {
        it = wrong_since.erase(it);
      } else {
        ++it;
      }
    }
    for (const std::string& field : wrong) {
      const auto since = wrong_since.emplace(field, now_time).first->second;
      watch.longest_stale = std::max(watch.longest_stale, std::chrono::duration<double>(now_time - since).count());
    }
    if (now_time - sampled >= std::chrono::milliseconds(250)) {
      sampled = now_time;
      const JsonValue status = run.Status();
      const JsonValue& object = status.At("status");
      const std::string words = HeaderWords(object);
      if (!header.empty() && words != header) ++watch.header_switches;
      header = words;
      watch.headers.insert(words);
      if (!object.At("connected").bool_value && watch.disconnected_after < 0) watch.disconnected_after = Seconds(start);
      for (const JsonValue& mapping : status.At("mapping_statuses").items) watch.rows.insert(mapping.At("last_status").text);
    }
    Sleep(0.01);
  }
  watch.longest_still = std::max(watch.longest_still, std::chrono::duration<double>(Clock::now() - changed).count());
  watch.requests = g_connects.load() - connects;
  watch.set_texts = static_cast<long>(run.vmix_.SetTextRequestCount()) - set_texts;
  watch.reads = static_cast<long>(run.vmix_.RequestCount()) - requests - watch.set_texts;
  watch.true_share = samples > 0 ? static_cast<double>(true_samples) / static_cast<double>(samples) : 0.0;
  watch.cpu = SenderCpuSeconds() - cpu;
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
  const double seconds = watch.seconds > 0 ? watch.seconds : 1.0;
  std::printf("%-10s %-7s true after %5s s | req/s %5.2f (SetText/s %5.2f, reads/s %4.2f) | true %5.1f %% | "
              "longest stale %5.2f s | not connected after %5s s | clock still %5.2f s (from 10 s on %5.2f s) | "
              "header (%d switches): %s | rows: %s\n",
              name.c_str(), running ? "running" : "still", SecondsText(converge, ">60").c_str(),
              static_cast<double>(watch.requests) / seconds, static_cast<double>(watch.set_texts) / seconds,
              static_cast<double>(watch.reads) / seconds, 100.0 * watch.true_share, watch.longest_stale,
              SecondsText(watch.disconnected_after, "never").c_str(), watch.longest_still, watch.longest_still_late,
              watch.header_switches, Joined(watch.headers).c_str(), Joined(watch.rows).c_str());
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
              const std::function<void(VmixStandIn&)>& end, bool step = true, Production production = Scoreboard()) {
  Run run(running, std::move(production));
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
  late.applies_to = StandInRequests::kSetText;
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

std::string StatusLine(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return line.substr(std::string(key).size());
  }
  return "?";
}

// A production whose document the sender may be unable to read, from the start: what reaches vMix
// while the board runs.
void RunLarge(const std::string& name, std::size_t document_bytes, double seconds) {
  Run run(true, LargeProduction(document_bytes));
  const std::size_t size = run.DocumentBytes();
  const Watch watch = WatchFor(run, seconds);
  std::printf("%-10s a document of %.2f MB, %zu fields mapped, %.0f s: SetText/s %.2f, reads/s %.2f (%.1f MB/s), true "
              "%.1f %%, longest stale %.2f s, sender CPU %.1f %% of one core | header (%d switches): %s | rows: %s\n",
              name.c_str(), static_cast<double>(size) / 1e6, run.production_.shown.size(), watch.seconds,
              static_cast<double>(watch.set_texts) / watch.seconds, static_cast<double>(watch.reads) / watch.seconds,
              static_cast<double>(watch.reads) * static_cast<double>(size) / 1e6 / watch.seconds,
              100.0 * watch.true_share, watch.longest_stale, 100.0 * watch.cpu / watch.seconds, watch.header_switches,
              Joined(watch.headers).c_str(), Joined(watch.rows).c_str());
  std::fflush(stdout);
}

// vMix refuses every SetText (500) while its document is read: what the sender asks of it.
void RunRefused(double seconds) {
  Run run(true, LargeProduction(930000));
  const std::size_t size = run.DocumentBytes();
  run.Converge(20.0);
  StandInBehaviour refusal;
  refusal.status = 500;
  refusal.reason = "Internal Server Error";
  run.vmix_.SetDefaultBehaviour(refusal, StandInRequests::kSetText);
  const Watch watch = WatchFor(run, seconds);
  run.vmix_.SetDefaultBehaviour(StandInBehaviour(), StandInRequests::kSetText);
  const double converge = run.Converge();
  std::printf("refused    SetText answered 500 for %.0f s, a %.2f MB document: SetText/s %.2f, reads/s %.2f (%.1f MB in "
              "all), true after %s s | header (%d switches): %s | rows: %s\n",
              watch.seconds, static_cast<double>(size) / 1e6, static_cast<double>(watch.set_texts) / watch.seconds,
              static_cast<double>(watch.reads) / watch.seconds, static_cast<double>(watch.reads * size) / 1e6,
              SecondsText(converge, ">60").c_str(), watch.header_switches, Joined(watch.headers).c_str(),
              Joined(watch.rows).c_str());
  std::fflush(stdout);
}

// A title that shows a clock under a minute without its leading "0" ("0:40" as ":40"), while the
// board stands still at 0:40.
void RunForm(double seconds) {
  Run run(false);
  run.vmix_.SetTextForm([](const std::string& field, const std::string& text) {
    return field == "Clock.Text" && text.rfind("0:", 0) == 0 ? text.substr(1) : text;
  });
  run.board_.Step(560.0);
  Sleep(2.0);
  const std::size_t before = run.vmix_.SetTextCalls().size();
  const Watch watch = WatchFor(run, seconds);
  int clock_writes = 0;
  const std::vector<test::SetTextCall> calls = run.vmix_.SetTextCalls();
  for (std::size_t i = before; i < calls.size(); ++i) clock_writes += calls[i].field == "Clock.Text" ? 1 : 0;
  const JsonValue status = run.Status();
  std::string row;
  for (const JsonValue& mapping : status.At("mapping_statuses").items) {
    if (mapping.At("field").text != "Clock.Text") continue;
    row = mapping.At("last_status").text;
    const JsonValue* shown = mapping.Find("shown_value");
    if (shown != nullptr && shown->kind == JsonKind::kString) row += ", vMix shows \"" + shown->text + "\"";
  }
  std::printf("form       vMix shows \"%s\" for 0:40: %d writes of Clock.Text in %.0f s after the first 2 s | row: %s | "
              "header: %s\n",
              run.vmix_.Field(kInput, "Clock.Text").value_or("").c_str(), clock_writes, watch.seconds, row.c_str(),
              Joined(watch.headers).c_str());
  std::fflush(stdout);
}

// A long run of a large production while the board runs: how true vMix is and what it costs.
void RunProduction(double seconds) {
  Run run(true, LargeProduction(930000));
  const std::size_t size = run.DocumentBytes();
  run.Converge(20.0);
  Sleep(5.0);
  const std::string rss = StatusLine("VmRSS:");
  const std::string threads = StatusLine("Threads:");
  const Watch watch = WatchFor(run, seconds);
  std::printf("production %zu fields of 52 inputs, a %.2f MB document, %.0f s: true %.1f %%, longest stale %.2f s, "
              "SetText/s %.2f, reads/s %.2f, sender CPU %.1f %% of one core, RSS%s ->%s, threads%s ->%s | header: %s\n",
              run.production_.shown.size(), static_cast<double>(size) / 1e6, watch.seconds, 100.0 * watch.true_share,
              watch.longest_stale, static_cast<double>(watch.set_texts) / watch.seconds,
              static_cast<double>(watch.reads) / watch.seconds, 100.0 * watch.cpu / watch.seconds, rss.c_str(),
              StatusLine("VmRSS:").c_str(), threads.c_str(), StatusLine("Threads:").c_str(),
              Joined(watch.headers).c_str());
  std::fflush(stdout);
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

// Quits while vMix answers each request 2-4 s late but carries it out as it arrives (with
// `api_too`, its document as well), the board running: what vMix shows after each.
void RunQuitSlow(bool api_too, int quits) {
  std::string left;
  int all_blank = 0;
  double longest = 0;
  for (int quit = 0; quit < quits; ++quit) {
    Run run(true);
    run.Converge(20.0);
    StandInBehaviour slow;
    slow.delay_ms = 2000;
    slow.delay_max_ms = 4000;
    run.vmix_.SetDefaultBehaviour(slow, api_too ? StandInRequests::kAny : StandInRequests::kSetText);
    Sleep(6.0 + quit);  // requests in flight at the slow vMix, the clock still sent
    run.StopPublishing();
    const auto start = Clock::now();
    run.controller_->StopSender();
    longest = std::max(longest, Seconds(start));
    // What was sent before the stop returned is carried out as it arrives.
    Sleep(0.5);
    std::string values;
    for (const Shown& shown : run.production_.shown) {
      const std::string text = run.vmix_.Field(shown.input, shown.field).value_or("");
      if (!text.empty()) values += (values.empty() ? "" : " ") + text;
    }
    if (values.empty()) ++all_blank;
    left += " [" + values + "]";
  }
  std::printf("%-13s %d of %d quits left every field blank, stop took at most %.2f s, fields left:%s\n",
              api_too ? "quit_slow_api" : "quit_slow", all_blank, quits, longest, left.c_str());
  std::fflush(stdout);
}

void RunHostChange() {
  Run run(true);
  run.Converge(20.0);
  VmixStandIn other;
  std::string error;
  other.Start(error);
  other.SetInputs(Scoreboard().inputs);
  run.vmix_.SetDefaultBehaviour(Mode(StandInMode::kNeverAnswer));
  Sleep(3.0);  // requests hang at the old host
  const auto start = Clock::now();
  run.controller_->ApplyConfig(Config(other.port(), Scoreboard()));
  double took = -1;
  while (Seconds(start) < 60.0) {
    bool all = true;
    const std::map<std::string, std::string> texts = run.board_.Texts();
    for (const Shown& shown : Scoreboard().shown) all = all && other.Field(shown.input, shown.field) == texts.at(shown.source);
    if (all) {
      took = Seconds(start);
      break;
    }
    Sleep(0.002);
  }
  std::printf("host     new host shows every field after %.3f s\n", took);
  other.Stop();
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
// "silent", "cut", "http500", or "slow" (each answer 2-4 s late, each text carried out as it
// arrives), until killed; it prints the texts of the title's fields whenever they change.
int Serve(int port, const std::string& mode) {
  using namespace tessvark;
  VmixStandIn vmix("127.0.0.1", port);
  std::string error;
  if (!vmix.Start(error)) {
    std::fprintf(stderr, "stand-in: %s\n", error.c_str());
    return 1;
  }
  vmix.SetInputs({{"K1", "1", "GT", "Scoreboard.gtzip", {"Home.Text", "Guest.Text", "Clock.Text", "Period.Text"}, {}}});
  StandInBehaviour behaviour;
  if (mode == "silent") behaviour.mode = StandInMode::kNeverAnswer;
  if (mode == "cut") behaviour.mode = StandInMode::kCloseBeforeHeaders;
  if (mode == "http500") behaviour.status = 500;
  if (mode == "slow") {
    behaviour.delay_ms = 2000;
    behaviour.delay_max_ms = 4000;
  }
  vmix.SetDefaultBehaviour(behaviour);
  std::printf("serving on %d\n", vmix.port());
  std::fflush(stdout);
  std::string shown;
  for (;;) {
    std::string now = "fields:";
    for (const char* field : {"Home.Text", "Guest.Text", "Clock.Text", "Period.Text"}) {
      now += std::string(" ") + field + "=\"" + vmix.Field("K1", field).value_or("") + "\"";
    }
    if (now != shown) {
      shown = now;
      std::printf("%s\n", shown.c_str());
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int main(int argc, char** argv) {
  using namespace tessvark;
  if (argc == 4 && std::string(argv[1]) == "serve") return Serve(std::stoi(argv[2]), argv[3]);
  double fault_seconds = 20.0;
  double production_seconds = 120.0;
  std::vector<std::string> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--fault-seconds" && i + 1 < argc) {
      fault_seconds = std::stod(argv[++i]);
    } else if (arg == "--production-seconds" && i + 1 < argc) {
      production_seconds = std::stod(argv[++i]);
    } else {
      chosen.push_back(arg);
    }
  }
  const auto wanted = [&chosen](const char* name) {
    return chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end();
  };
  const auto reset = [](StandInBehaviour behaviour, StandInRequests requests = StandInRequests::kAny) {
    return [behaviour, requests](VmixStandIn& vmix) { vmix.SetDefaultBehaviour(behaviour, requests); };
  };
  StandInBehaviour slow;
  slow.delay_ms = 1500;
  slow.delay_max_ms = 3000;
  StandInBehaviour failure;
  failure.status = 500;
  failure.reason = "Internal Server Error";
  StandInBehaviour garbage;
  garbage.body = "<vmix><version>27</version><inputs><input key=\"K\"";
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
    // Only vMix's document fails; every SetText is taken.
    const struct {
      const char* name;
      StandInBehaviour behaviour;
    } document_faults[] = {{"api500", failure},
                           {"apicut", Mode(StandInMode::kCloseBeforeHeaders)},
                           {"apigarbage", garbage},
                           {"apisilent", Mode(StandInMode::kNeverAnswer)}};
    for (const auto& fault : document_faults) {
      if (!wanted(fault.name)) continue;
      RunFault(fault.name, running, 40.0, reset(fault.behaviour, StandInRequests::kOther),
               reset(StandInBehaviour(), StandInRequests::kOther));
    }
  }
  if (wanted("large")) RunLarge("large", 1520000, 40.0);
  if (wanted("refused")) RunRefused(30.0);
  if (wanted("form")) RunForm(30.0);
  if (wanted("production")) RunProduction(production_seconds);
  if (wanted("switch")) RunSwitch();
  if (wanted("quit")) RunQuit(false);
  if (wanted("quit_hang")) RunQuit(true);
  if (wanted("quit_slow")) RunQuitSlow(false, 4);
  if (wanted("quit_slow_api")) RunQuitSlow(true, 3);
  if (wanted("host")) RunHostChange();
  if (wanted("memory")) RunMemory(120.0);
  return 0;
}
