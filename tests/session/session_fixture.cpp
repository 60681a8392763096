/*
 * Supplies the shared pieces of the session tests: a fake NDI runtime that counts starts and
 * stops, remembers the selected source and passes pictures the test hands it to the frame callback
 * the session installed; options and start-up for a session on a port derived from the process id;
 * a stored configuration that selects a source; and readers for the server's state event stream,
 * its CSRF token and state members. ReceiverSession::Start shows the order: StoreSelection, then
 * TestSessionOptions and StartSession. The fake copies its callbacks under its mutex and calls
 * them after releasing it.
 */
#include "session_fixture.h"

#include <unistd.h>

#include <thread>

#include <httplib.h>

#include "app/session_wiring.h"
#include "core/text.h"
#include "tests/support/patient_client.h"

namespace tessvark::testing {

void FakeNdiRuntime::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++starts_;
}

void FakeNdiRuntime::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++stops_;
}

// Records the selection and reports a "connecting" snapshot for it to the link callback; calling
// the copy after the lock is released lets that callback call selected() or another locking member
// without deadlocking on the non-recursive mutex.
void FakeNdiRuntime::SelectSource(const std::string& source_id) {
  NdiLinkCallback callback;
  NdiLinkSnapshot snapshot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    selected_ = source_id;
    callback = link_callback_;
    snapshot.runtime_available = true;
    snapshot.state = "connecting";
    snapshot.selected_source = source_id;
  }
  if (callback) callback(snapshot);
}

void FakeNdiRuntime::SetFrameCallback(NdiFrameCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  frame_callback_ = std::move(callback);
}

void FakeNdiRuntime::SetLinkCallback(NdiLinkCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  link_callback_ = std::move(callback);
}

// Returns false while no frame callback is installed, which lets a test tell the session has not
// yet wired its frame path. Width and height are the image's column and row counts, and the
// callback runs on the caller's thread.
bool FakeNdiRuntime::Deliver(const std::string& source, const cv::Mat& image) {
  NdiFrameCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = frame_callback_;
  }
  if (!callback) return false;
  NdiFrame frame;
  frame.source = source;
  frame.image = image;
  frame.width = image.cols;
  frame.height = image.rows;
  callback(frame);
  return true;
}

int FakeNdiRuntime::starts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return starts_;
}

int FakeNdiRuntime::stops() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stops_;
}

std::string FakeNdiRuntime::selected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return selected_;
}

std::string ExampleFolder() {
  return std::string(TESSVARK_SOURCE_DIR) + "/resources/ui/assets/example";
}

NativeSessionOptions TestSessionOptions(const std::filesystem::path& data_dir) {
  NativeSessionOptions options;
  options.ui_root = std::string(TESSVARK_SOURCE_DIR) + "/resources/ui";
  // Spreads test programs running in parallel over ports 20000 to 59999: process id 1000 gives
  // 1000 * 37 % 40000 = 37000, so port 57000.
  options.port = 20000 + static_cast<int>((getpid() * 37) % 40000);
  options.port_attempts = 200;
  options.data_dir = data_dir.string();
  // Cleared so the session has no sports catalog unless a test sets one, as ReceiverSession does.
  options.sports_catalog_path.clear();
  options.enable_ndi = false;
  options.enable_omt = false;
  options.make_server = MakeLocalHttpServer;
  return options;
}

bool StartSession(NativeSession& session) {
  // A false from Start is taken as a lost port race; up to three tries with no pause between them.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (session.Start()) return true;
  }
  return false;
}

bool StoreSelection(const std::filesystem::path& data_dir, const std::string& type,
                    const std::string& id, const std::string& zones_from_example,
                    std::string& error) {
  // The result of Load is not checked, so a folder with nothing stored starts from an empty
  // configuration before the Example factory defaults are applied.
  ConfigStore store(data_dir);
  SourceConfiguration configuration;
  store.Load(configuration);
  if (!store.ApplyFactoryDefaults(configuration, ExampleFolder() + "/factory-defaults.json", error)) {
    return false;
  }
  configuration.source_type = type;
  configuration.source_id = id;
  if (!zones_from_example.empty()) {
    const ZoneProfile* example = configuration.FindProfile(ProfileKey("example", zones_from_example));
    if (example == nullptr) {
      error = "no factory-default profile " + zones_from_example;
      return false;
    }
    // The Example profile is copied by value before FindOrAddProfile, so what is read no longer
    // depends on `example` while the source's own profile is added.
    const ZoneProfile copy = *example;
    ZoneProfile& own = configuration.FindOrAddProfile(ProfileKey(type, id));
    // Only zones and geometry, with their has_ flags, are carried over; every other field of the
    // source's profile keeps its value.
    own.zones = copy.zones;
    own.has_zones = copy.has_zones;
    own.corners = copy.corners;
    own.has_geometry = copy.has_geometry;
  }
  return store.Save(configuration, error);
}

std::string ScoresAndClockOnVmix(int port) {
  // For port 8099 the body reads ..."port":8099,"outputs":[...] with three mappings on input "K1".
  return R"({"enabled":true,"host":"127.0.0.1","port":)" + std::to_string(port) +
         R"(,"outputs":[{"input_key":"K1","mappings":[)"
         R"({"source":"home_score","field":"Home.Text"},)"
         R"({"source":"guest_score","field":"Guest.Text"},)"
         R"({"source":"clock","field":"Clock.Text"}]}]})";
}

namespace {

// Takes every complete "data: ..." line out of `buffer`.
void TakeEvents(std::string& buffer, std::vector<std::string>& events) {
  // Events end with a blank line; a partial trailing block stays in `buffer` for the next chunk.
  // Only the first "data: " line of a block is taken, and blocks without one are dropped: "event:
  // x\ndata: {}\n\nda" yields "{}" and leaves "da".
  while (true) {
    const std::size_t end = buffer.find("\n\n");
    if (end == std::string::npos) return;
    const std::string block = buffer.substr(0, end);
    buffer.erase(0, end + 2);
    const std::size_t data = block.find("data: ");
    if (data == std::string::npos) continue;
    const std::size_t line_end = block.find('\n', data);
    events.push_back(block.substr(data + 6, line_end == std::string::npos ? std::string::npos
                                                                           : line_end - data - 6));
  }
}

}  // namespace

std::optional<JsonValue> WaitForStateEvent(int port,
                                           const std::function<bool(const JsonValue&)>& accept,
                                           std::chrono::milliseconds timeout) {
  // Each pass opens a fresh stream, so a stream that closes or times out is opened again until the
  // deadline; a silent stream holds a pass for up to the 5 s read timeout, so the return can come
  // that long after the deadline.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<JsonValue> found;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    httplib::Client client("127.0.0.1", port);
    // A stream that stays silent this long is opened again, so the deadline is looked at.
    client.set_read_timeout(std::chrono::seconds(5));
    std::string buffer;
    client.Get("/api/ui/state/stream", [&](const char* data, std::size_t length) {
      buffer.append(data, length);
      std::vector<std::string> events;
      TakeEvents(buffer, events);
      for (const std::string& event : events) {
        // A failed parse of an event is skipped so that one malformed event does not end the wait.
        try {
          JsonValue state = ParseJson(event);
          if (accept(state)) {
            found = std::move(state);
            return false;
          }
        } catch (const std::exception&) {
        }
      }
      return std::chrono::steady_clock::now() < deadline;
    });
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return found;
}

std::string ReadCsrfToken(int port) {
  httplib::Client client("127.0.0.1", port);
  // Empty is returned for a failed or non-200 request or when the page has no `const CSRF_TOKEN =
  // '` marker; the token runs to the next single quote.
  const httplib::Result page = WithPatience(client).Get("/");
  if (!page || page->status != 200) return {};
  const std::string marker = "const CSRF_TOKEN = '";
  const std::size_t at = page->body.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t start = at + marker.size();
  return page->body.substr(start, page->body.find('\'', start) - start);
}

std::string StateText(const JsonValue& state, const std::string& key) {
  const JsonValue* value = state.FindMember(key.c_str());
  // A missing key and a null both read as "", and strings are trimmed of ASCII whitespace, while
  // numbers and other kinds return their stored text as it is.
  if (value == nullptr || value->kind == JsonKind::kNull) return "";
  if (value->kind == JsonKind::kString) return std::string(TrimAsciiWhitespace(value->text));
  return value->text;
}

std::map<std::string, std::string> TruthByStateKey(const std::vector<FieldTruth>& fields,
                                                   const std::vector<std::string>& keys) {
  // Maps the drawn "home_score" and "guest_score" to the state keys "home" and "guest" and keeps
  // only keys listed in `keys`, trimmed; a later field with the same key overwrites an earlier
  // one. {home_score: " 7"} with keys {"home"} gives {"home": "7"}.
  std::map<std::string, std::string> truth;
  for (const FieldTruth& field : fields) {
    std::string key = field.name;
    if (key == "home_score") key = "home";
    if (key == "guest_score") key = "guest";
    for (const std::string& wanted : keys) {
      if (wanted == key) truth[key] = std::string(TrimAsciiWhitespace(field.text));
    }
  }
  return truth;
}

}  // namespace tessvark::testing
