/*
 * Helpers that give each test its own D-Bus session and play the other side of a tray icon.
 * PrivateSessionBus starts a dbus-daemon on a socket inside the test's folder and reads back its
 * address; the other helpers connect to that address. StandInWatcher owns the watcher name,
 * records every item registration and serves its connection on one thread, to which other threads
 * hand work through an eventfd. BusMonitor turns a connection into a monitor and records the
 * header of each message it sees. StandInHost makes blocking calls to an item's StatusNotifierItem
 * and dbusmenu objects and turns the replies into plain values or text.
 */
#include "tray_stand_in.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <iterator>

#include "tests/support/wait_until.h"

// The process environment, copied into the watcher's environment and handed to dbus-daemon as it
// is.
extern char** environ;

namespace tessvark::testing {
namespace {

// The names and paths used by the watcher, the item's object and the item's menu object.
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";

// Clamps at zero once the deadline has passed, because poll treats a negative timeout as waiting
// forever; a deadline 30 ms ago gives 0, not -30.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// How long poll may sleep for the connection's own deadline; -1 when it has none.
int BusTimeoutMs(sd_bus* bus) {
  // sd_bus_get_timeout gives an absolute CLOCK_MONOTONIC time in microseconds, and UINT64_MAX when
  // nothing is pending.
  std::uint64_t until = 0;
  if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t now_us = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                               static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  if (until <= now_us) return 0;
  // Rounds up so poll does not wake just short of the deadline: 1500 us left becomes (1500 + 999)
  // / 1000 = 2 ms.
  return static_cast<int>(std::min<std::uint64_t>((until - now_us + 999) / 1000, INT_MAX));
}

// A client connection whose blocking calls give up after kPatience; nullptr when any step fails.
sd_bus* Connect(const std::string& address) {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
  // Marks it as a bus client, so starting it registers with the daemon and gives it a unique name.
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) {
    r = sd_bus_set_method_call_timeout(
        bus, std::chrono::duration_cast<std::chrono::microseconds>(kPatience).count());
  }
  if (r >= 0) r = sd_bus_start(bus);
  // sd_bus_unref returns nullptr, so a failed setup frees the object and yields nullptr in one
  // step.
  if (r < 0) return sd_bus_unref(bus);
  return bus;
}

// String values are rendered in quotes, so MenuIdOf quotes a label before comparing it with a
// rendered property.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The variant at the read position as text; the read position moves past it.
std::string RenderVariant(sd_bus_message* message) {
  char type = 0;
  const char* contents = nullptr;
  // Returns "<?>" without moving when the next value is not a variant.
  if (sd_bus_message_peek_type(message, &type, &contents) <= 0 || type != 'v') return "<?>";
  const std::string signature = contents;
  if (sd_bus_message_enter_container(message, 'v', contents) < 0) return "<?>";
  std::string text = "<" + signature + ">";
  // Only strings, booleans and 32-bit integers are shown by value; any other type shows as its
  // signature, so an "a{sv}" variant renders as "<a{sv}>".
  if (signature == "s") {
    const char* value = nullptr;
    if (sd_bus_message_read(message, "s", &value) > 0) text = Quoted(value);
  } else if (signature == "b") {
    int value = 0;
    if (sd_bus_message_read(message, "b", &value) > 0) text = value ? "true" : "false";
  } else if (signature == "i") {
    std::int32_t value = 0;
    if (sd_bus_message_read(message, "i", &value) > 0) text = std::to_string(value);
  } else {
    // The skip still moves the read position past the contents, so the exit below and later reads
    // stay in step.
    sd_bus_message_skip(message, signature.c_str());
  }
  sd_bus_message_exit_container(message);
  return text;
}

// An "a{sv}" of menu item properties.
bool ReadMenuProperties(sd_bus_message* message, std::map<std::string, std::string>& out) {
  // Each dict entry is stored under its name, so a name sent twice keeps its last value.
  if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return false;
  int r = 0;
  while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(message, "s", &name) <= 0) return false;
    out[name] = RenderVariant(message);
    if (sd_bus_message_exit_container(message) < 0) return false;
  }
  // r is 0 only when the loop stopped at the end of the array; a negative r means the read failed
  // partway.
  return r == 0 && sd_bus_message_exit_container(message) >= 0;
}

// One "(ia{sv}av)" layout node with its children.
bool ReadMenuNode(sd_bus_message* message, MenuNode& node) {
  // A return of 0 means there was no struct left to enter, which also counts as failure here.
  if (sd_bus_message_enter_container(message, 'r', "ia{sv}av") <= 0) return false;
  if (sd_bus_message_read(message, "i", &node.id) <= 0) return false;
  if (!ReadMenuProperties(message, node.properties)) return false;
  if (sd_bus_message_enter_container(message, 'a', "v") < 0) return false;
  int r = 0;
  while ((r = sd_bus_message_enter_container(message, 'v', "(ia{sv}av)")) > 0) {
    node.children.emplace_back();
    if (!ReadMenuNode(message, node.children.back())) return false;
    if (sd_bus_message_exit_container(message) < 0) return false;
  }
  // The first exit leaves the children array and the second leaves the node's own struct.
  return r == 0 && sd_bus_message_exit_container(message) >= 0 &&
         sd_bus_message_exit_container(message) >= 0;
}

// Reads an a(iiay) array at the read position; an empty array gives an empty vector, and any read
// error gives nullopt.
std::optional<std::vector<HostPixmap>> ReadPixmaps(sd_bus_message* message) {
  std::vector<HostPixmap> pixmaps;
  if (sd_bus_message_enter_container(message, 'a', "(iiay)") < 0) return std::nullopt;
  int r = 0;
  while ((r = sd_bus_message_enter_container(message, 'r', "iiay")) > 0) {
    HostPixmap pixmap;
    const void* data = nullptr;
    std::size_t size = 0;
    if (sd_bus_message_read(message, "ii", &pixmap.width, &pixmap.height) <= 0 ||
        sd_bus_message_read_array(message, 'y', &data, &size) < 0 ||
        sd_bus_message_exit_container(message) < 0) {
      return std::nullopt;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // read_array points into the message's own buffer, so the bytes are copied before the caller
    // drops the reply.
    pixmap.argb.assign(bytes, bytes + size);
    pixmaps.push_back(std::move(pixmap));
  }
  if (r < 0 || sd_bus_message_exit_container(message) < 0) return std::nullopt;
  return pixmaps;
}

// size counts bytes, so 8 bytes holding 3 and 5 give "3,5", and no bytes give "".
std::string JoinIds(const void* data, std::size_t size) {
  const auto* ids = static_cast<const std::int32_t*>(data);
  std::string text;
  for (std::size_t i = 0; i < size / sizeof(std::int32_t); ++i) {
    text += (i == 0 ? "" : ",") + std::to_string(ids[i]);
  }
  return text;
}

int AppendIds(sd_bus_message* message, const std::vector<std::int32_t>& ids) {
  // The length passed is in bytes, not in elements.
  return sd_bus_message_append_array(message, 'i', ids.data(), ids.size() * sizeof(std::int32_t));
}

// The first negative r skips every later step and is what the caller gets back.
int AppendStrings(sd_bus_message* message, const std::vector<std::string>& texts) {
  int r = sd_bus_message_open_container(message, 'a', "s");
  for (const std::string& text : texts) {
    if (r >= 0) r = sd_bus_message_append(message, "s", text.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(message);
  return r;
}

}  // namespace

// --- PrivateSessionBus ---

DebianWatcher::DebianWatcher(const std::string& bus_address, const std::string& log_path) {
  // Every DBUS_SESSION_BUS_ADDRESS entry is dropped and the private bus's address added, so the
  // spawned watcher connects to the test's bus.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) environment.push_back(*entry);
  }
  environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address);
  std::vector<char*> envp;
  // envp points into the strings of environment, which has to stay alive until posix_spawnp
  // returns.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = "status-notifier-watcher";
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads /dev/null, and stdout is appended to the log with stderr duplicated onto it, so
  // both streams end up in that file.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // pid_ -1 marks a watcher that never started, which Stop then ignores.
  if (posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

void DebianWatcher::Stop() {
  // Sends SIGTERM and waits for the child so it is reaped; resetting pid_ makes a second Stop do
  // nothing.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Writes a config in which the daemon listens on a socket inside the folder and lets any
// connection own any name, send to any destination and eavesdrop.
PrivateSessionBus::PrivateSessionBus(const std::string& folder) {
  const std::string config = folder + "/session-bus.conf";
  std::ofstream(config)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" << folder << "/session-bus</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
  const std::string log = folder + "/session-bus.log";

  int address_pipe[2];
  // O_CLOEXEC keeps both ends out of the child; the dup2 below still gives it the write end as its
  // stdout.
  if (pipe2(address_pipe, O_CLOEXEC) != 0) {
    problem_ = "no pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // With --print-address=1 the daemon writes its address to fd 1, which is this pipe.
  posix_spawn_file_actions_adddup2(&actions, address_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> arguments = {"dbus-daemon", "--config-file=" + config, "--nofork",
                                        "--nopidfile", "--print-address=1"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // On a failed spawn pid_ is -1 and the read loop below never runs, so problem_ carries the log's
  // text.
  if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end means read returns 0 if the daemon exits without printing,
  // instead of waiting out the deadline.
  close(address_pipe[1]);

  // The daemon prints its address once it listens.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Reads until a newline arrives, the deadline passes, the pipe reaches end of file or a read
  // fails.
  while (pid_ > 0 && line.find('\n') == std::string::npos) {
    pollfd readable = {address_pipe[0], POLLIN, 0};
    if (poll(&readable, 1, MillisecondsLeft(deadline)) <= 0) break;
    char buffer[256];
    const ssize_t got = read(address_pipe[0], buffer, sizeof(buffer));
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  close(address_pipe[0]);
  // The address is the first line; without one, problem_ holds what the daemon wrote to its log.
  if (const std::size_t end = line.find('\n'); end != std::string::npos) {
    address_ = line.substr(0, end);
  } else {
    problem_ = "dbus-daemon printed no address: " + std::string(std::istreambuf_iterator<char>(
                                                        std::ifstream(log).rdbuf()),
                                                    std::istreambuf_iterator<char>());
  }
}

// The daemon is stopped and reaped when the bus object goes out of scope.
PrivateSessionBus::~PrivateSessionBus() { Stop(); }

void PrivateSessionBus::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// --- StandInWatcher ---

StandInWatcher::StandInWatcher(const std::string& bus_address, std::string refusal,
                               RegistrationHook on_registration)
    : refusal_(std::move(refusal)), on_registration_(std::move(on_registration)) {
  // The single method RegisterStatusNotifierItem goes to OnRegister with this object as its
  // userdata.
  static const sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", OnRegister,
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  sd_bus* bus = Connect(bus_address);
  // On any failure bus_ stays null and no thread starts, so RunOnThread returns false from then
  // on.
  if (bus == nullptr) return;
  if (sd_bus_add_object_vtable(bus, nullptr, "/StatusNotifierWatcher", kWatcherName, kVtable,
                               this) < 0 ||
      sd_bus_request_name(bus, kWatcherName, 0) < 0) {
    sd_bus_flush_close_unref(bus);
    return;
  }
  bus_ = bus;
  // stop_fd_ ends the serving thread and task_fd_ wakes it for a queued task; only the task
  // eventfd is non-blocking.
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  task_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The thread starts only once bus_ and both eventfds exist, because Serve reads them without a
  // lock.
  thread_ = std::thread([this] { Serve(); });
}

// Signals the stop eventfd and joins before closing anything, since Serve uses the fds and the
// connection until it returns.
StandInWatcher::~StandInWatcher() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof(one));
    thread_.join();
  }
  if (stop_fd_ >= 0) close(stop_fd_);
  if (task_fd_ >= 0) close(task_fd_);
  sd_bus_flush_close_unref(bus_);
}

// Owns the connection: it handles everything pending, then sleeps in poll until the bus, a stop or
// a task needs it.
void StandInWatcher::Serve() {
  for (;;) {
    int r = 0;
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    // An error from sd_bus_process ends the thread, after which RunOnThread waits out its patience
    // and returns false.
    if (r < 0) return;  // the bus went away
    // The bus fd is watched for the events sd-bus asks for, alongside both eventfds, with the
    // connection's own timeout.
    pollfd fds[3] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                     {stop_fd_, POLLIN, 0},
                     {task_fd_, POLLIN, 0}};
    poll(fds, 3, BusTimeoutMs(bus_));
    // A stop is checked before a task, so a stop and a task arriving together end the thread
    // without running the task.
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[2].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!read(task_fd_, &count, sizeof(count));
      std::function<bool(sd_bus*)> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        task = std::move(task_);
        task_ = nullptr;
      }
      // The task runs with the lock released, because its bus processing can reach OnRegister,
      // which takes the same mutex.
      if (task) {
        const bool result = task(bus_);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          task_result_ = result;
        }
        // changed_ serves both task results and registrations, and each waiter checks its own
        // condition.
        changed_.notify_all();
      }
    }
  }
}

// Runs the task on the serving thread, the only thread that touches the connection after
// construction, and blocks for its result.
bool StandInWatcher::RunOnThread(std::function<bool(sd_bus*)> task) {
  if (!thread_.joinable()) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  task_ = std::move(task);
  task_result_.reset();
  const std::uint64_t one = 1;
  (void)!write(task_fd_, &one, sizeof(one));
  // wait_for releases the lock while waiting, which lets Serve take the task; false if no result
  // comes within kPatience.
  if (!changed_.wait_for(lock, kPatience, [&] { return task_result_.has_value(); })) return false;
  return *task_result_;
}

namespace {

// Messages of one connection to another arrive in the order they were sent, so what the item
// sent before its answer waits in the connection's queue once the call returns.
bool PingAndHandle(sd_bus* bus, const std::string& item_service) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The ping goes from the watcher's connection to the item's object, with the connection's
  // kPatience timeout.
  int r = sd_bus_call_method(bus, item_service.c_str(), kItemPath, "org.freedesktop.DBus.Peer",
                             "Ping", &error, nullptr, "");
  sd_bus_error_free(&error);
  if (r < 0) return false;
  // Drains the queue, so a RegisterStatusNotifierItem call the item sent before its answer reaches
  // OnRegister before this returns.
  while ((r = sd_bus_process(bus, nullptr)) > 0) {
  }
  return r >= 0;
}

}  // namespace

bool StandInWatcher::Ping(const std::string& item_service) {
  // The service name is copied into the task, so the task holds its own copy while it waits for
  // the serving thread.
  return RunOnThread([item_service](sd_bus* bus) { return PingAndHandle(bus, item_service); });
}

bool StandInWatcher::AnnounceHost(const std::string& item_service) {
  return RunOnThread([item_service](sd_bus* bus) {
    // The ping after the signal makes sure whatever the item sent in response has been handled by
    // the time this returns true.
    return sd_bus_emit_signal(bus, "/StatusNotifierWatcher", kWatcherName,
                              "StatusNotifierHostRegistered", "") >= 0 &&
           PingAndHandle(bus, item_service);
  });
}

// Called from sd_bus_process on the serving thread for each registration call.
int StandInWatcher::OnRegister(sd_bus_message* call, void* userdata, sd_bus_error*) {
  auto* self = static_cast<StandInWatcher*>(userdata);
  const char* service = nullptr;
  const int r = sd_bus_message_read(call, "s", &service);
  if (r < 0) return r;
  // Keeps the service string the item passed along with the sender's unique name.
  const ItemRegistration registration{service, sd_bus_message_get_sender(call)};
  // The hook runs before the registration is recorded and before the reply is sent, outside the
  // lock.
  if (self->on_registration_) self->on_registration_(registration);
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->registrations_.push_back(registration);
  }
  self->changed_.notify_all();
  // An empty refusal accepts the item; otherwise the reply is an error named by refusal_, though
  // the registration is recorded either way.
  if (self->refusal_.empty()) return sd_bus_reply_method_return(call, "");
  return sd_bus_reply_method_errorf(call, self->refusal_.c_str(), "The test's watcher refuses %s",
                                    service);
}

// Returns a copy taken under the lock, so callers can read it while the serving thread keeps
// adding.
std::vector<ItemRegistration> StandInWatcher::Registrations() {
  std::lock_guard<std::mutex> lock(mutex_);
  return registrations_;
}

// True once at least count registrations have arrived, false after kPatience.
bool StandInWatcher::WaitForRegistrations(std::size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return registrations_.size() >= count; });
}

// --- BusMonitor ---

BusMonitor::BusMonitor(const std::string& bus_address) {
  sd_bus* bus = nullptr;
  sd_bus_message* call = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, bus_address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  // Monitor mode lets the connection receive messages addressed to other connections once
  // BecomeMonitor succeeds.
  if (r >= 0) r = sd_bus_set_monitor(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r >= 0) {
    r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.DBus",
                                       "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                                       "BecomeMonitor");
  }
  // No rules: everything.
  if (r >= 0) r = sd_bus_message_append(call, "asu", 0, 0u);
  if (r >= 0) {
    r = sd_bus_call(bus, call,
                    std::chrono::duration_cast<std::chrono::microseconds>(kPatience).count(),
                    nullptr, nullptr);
  }
  // The call message is dropped on both paths; on failure bus_ stays null and WaitUntil returns
  // false.
  sd_bus_message_unref(call);
  if (r < 0) {
    sd_bus_unref(bus);
    return;
  }
  bus_ = bus;
}

// Closes the connection; a monitor only receives, so nothing is left to flush.
BusMonitor::~BusMonitor() { sd_bus_close_unref(bus_); }

// Records each message waiting on the connection and returns true once none is left, false on a
// connection error.
bool BusMonitor::ReadWhatArrived() {
  for (;;) {
    sd_bus_message* message = nullptr;
    const int r = sd_bus_process(bus_, &message);
    if (r < 0) return false;
    // sd_bus_process can report progress without handing over a message, so the loop goes on until
    // it returns 0.
    if (message == nullptr) {
      if (r == 0) return true;
      continue;
    }
    SeenMessage seen;
    const auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
    sd_bus_message_get_type(message, &seen.type);
    seen.sender = text(sd_bus_message_get_sender(message));
    seen.destination = text(sd_bus_message_get_destination(message));
    seen.interface = text(sd_bus_message_get_interface(message));
    seen.member = text(sd_bus_message_get_member(message));
    // Only error replies carry an error name; for other messages the field stays empty.
    if (const sd_bus_error* error = sd_bus_message_get_error(message)) {
      seen.error = text(error->name);
    }
    // The cookie and the reply cookie are what ReplyTo uses to pair a reply with its call.
    sd_bus_message_get_cookie(message, &seen.cookie);
    sd_bus_message_get_reply_cookie(message, &seen.reply_cookie);
    seen_.push_back(std::move(seen));
    sd_bus_message_unref(message);
  }
}

// Calls done on everything seen so far after each batch, until it returns true or kPatience
// passes.
bool BusMonitor::WaitUntil(const std::function<bool(const std::vector<SeenMessage>&)>& done) {
  if (bus_ == nullptr) return false;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    // Once the connection fails, nothing more can arrive, so the answer is whatever done says
    // about what has been seen.
    if (!ReadWhatArrived()) return done(seen_);
    if (done(seen_)) return true;
    const int left = MillisecondsLeft(deadline);
    // A result of false comes only after done has checked the messages that arrived before the
    // deadline.
    if (left == 0) return false;
    pollfd readable = {sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0};
    poll(&readable, 1, left);
  }
}

// Cookies are numbered per sender, so the reply must also be addressed back to the call's sender;
// the first match is returned.
const SeenMessage* BusMonitor::ReplyTo(const SeenMessage& call) const {
  for (const SeenMessage& message : seen_) {
    if ((message.type == SD_BUS_MESSAGE_METHOD_RETURN ||
         message.type == SD_BUS_MESSAGE_METHOD_ERROR) &&
        message.reply_cookie == call.cookie && message.destination == call.sender) {
      // The pointer is into seen_, whose later growth in ReadWhatArrived can invalidate it.
      return &message;
    }
  }
  return nullptr;
}

// --- Menus ---

std::string RenderMenu(const MenuNode& node) {
  std::string text = std::to_string(node.id) + "{";
  bool first = true;
  for (const auto& [name, value] : node.properties) {
    text += (first ? "" : ",") + name + "=" + value;
    first = false;
  }
  text += "}";
  if (!node.children.empty()) {
    text += "[";
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      text += (i == 0 ? "" : ",") + RenderMenu(node.children[i]);
    }
    text += "]";
  }
  return text;
}

// Searches depth first, the node itself before its children, and returns the first id whose label
// matches; -1 when none does.
std::int32_t MenuIdOf(const MenuNode& node, const std::string& label) {
  const auto found = node.properties.find("label");
  if (found != node.properties.end() && found->second == Quoted(label)) return node.id;
  for (const MenuNode& child : node.children) {
    if (const std::int32_t id = MenuIdOf(child, label); id >= 0) return id;
  }
  return -1;
}

// --- StandInHost ---

StandInHost::StandInHost(const std::string& bus_address) : bus_(Connect(bus_address)) {}

// Flushes anything still queued before closing the connection.
StandInHost::~StandInHost() { sd_bus_flush_close_unref(bus_); }

// Builds and sends a blocking call, with append filling the arguments and read, if given, turning
// the reply into text.
HostCall StandInHost::Call(const std::string& service, const char* path, const char* interface,
                           const char* member, const std::function<int(sd_bus_message*)>& append,
                           const std::function<std::string(sd_bus_message*)>& read) {
  HostCall result;
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus_, &call, service.c_str(), path, interface, member);
  if (r >= 0) r = append(call);
  // A timeout of 0 uses the connection's default, which Connect set to kPatience.
  if (r >= 0) r = sd_bus_call(bus_, call, 0, &error, &reply);
  if (r < 0) {
    // Without a D-Bus error name, the negative return becomes text such as "errno 5" for r = -5;
    // text stays empty on any failure.
    result.error = error.name != nullptr ? error.name : "errno " + std::to_string(-r);
  } else if (read) {
    result.text = read(reply);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return result;
}

// Asks the bus daemon which unique name owns the name; an empty string when the call fails, for
// example when nobody owns it.
std::string StandInHost::NameOwner(const std::string& name) {
  return Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "GetNameOwner",
              [&](sd_bus_message* call) { return sd_bus_message_append(call, "s", name.c_str()); },
              [](sd_bus_message* reply) {
                const char* owner = nullptr;
                return sd_bus_message_read(reply, "s", &owner) > 0 ? std::string(owner)
                                                                   : std::string();
              })
      .text;
}

// The caller owns the reply, which comes back positioned at the property's value; nullptr when the
// read fails.
sd_bus_message* StandInHost::GetProperty(const std::string& service, const char* path,
                                         const char* interface, const char* name,
                                         const char* type) {
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (sd_bus_get_property(bus_, service.c_str(), path, interface, name, &error, &reply, type) <
      0) {
    // sd_bus_message_unref returns nullptr, so a failure leaves nothing behind.
    reply = sd_bus_message_unref(reply);
  }
  sd_bus_error_free(&error);
  return reply;
}

// type's first character selects the basic type read; nullopt if the property cannot be fetched or
// read as that type.
std::optional<std::string> StandInHost::TextProperty(const std::string& service,
                                                     const char* path, const char* interface,
                                                     const char* name, const char* type) {
  sd_bus_message* reply = GetProperty(service, path, interface, name, type);
  if (reply == nullptr) return std::nullopt;
  std::optional<std::string> text;
  const char* value = nullptr;
  // value points into the reply, so it is copied into text before the reply is dropped.
  if (sd_bus_message_read_basic(reply, type[0], &value) > 0) text = value;
  sd_bus_message_unref(reply);
  return text;
}

// nullopt when the item cannot give the property as a boolean.
std::optional<bool> StandInHost::BoolProperty(const std::string& service, const char* path,
                                              const char* interface, const char* name) {
  int value = 0;
  if (sd_bus_get_property_trivial(bus_, service.c_str(), path, interface, name, nullptr, 'b',
                                  &value) < 0) {
    return std::nullopt;
  }
  return value != 0;
}

// nullopt when the item cannot give the property as an unsigned 32-bit value.
std::optional<std::uint32_t> StandInHost::UintProperty(const std::string& service,
                                                       const char* path, const char* interface,
                                                       const char* name) {
  std::uint32_t value = 0;
  if (sd_bus_get_property_trivial(bus_, service.c_str(), path, interface, name, nullptr, 'u',
                                  &value) < 0) {
    return std::nullopt;
  }
  return value;
}

// nullopt if the property cannot be fetched or any pixmap in it is unreadable.
std::optional<std::vector<HostPixmap>> StandInHost::IconPixmap(const std::string& service) {
  sd_bus_message* reply = GetProperty(service, kItemPath, kItemInterface, "IconPixmap", "a(iiay)");
  if (reply == nullptr) return std::nullopt;
  std::optional<std::vector<HostPixmap>> pixmaps = ReadPixmaps(reply);
  sd_bus_message_unref(reply);
  return pixmaps;
}

// The tooltip is a struct of icon name, pixmaps, title and description; nullopt unless every part
// reads.
std::optional<HostToolTip> StandInHost::ToolTip(const std::string& service) {
  sd_bus_message* reply =
      GetProperty(service, kItemPath, kItemInterface, "ToolTip", "(sa(iiay)ss)");
  if (reply == nullptr) return std::nullopt;
  std::optional<HostToolTip> tip;
  const char* icon_name = nullptr;
  const char* title = nullptr;
  const char* description = nullptr;
  if (sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") > 0 &&
      sd_bus_message_read(reply, "s", &icon_name) > 0) {
    std::optional<std::vector<HostPixmap>> icon = ReadPixmaps(reply);
    if (icon && sd_bus_message_read(reply, "ss", &title, &description) > 0) {
      tip = HostToolTip{icon_name, std::move(*icon), title, description};
    }
  }
  sd_bus_message_unref(reply);
  return tip;
}

// Collects only the property names from GetAll and skips their values; an empty result when the
// call fails.
std::vector<std::string> StandInHost::PropertyNames(const std::string& service, const char* path,
                                                    const char* interface) {
  std::vector<std::string> names;
  Call(
      service, path, "org.freedesktop.DBus.Properties", "GetAll",
      [&](sd_bus_message* call) { return sd_bus_message_append(call, "s", interface); },
      [&](sd_bus_message* reply) {
        if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) return std::string();
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
          const char* name = nullptr;
          if (sd_bus_message_read(reply, "s", &name) <= 0) break;
          names.emplace_back(name);
          sd_bus_message_skip(reply, "v");
          sd_bus_message_exit_container(reply);
        }
        return std::string();
      });
  // Sorting makes the result independent of the order in which the item sends its properties.
  std::sort(names.begin(), names.end());
  return names;
}

// Passes the fixed position 10, 20; only an error is reported, as the reply is not read.
HostCall StandInHost::Activate(const std::string& service) {
  return Call(service, kItemPath, kItemInterface, "Activate",
              [](sd_bus_message* call) { return sd_bus_message_append(call, "ii", 10, 20); });
}

// Sends GetLayout for parent, depth and the property names, discards the revision and parses the
// root node with its children.
std::optional<MenuNode> StandInHost::Layout(const std::string& service, const std::string& menu,
                                            std::int32_t parent, std::int32_t depth,
                                            const std::vector<std::string>& names) {
  std::optional<MenuNode> root;
  const HostCall call = Call(
      service, menu.c_str(), kMenuInterface, "GetLayout",
      [&](sd_bus_message* call) {
        const int r = sd_bus_message_append(call, "ii", parent, depth);
        return r < 0 ? r : AppendStrings(call, names);
      },
      [&](sd_bus_message* reply) {
        std::uint32_t revision = 0;
        MenuNode node;
        if (sd_bus_message_read(reply, "u", &revision) > 0 && ReadMenuNode(reply, node)) {
          root = std::move(node);
        }
        return std::string();
      });
  // nullopt when the call failed or the reply could not be parsed.
  return call.error.empty() ? root : std::nullopt;
}

// Asks whichever connection owns the watcher name for its list of registered items.
std::optional<std::vector<std::string>> StandInHost::RegisteredItems() {
  sd_bus_message* reply = GetProperty(kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                                      "RegisteredStatusNotifierItems", "as");
  if (reply == nullptr) return std::nullopt;
  std::vector<std::string> items;
  const char* item = nullptr;
  int r = sd_bus_message_enter_container(reply, 'a', "s");
  while (r >= 0 && (r = sd_bus_message_read(reply, "s", &item)) > 0) items.emplace_back(item);
  sd_bus_message_unref(reply);
  if (r < 0) return std::nullopt;
  return items;
}

// Registers name as a host with the watcher; only the call's error is reported.
HostCall StandInHost::RegisterHost(const std::string& name) {
  return Call(kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierHost",
              [&](sd_bus_message* call) { return sd_bus_message_append(call, "s", name.c_str()); });
}

// Sends a ping with no arguments to the item's object; an empty error means the item answered.
HostCall StandInHost::Ping(const std::string& service) {
  return Call(service, kItemPath, "org.freedesktop.DBus.Peer", "Ping",
              [](sd_bus_message*) { return 0; });
}

// Emits the signal from this connection and flushes it out before returning, without waiting for
// the item to react.
bool StandInHost::AnnounceHost() {
  return sd_bus_emit_signal(bus_, "/StatusNotifierWatcher", kWatcherName,
                            "StatusNotifierHostRegistered", "") >= 0 &&
         sd_bus_flush(bus_) >= 0;
}

// Sends GetGroupProperties without waiting for a reply; the flush makes sure the call has left,
// and any reply is not read here.
bool StandInHost::SendGroupProperties(const std::string& service, const std::string& menu,
                                      const std::vector<std::int32_t>& ids,
                                      const std::vector<std::string>& names) {
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &call, service.c_str(), menu.c_str(),
                                         kMenuInterface, "GetGroupProperties");
  if (r >= 0) r = AppendIds(call, ids);
  if (r >= 0) r = AppendStrings(call, names);
  std::uint64_t cookie = 0;
  if (r >= 0) r = sd_bus_send(bus_, call, &cookie);
  if (r >= 0) r = sd_bus_flush(bus_);
  sd_bus_message_unref(call);
  return r >= 0;
}

// Each returned (id, properties) pair is rendered as by RenderMenu and joined with ";", as in
// 1{label="A"};2{}.
HostCall StandInHost::GroupProperties(const std::string& service, const std::string& menu,
                                      const std::vector<std::int32_t>& ids,
                                      const std::vector<std::string>& names) {
  return Call(
      service, menu.c_str(), kMenuInterface, "GetGroupProperties",
      [&](sd_bus_message* call) {
        const int r = AppendIds(call, ids);
        return r < 0 ? r : AppendStrings(call, names);
      },
      [](sd_bus_message* reply) {
        std::string text;
        if (sd_bus_message_enter_container(reply, 'a', "(ia{sv})") < 0) return text;
        while (sd_bus_message_enter_container(reply, 'r', "ia{sv}") > 0) {
          MenuNode node;
          if (sd_bus_message_read(reply, "i", &node.id) <= 0 ||
              !ReadMenuProperties(reply, node.properties)) {
            // An entry that cannot be read ends the text with "<unreadable>" after whatever was
            // read before it.
            return text + "<unreadable>";
          }
          sd_bus_message_exit_container(reply);
          text += (text.empty() ? "" : ";") + RenderMenu(node);
        }
        return text;
      });
}

// The reply is a single variant, so RenderVariant itself serves as the read function.
HostCall StandInHost::MenuProperty(const std::string& service, const std::string& menu,
                                   std::int32_t id, const std::string& name) {
  return Call(
      service, menu.c_str(), kMenuInterface, "GetProperty",
      [&](sd_bus_message* call) { return sd_bus_message_append(call, "is", id, name.c_str()); },
      RenderVariant);
}

HostCall StandInHost::MenuEvent(const std::string& service, const std::string& menu,
                                std::int32_t id, const std::string& event) {
  return Call(service, menu.c_str(), kMenuInterface, "Event", [&](sd_bus_message* call) {
    // The event's data is an empty string inside a variant, and the timestamp is 0.
    return sd_bus_message_append(call, "isvu", id, event.c_str(), "s", "", 0u);
  });
}

// Sends every event at once, each with an integer 7 as data and timestamp 0, and returns the
// reply's id array joined as by JoinIds, or "<?>".
HostCall StandInHost::MenuEventGroup(
    const std::string& service, const std::string& menu,
    const std::vector<std::pair<std::int32_t, std::string>>& events) {
  return Call(
      service, menu.c_str(), kMenuInterface, "EventGroup",
      [&](sd_bus_message* call) {
        int r = sd_bus_message_open_container(call, 'a', "(isvu)");
        for (const auto& [id, event] : events) {
          if (r >= 0) r = sd_bus_message_append(call, "(isvu)", id, event.c_str(), "i", 7, 0u);
        }
        if (r >= 0) r = sd_bus_message_close_container(call);
        return r;
      },
      [](sd_bus_message* reply) {
        const void* data = nullptr;
        std::size_t size = 0;
        return sd_bus_message_read_array(reply, 'i', &data, &size) < 0 ? std::string("<?>")
                                                                       : JoinIds(data, size);
      });
}

// Renders the boolean reply as "true" or "false", and "<?>" when it cannot be read.
HostCall StandInHost::AboutToShow(const std::string& service, const std::string& menu,
                                  std::int32_t id) {
  return Call(
      service, menu.c_str(), kMenuInterface, "AboutToShow",
      [&](sd_bus_message* call) { return sd_bus_message_append(call, "i", id); },
      [](sd_bus_message* reply) {
        int update = 0;
        return sd_bus_message_read(reply, "b", &update) > 0 ? std::string(update ? "true" : "false")
                                                            : std::string("<?>");
      });
}

// The reply holds two id arrays, rendered joined with "|"; "1,2|" means the second array was
// empty.
HostCall StandInHost::AboutToShowGroup(const std::string& service, const std::string& menu,
                                       const std::vector<std::int32_t>& ids) {
  return Call(
      service, menu.c_str(), kMenuInterface, "AboutToShowGroup",
      [&](sd_bus_message* call) { return AppendIds(call, ids); },
      [](sd_bus_message* reply) {
        std::string lists[2];
        for (std::string& list : lists) {
          const void* data = nullptr;
          std::size_t size = 0;
          if (sd_bus_message_read_array(reply, 'i', &data, &size) < 0) return std::string("<?>");
          list = JoinIds(data, size);
        }
        return lists[0] + "|" + lists[1];
      });
}

}  // namespace tessvark::testing
