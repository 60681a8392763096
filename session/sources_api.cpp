// Choosing, clearing, listing and refreshing the video sources.

#include "session/session_sources.h"

#include <filesystem>
#include <utility>

#include <opencv2/imgcodecs.hpp>

namespace tessvark {
namespace {

// Turns page requests into source changes. SelectSource parses the body and hands it by kind to
// the SRT, the NDI/OMT receiver or the Example path, while ClearSource empties the selection. Each
// change stops the other inputs under control_, then takes settings_ before engine_.mutex, bumps
// the selection generation and saves the configuration. It puts the previous selection back when
// the save fails, and publishes the selection whether or not the save worked. SourcesJson queries
// both receiver runtimes before taking the engine mutex, then writes the NDI list, the OMT list
// and the SRT flag as one JSON object, and RefreshSources asks runtimes to search again before
// listing.
constexpr char kBlank[] = " \t\r\n";
constexpr char kNotAvailable[] = "This local function is not available in the native prototype.";
constexpr char kStopping[] = "The session is stopping.";
constexpr char kExampleUnavailable[] = "Bundled Example source is unavailable";
constexpr char kUnknownExample[] = "Unknown Example source id";

// True for an empty string as well as for one made only of spaces, tabs, carriage returns and
// newlines, since find_first_not_of then finds nothing.
bool IsBlank(const std::string& text) { return text.find_first_not_of(kBlank) == std::string::npos; }

// Selects the source under a new generation and saves; false, with `error` saying why, when the
// save failed and the previous selection is back.
bool ChangeSelection(SessionEngine& engine, SourceKind type, const std::string& id,
                     const std::string& name, std::string& error) REQUIRES(engine.mutex) {
  SourceSelection& selection = engine.selection;
  // A full copy taken before any field changes, so a failed save puts every field back, including
  // the remembered NDI pair and the generation.
  const SourceSelection previous = selection;
  selection.selected = true;
  selection.type = type;
  selection.id = id;
  selection.name = name;
  // Choosing NDI also records the source as the remembered one that SourcesJson reports as
  // selected, with the id standing in for the name; choosing any other kind leaves the remembered
  // pair untouched.
  if (type == SourceKind::kNdi) selection.remembered_ndi_id = selection.remembered_ndi_name = id;
  // The generation moves on before the save, so a successful change always carries a new value; on
  // failure it is restored with the rest.
  ++selection.generation;
  if (SaveConfiguration(engine.zones, selection, error)) return true;
  selection = previous;
  return false;
}

// A receiver id holds no NUL byte and something besides blanks; the refusal message or empty.
std::string ReceiverIdRefusal(SourceKind kind, const std::string& id) {
  // Only OMT gets its own label; every other kind is worded as NDI.
  const std::string upper = kind == SourceKind::kOmt ? "OMT" : "NDI";
  // An embedded NUL is refused as invalid before the blank check is made.
  if (id.find('\0') != std::string::npos) return "Invalid " + upper + " source id";
  if (IsBlank(id)) return "A non-empty " + upper + " source id is required";
  return {};
}

// One runtime's listing gathered before the engine mutex is taken; available starts true, so a
// runtime that reports nothing against itself counts as usable.
struct SourceListing {
  std::vector<NdiSourceInfo> sources;
  double updated_at = 0.0;
  bool available = true;
  std::string message;
};

void WriteSourceEntry(const std::string& id, const std::string& name, bool online,
                      const std::string& url, JsonWriter& out) {
  out.BeginObject();
  out.Key("id").String(id);
  // An empty name falls back to the id, so every entry has a label.
  out.Key("name").String(name.empty() ? id : name);
  out.Key("online").Bool(online);
  // url_address is written only when non-empty, so OMT entries, which are always passed an empty
  // url, never carry it.
  if (!url.empty()) out.Key("url_address").String(url);
  out.EndObject();
}

void WriteSourceEntries(const std::vector<NdiSourceInfo>& sources, bool with_url,
                        JsonWriter& out) {
  for (const NdiSourceInfo& source : sources) {
    // Sources with an empty id are left out, since SelectReceiverSource refuses a blank id and
    // such an entry could not be chosen.
    if (source.id.empty()) continue;
    WriteSourceEntry(source.id, source.name, source.online,
                     with_url ? source.url_address : std::string(), out);
  }
}

}  // namespace

std::string SessionSources::SourcesJson(bool refresh_requested) {
  // Either runtime may be null; each null one is skipped below.
  const auto [ndi_runtime, omt_runtime] = Runtimes();
  // The first listing finds out whether each library can be used at all, so that a missing or
  // refused runtime says so before anyone asks it to search.
  for (const std::shared_ptr<NdiRuntime>& runtime : {ndi_runtime, omt_runtime}) {
    if (runtime) runtime->CheckLibrary();
  }
  SourceListing ndi;
  if (ndi_runtime) {
    ndi.sources = ndi_runtime->ListSources();
    ndi.updated_at = ndi_runtime->SourcesUpdatedAt();
    const NdiLinkSnapshot snapshot = ndi_runtime->GetLinkSnapshot();
    // NDI is marked unavailable only when the snapshot says so and also gives a message; an
    // unavailable runtime with an empty message still counts as available.
    if (!snapshot.runtime_available && !snapshot.message.empty()) {
      ndi.available = false;
      ndi.message = snapshot.message;
    }
  }
  SourceListing omt;
  // Unlike NDI, OMT is unavailable as soon as its runtime is absent.
  omt.available = omt_runtime != nullptr;
  if (omt_runtime) {
    omt.sources = omt_runtime->ListSources();
    const std::string message = omt_runtime->GetLinkSnapshot().message;
    // A library that loaded but cannot be used says "did not use it".
    for (const char* missing : {"did not load", "did not use", "not available", "not installed"}) {
      // Any one of the phrases marks OMT unusable; when several match they set the same message,
      // so their order does not matter.
      if (message.find(missing) != std::string::npos) {
        omt.available = false;
        omt.message = message;
      }
    }
  }

  // The engine mutex is taken only after every runtime call, so no runtime is queried while it is
  // held.
  MutexLock engine(engine_.mutex);
  SourceSelection& selection = engine_.selection;
  JsonWriter out(kApiJson);
  out.BeginObject();
  if (refresh_requested) out.Key("refresh_requested").Bool(true);
  out.Key("type").String(SourceKindName(SourceKind::kNdi));
  // The selected entry is the remembered NDI id rather than the current selection, so it stays set
  // while another kind of source is chosen; an empty id is written as null.
  out.Key("selected").StringOrNull(selection.remembered_ndi_id);
  out.Key("sources").BeginArray();
  WriteSourceEntries(ndi.sources, true, out);
  const std::string& remembered = selection.remembered_ndi_id;
  // A remembered source that discovery no longer reports is appended as offline under its
  // remembered name. E.g. remembered "cam-a" with listed ids "cam-b" gives two entries: cam-b,
  // then cam-a offline.
  if (!remembered.empty()) {
    bool listed = false;
    for (const NdiSourceInfo& source : ndi.sources) listed = listed || source.id == remembered;
    if (!listed) WriteSourceEntry(remembered, selection.remembered_ndi_name, false, {}, out);
  }
  out.EndArray();
  out.Key("updated_at");
  // Zero or less means the runtime has not produced a listing yet, which is reported as null.
  if (ndi.updated_at > 0.0) {
    out.Double(ndi.updated_at);
  } else {
    out.Null();
  }
  out.Key("runtime_available").Bool(ndi.available);
  out.Key("runtime_message").StringOrNull(ndi.message);
  out.Key("omt").BeginObject();
  out.Key("type").String(SourceKindName(SourceKind::kOmt));
  out.Key("sources").BeginArray();
  WriteSourceEntries(omt.sources, false, out);
  out.EndArray();
  out.Key("runtime_available").Bool(omt.available);
  out.Key("runtime_message").StringOrNull(omt.message);
  out.EndObject();
  // Whether choosing the SRT listener starts it listening, so that the page can say so.
  out.Key("srt").BeginObject();
  out.Key("listens_when_chosen").Bool(engine_.srt.listens_when_chosen);
  out.EndObject();
  return out.EndObject().Take();
}

// An empty wall_clock falls back to WallSecondsNow, the clock GetStatus passes to the receiver
// status as its seconds-since-1970 time base.
SessionSources::SessionSources(const std::string& ui_root, SessionEngine& engine,
                               FramePath& frame_path, AnalysisWorker& worker,
                               SessionServer& server, SessionOutputs& outputs, Mutex& settings,
                               WallSecondsClock wall_clock)
    : ui_root_(ui_root),
      engine_(engine),
      frame_path_(frame_path),
      worker_(worker),
      server_(server),
      outputs_(outputs),
      settings_(settings),
      wall_clock_(wall_clock ? std::move(wall_clock) : WallSecondsClock(WallSecondsNow)) {}

// Lists without asking the runtimes to search again, so refresh_requested is left out of the
// reply.
RuntimeResponse SessionSources::ListSources() { return MakeOkResponse(SourcesJson(false)); }

RuntimeResponse SessionSources::RefreshSources(const std::string& body) {
  const std::array<std::shared_ptr<NdiRuntime>, 2> runtimes = Runtimes();
  // An empty or blank body refreshes every present runtime without starting it, unlike the typed
  // request below.
  if (IsBlank(body)) {
    for (const std::shared_ptr<NdiRuntime>& runtime : runtimes) {
      if (runtime) runtime->RefreshSources();
    }
    return MakeOkResponse(SourcesJson(true));
  }
  RuntimeResponse refused;
  const std::optional<JsonValue> request = ParseRequestObject(body, refused);
  if (!request) return refused;
  const JsonValue* type = request->Find("type");
  // Only a body whose sole key is type, with a string value, is parsed; an extra key or a
  // non-string type leaves kind empty and is refused with 400.
  const std::optional<SourceKind> kind =
      HasExactKeys(*request, {"type"}) && type->kind == JsonKind::kString
          ? ParseSourceKind(type->text)
          : std::nullopt;
  if (kind != SourceKind::kNdi && kind != SourceKind::kOmt) {
    return MakeErrorResponse(400, "Discovery requires type ndi or omt");
  }
  // Index 0 is the NDI runtime and index 1 the OMT one, the same order Runtimes gives to the
  // structured bindings elsewhere.
  const std::shared_ptr<NdiRuntime>& runtime = kind == SourceKind::kNdi ? runtimes[0] : runtimes[1];
  // An absent runtime is not an error: the reply still lists, with that runtime's sources empty.
  if (runtime) {
    // The stopping check and the start happen under control_, the same lock every source change
    // here takes.
    MutexLock control(control_);
    if (engine_.stopping) return MakeErrorResponse(503, kStopping);
    runtime->Start();
    runtime->RefreshSources();
  }
  return MakeOkResponse(SourcesJson(true));
}

RuntimeResponse SessionSources::SelectSource(const std::string& body) {
  RuntimeResponse refused;
  const std::optional<JsonValue> request = ParseRequestObject(body, refused);
  if (!request) return refused;
  const JsonValue* type = request->Find("type");
  const JsonValue* id = request->Find("id");
  // Both fields must be strings; a missing or mistyped one is answered with 422, whereas an
  // unrecognised type word gets 400.
  if (type == nullptr || id == nullptr || type->kind != JsonKind::kString ||
      id->kind != JsonKind::kString) {
    return MakeErrorResponse(422, "Source selection requires type and id");
  }
  // A type word that does not parse maps to kNone and falls through the switch to the final 400.
  const SourceKind kind = ParseSourceKind(type->text).value_or(SourceKind::kNone);
  switch (kind) {
    case SourceKind::kSrt:
      return SelectSrtSource(id->text);
    case SourceKind::kNdi:
    case SourceKind::kOmt:
      return SelectReceiverSource(kind, id->text);
    case SourceKind::kExample:
      return SelectExampleSource(id->text);
    case SourceKind::kRtsp:
    case SourceKind::kIp:
    case SourceKind::kIpCamera:
    case SourceKind::kCapture:
    case SourceKind::kCaptureDevice:
      // These kinds parse but are answered with 503 instead of being selected.
      return MakeErrorResponse(503, kNotAvailable);
    case SourceKind::kNone:
      break;
  }
  return MakeErrorResponse(400, kUnknownExample);
}

bool SessionSources::StopEveryInput() {
  // LeaveSrtListener locks control_ on its own through StopSrtListener, so it runs before this
  // lock is taken.
  LeaveSrtListener();
  MutexLock control(control_);
  // On false the SRT listener has already been stopped, but the Example player and the receivers
  // are left as they were.
  if (engine_.stopping) return false;
  example_player_.Stop();
  StopReceivers();
  return true;
}

void SessionSources::ResetStateAndOutputs() {
  worker_.RecomputeState();
  outputs_.RequestClear();
}

// Called with engine_.mutex held: clears the Example info and pictures, gives the worker the new
// selection's identity, clears state and outputs, and turns analysis and state serving off.
void SessionSources::ResetForNewSource() {
  ResetExampleInfo();
  frame_path_.DropPictures(engine_);
  worker_.SetSourceIdentity(ContextOf(engine_.selection));
  ResetStateAndOutputs();
  worker_.SetAnalysisEnabled(false);
  server_.SetStateAvailable(false);
}

RuntimeResponse SessionSources::SelectSrtSource(const std::string& id) {
  // A NUL or blank id is refused before any input is stopped, so a bad request leaves the current
  // source running.
  if (id.find('\0') != std::string::npos || IsBlank(id)) {
    return MakeErrorResponse(400, "A non-empty SRT source id is required");
  }
  if (!StopEveryInput()) return MakeErrorResponse(503, kStopping);
  {
    // settings_ is taken before engine_.mutex, the order every selection change here uses.
    MutexLock settings(settings_);
    MutexLock engine(engine_.mutex);
    // The old source's pictures go whether or not the choice can be saved.
    frame_path_.DropPictures(engine_);
    std::string error;
    const bool saved = ChangeSelection(engine_, SourceKind::kSrt, id, "SRT listener", error);
    // Only a saved choice gives the worker the new identity; after a failed save the pictures are
    // already dropped but the worker keeps the old identity.
    if (saved) {
      worker_.SetSourceIdentity(ContextOf(engine_.selection));
      ResetStateAndOutputs();
    }
    // Replies here unless the save worked and the listener was running when SRT was last left; the
    // selection is published before the reply in both cases.
    if (!saved || !engine_.srt.listens_when_chosen) {
      RuntimeResponse reply = saved ? MakeOkResponse(SrtStatusJson()) : MakeNotSavedResponse(error);
      engine_.PublishSelection();
      return reply;
    }
    // The scope closes before SetSrtListening, which takes control_ and engine_.mutex itself.
    engine_.PublishSelection();
  }
  // It listened when it was left: it listens again, on the settings it had, and the reply is the
  // listening switch's.
  return SetSrtListening(R"({"listening":true})");
}

RuntimeResponse SessionSources::SelectReceiverSource(SourceKind kind, const std::string& id) {
  // The SRT listener is left before the id is checked, so it is stopped even when the id is
  // refused.
  LeaveSrtListener();
  const std::string refusal = ReceiverIdRefusal(kind, id);
  if (!refusal.empty()) return MakeErrorResponse(400, refusal);
  const auto [ndi_runtime, omt_runtime] = Runtimes();
  const bool ndi = kind == SourceKind::kNdi;
  const std::shared_ptr<NdiRuntime>& chosen = ndi ? ndi_runtime : omt_runtime;
  const std::shared_ptr<NdiRuntime>& other = ndi ? omt_runtime : ndi_runtime;
  MutexLock control(control_);
  if (engine_.stopping) return MakeErrorResponse(503, kStopping);
  // OMT is started and probed before the selection changes, so a missing or unusable OMT runtime
  // refuses with 503 and keeps the current selection; NDI has no such check and is saved even with
  // no runtime.
  if (kind == SourceKind::kOmt) {
    if (!chosen) return MakeErrorResponse(503, "The OMT runtime is not available.");
    chosen->Start();
    if (!chosen->GetLinkSnapshot().runtime_available) {
      return MakeErrorResponse(503, "The OMT runtime is not available.");
    }
  }
  example_player_.Stop();
  {
    MutexLock settings(settings_);
    MutexLock engine(engine_.mutex);
    std::string error;
    // The id also serves as the name.
    const bool saved = ChangeSelection(engine_, kind, id, id, error);
    if (saved) ResetForNewSource();
    engine_.PublishSelection();
    if (!saved) return MakeNotSavedResponse(error);
  }
  // The other runtime is stopped only after a successful save, so a failed save returns with both
  // runtimes as they were.
  if (other) other->Stop();
  if (chosen) {
    chosen->Start();
    chosen->SelectSource(id);
  }
  // control_ is released before GetStatus, which reads the runtimes and then takes the engine
  // mutex.
  control.Unlock();
  return GetStatus();
}

RuntimeResponse SessionSources::SelectExampleSource(const std::string& id) {
  LeaveSrtListener();
  MutexLock control(control_);
  if (engine_.stopping) return MakeErrorResponse(503, kStopping);
  example_player_.Stop();

  // Example 1 plays the bundled video under ui_root_ through example_player_; the file must exist
  // as a regular file before the selection changes.
  if (id == "example-1") {
    const std::string path = ui_root_ + "/assets/example/3.mp4";
    if (!std::filesystem::is_regular_file(std::filesystem::status(path))) {
      return MakeErrorResponse(400, kExampleUnavailable);
    }
    {
      MutexLock settings(settings_);
      MutexLock engine(engine_.mutex);
      std::string error;
      const bool saved = ChangeSelection(engine_, SourceKind::kExample, id, "Example 1", error);
      if (saved) {
        ResetForNewSource();
        // The video is marked active under the same lock that sets the new selection, before the
        // player starts.
        engine_.example.video_active = true;
      }
      engine_.PublishSelection();
      if (!saved) return MakeNotSavedResponse(error);
    }
    // Receivers stop only after a successful save, and the player then starts with its events
    // passed through ForwardExampleEvent.
    StopReceivers();
    example_player_.Start(path, ForwardExampleEvent());
    control.Unlock();
    // engine_.mutex is taken again after control_ is released, only to build the status reply.
    MutexLock engine(engine_.mutex);
    return MakeOkResponse(ExampleStatusJson(engine_));
  }

  // Example 2 is a still image, decoded before the selection changes; a missing, unreadable or
  // empty image is refused with 400.
  if (id == "example-2") {
    const std::string path = ui_root_ + "/assets/example/1.jpg";
    cv::Mat still;
    if (std::filesystem::is_regular_file(std::filesystem::status(path))) {
      still = cv::imread(path, cv::IMREAD_COLOR);
    }
    if (still.empty()) return MakeErrorResponse(400, kExampleUnavailable);
    // Unlike Example 1, the receivers stop and control_ is released before the save is tried.
    StopReceivers();
    control.Unlock();
    MutexLock settings(settings_);
    MutexLock engine(engine_.mutex);
    std::string error;
    const bool saved = ChangeSelection(engine_, SourceKind::kExample, id, "Example 2", error);
    if (saved) {
      // Unlike ResetForNewSource, the pictures are not dropped and analysis is not switched off:
      // the still becomes the source image and is analysed at once.
      ResetExampleInfo();
      worker_.SetSourceIdentity(ContextOf(engine_.selection));
      ResetStateAndOutputs();
      engine_.pictures.source_image = still;
      frame_path_.Analyze(engine_, true, true);
    }
    RuntimeResponse reply =
        saved ? MakeOkResponse(ExampleStatusJson(engine_)) : MakeNotSavedResponse(error);
    engine_.PublishSelection();
    return reply;
  }
  return MakeErrorResponse(400, kUnknownExample);
}

RuntimeResponse SessionSources::ClearSource() {
  if (!StopEveryInput()) return MakeErrorResponse(503, kStopping);
  MutexLock settings(settings_);
  MutexLock engine(engine_.mutex);
  SourceSelection& selection = engine_.selection;
  // Same restore-on-failure as ChangeSelection, but the remembered NDI pair is kept, so
  // SourcesJson still marks it selected.
  const SourceSelection previous = selection;
  selection.selected = false;
  selection.type = SourceKind::kNone;
  selection.id.clear();
  selection.name.clear();
  ++selection.generation;
  RuntimeResponse reply;
  std::string error;
  // Cleanup runs only after the save succeeds, and the worker is left with no source identity at
  // all.
  if (SaveConfiguration(engine_.zones, selection, error)) {
    ResetExampleInfo();
    frame_path_.DropPictures(engine_);
    worker_.SetSourceIdentity(std::nullopt);
    ResetStateAndOutputs();
    worker_.SetAnalysisEnabled(false);
    server_.SetStateAvailable(false);
    reply = MakeOkResponse(ExampleStatusJson(engine_));
  } else {
    selection = previous;
    reply = MakeNotSavedResponse(error);
  }
  // Published on success and failure alike, as after every other selection change.
  engine_.PublishSelection();
  return reply;
}

}  // namespace tessvark
