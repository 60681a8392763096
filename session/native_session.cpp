/*
 * Builds a session around one engine and one settings mutex and runs it. The constructor wires the
 * worker, server, outputs, frame path, catalogs, zones and sources together. Start loads the
 * stored configuration and hooks the worker to the frame path and outputs. It then attaches the
 * receiver runtimes and starts the server, and only after the server listens does it start the
 * worker and the frame threads. Stop first closes frame intake and the slot, then joins the
 * threads and stops the worker, outputs and server.
 */
#include "session/native_session.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "ocr/image_threads.h"
#include "platform/picture_buffers.h"
#include "session/runtime_response.h"
#include "sources/sdk_omt_runtime.h"
#include "sources/sdk_runtime.h"

namespace tessvark {
namespace {

// Throws instead of returning null, because the constructor dereferences the result to build the
// outputs, frame path, catalogs and sources.
std::unique_ptr<SessionServer> MakeServer(const NativeSessionOptions& options) {
  if (!options.make_server) throw std::invalid_argument("a session needs a server factory");
  std::unique_ptr<SessionServer> server = options.make_server(options);
  if (!server) throw std::invalid_argument("the server factory made no server");
  return server;
}

}  // namespace

NativeSession::NativeSession(NativeSessionOptions options)
    : options_(std::move(options)),
      worker_(options_.clock_lane_interval_seconds, options_.other_lane_interval_seconds,
              options_.analysis_wait_seconds, [] { return UtcTimestampNow(); }, ReadZoneValue,
              options_.analysis_clock),
      server_(MakeServer(options_)),
      outputs_(engine_, *server_, settings_mutex_),
      frame_path_(engine_, worker_, *server_),
      catalogs_(engine_, worker_, *server_, outputs_, settings_mutex_),
      zones_(engine_, frame_path_, settings_mutex_),
      sources_(options_.ui_root, engine_, frame_path_, worker_, *server_, outputs_, settings_mutex_,
               options_.wall_clock) {
  KeepImageWorkOnCallingThread();
  KeepPictureBuffersForReuse();
}

NativeSession::~NativeSession() { Stop(); }

bool NativeSession::Start() {
  // The notes gathered here, including a failed save, are logged and published only after the
  // catalogs have added theirs.
  std::vector<std::string> notes = LoadStoredConfiguration();
  server_->SetStateStore(&worker_.StateStore());
  server_->SetRuntime(this);

  std::string stored_output;
  {
    // The stored output text lives in the engine, so it is read under the engine mutex; the
    // outputs start outside it.
    MutexLock engine(engine_.mutex);
    stored_output = engine_.zones.stored.output_config_text;
  }
  outputs_.Start([this] { return worker_.StateStore().SnapshotWithDisplay(); }, stored_output,
                 [this](const std::string& line) { LogLine(line); });

  // The hooks are set while the worker is still stopped, so its first analysis already reaches the
  // frame path and the outputs.
  worker_.SetAfterAnalysisHook([this] { frame_path_.RunPendingAnalysis(); });
  worker_.SetTickDoneHook([this] { OnAnalysisTick(); });
  worker_.SetAnalysisEnabled(false);
  {
    MutexLock engine(engine_.mutex);
    // Cleared because OnReceiverFrame and RunPendingAnalysis refuse all work while the engine is
    // stopping.
    engine_.stopping.exchange(false);
    worker_.SetSourceIdentity(std::nullopt);
    worker_.UpdateSetup(engine_.CurrentSetup());
  }

  // The server's routes reach the catalogs and the runtimes from the moment it listens, so both
  // are made first. Each runtime gets the session's callbacks before anything else is asked of
  // it; neither loads its library until a source of its kind is wanted.
  catalogs_.Load(options_.data_dir, options_.sports_catalog_path, notes);
  PublishSettingsNotes(std::move(notes));
  catalogs_.MarkAnalysisStarted();
  std::shared_ptr<NdiRuntime> ndi_runtime = options_.ndi_runtime;
  if (!ndi_runtime && options_.enable_ndi) ndi_runtime = MakeSdkRuntime();
  std::shared_ptr<NdiRuntime> omt_runtime = options_.enable_omt ? MakeSdkOmtRuntime() : nullptr;
  sources_.AttachRuntimes(std::move(ndi_runtime), std::move(omt_runtime));

  // On a failed listen, only the sender that outputs_.Start began is stopped; the worker and the
  // frame threads were never started.
  if (!server_->Start()) {
    outputs_.StopSender();
    return false;
  }
  worker_.UseSteadyClock();
  worker_.SetValuesPublishedHook(
      [this](std::uint64_t generation) { outputs_.ReleaseHold(generation); });
  worker_.Start();

  // The frame loops run before the stored source starts, so its first frames meet running
  // consumers.
  frame_path_.StartThreads();
  sources_.StartStored();
  return true;
}

void NativeSession::Stop() {
  sources_.BeginStop();
  // The stop flag makes OnReceiverFrame refuse frames from now on. Closing the slot before the
  // runtimes stop and the threads are joined wakes any loop blocked waiting for a newer frame.
  frame_path_.RequestStop();
  sources_.StopSrtListener();
  frame_path_.Slot().Close();
  sources_.StopRuntimes();
  frame_path_.JoinThreads();
  sources_.StopExamplePlayer();
  // The tick hook is cleared before the worker stops, so no late tick publishes into outputs that
  // are being stopped.
  worker_.SetTickDoneHook({});
  worker_.Stop();
  outputs_.StopSender();
  server_->SetRuntime(nullptr);
  server_->Stop();
}

void NativeSession::OnAnalysisTick() {
  // The state route is offered only while the worker holds a result, and every tick pushes the
  // current values to the outputs.
  server_->SetStateAvailable(worker_.HasResult());
  outputs_.PublishValues(worker_.StateStore().SnapshotWithDisplay());
}

void NativeSession::LogLine(const std::string& line) {
  // Flushed on each line so that log lines appear at once even when stderr is buffered.
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (options_.log_line) options_.log_line(line);
}

void NativeSession::PublishSettingsNotes(std::vector<std::string> notes) {
  // Lines are logged before the engine mutex is taken; only the store of the notes runs under it.
  for (const std::string& note : notes) LogLine("settings=" + note);
  MutexLock engine(engine_.mutex);
  engine_.settings_notes = std::move(notes);
}

std::vector<std::string> NativeSession::LoadStoredConfiguration() {
  // Without a data folder there is no config store and no notes, and the engine keeps its
  // defaults.
  if (options_.data_dir.empty()) return {};
  auto store = std::make_unique<ConfigStore>(std::filesystem::path(options_.data_dir));
  SourceConfiguration configuration;
  ConfigLoadResult loaded = store->Load(configuration, ReadStoredZoneList);

  bool save_due = loaded.zone_store_rewritten || loaded.geometry_needs_rewrite;
  // The third Example of earlier versions is the clip now.
  if (ParseSourceKind(configuration.source_type) == SourceKind::kExample &&
      configuration.source_id == "example-3") {
    configuration.source_id = "example-1";
    save_due = true;
  }
  const std::string defaults_path = options_.example_defaults_path.empty()
                                        ? options_.ui_root + "/assets/example/factory-defaults.json"
                                        : options_.example_defaults_path;
  // A defaults file whose status cannot be had (a link loop, a folder closed to us) is no file:
  // the start goes on without it.
  std::error_code status_error;
  if (options_.load_example_defaults &&
      std::filesystem::is_regular_file(std::filesystem::status(defaults_path, status_error))) {
    std::string error;
    if (store->ApplyFactoryDefaults(configuration, defaults_path, error)) save_due = true;
  }
  // The store now belongs to the engine, so a raw pointer is kept to save through after the move.
  ConfigStore* saver = store.get();
  {
    MutexLock engine(engine_.mutex);
    engine_.zones.config_store = std::move(store);
    ApplySourceConfiguration(configuration, engine_.selection, engine_.zones);
    engine_.PublishSelection();
  }
  // The vMix output is switched only when the file carried an output configuration; otherwise the
  // server keeps its own setting.
  if (configuration.output_config_loaded) {
    server_->SetOutputEnabled("vmix", configuration.vmix_enabled);
  }
  // The settings as read stay in use; the operator learns now, not at the next change, that
  // they did not reach the folder.
  if (std::string error; save_due && !saver->Save(configuration, error)) {
    loaded.notes.push_back(NotSavedDetail(error));
  }
  return std::move(loaded.notes);
}

}  // namespace tessvark
