// The host test and the input listing of VmixOutputController.
#include <string>

#include "outputs/vmix/vmix_api_document.h"
#include "outputs/vmix/vmix_http_client.h"
#include "outputs/vmix/vmix_json_text.h"
#include "outputs/vmix/vmix_output_controller.h"

namespace tessvark {
namespace {

// Time-out of each request in this file: the test, the field check and the listing each make one
// GET of /api/.
constexpr double kApiTimeoutSeconds = 1.0;

}  // namespace

// Tests the given settings, or those in force when none are given, and returns one JSON reply with
// ok, message, vMix's own details on success and the status object; the controller's state changes
// only when the tested host and port are those in force.
std::string VmixOutputController::TestConnection(const std::optional<VmixOutputConfig>& given) {
  // Copied under the lock so the request below runs without mutex_ held while config_ may change.
  VmixOutputConfig config;
  if (given) {
    config = *given;
  } else {
    MutexLock lock(mutex_);
    config = config_;
  }

  bool ok = false;
  VmixHttpResult result;
  std::vector<VmixFieldWarning> warnings;
  // Kept unescaped: it is escaped once, where a reply or the status document is written.
  std::string message;
  JsonWriter reply(kStateJson);
  reply.BeginObject();
  if (config.host.empty()) {
    message = "vMix host is required";
  } else {
    // No stop flag: only the time-out ends a request vMix never answers.
    result = VmixHttpGet(config.host, config.port, "/api/", kApiTimeoutSeconds, nullptr);
    if (!result.error.empty()) {
      message = result.error;
    } else {
      const VmixApiResponse document = ReadVmixApiResponse(result.body, true);
      if (!document.ok) {
        message = document.error;
      } else {
        ok = true;
        message = "vMix detected";
        reply.Key("ok").Bool(true);
        reply.Key("name").OptionalString(document.computer_name);
        reply.Key("version").OptionalString(document.version);
        reply.Key("edition").OptionalString(document.edition);
        reply.Key("host").String(config.host);
        reply.Key("port").Int(config.port);
        reply.Key("message").String(message);
        // Checked against the tested settings, which may differ from those in force.
        warnings = FindUnknownVmixFields(config, document.inputs);
        if (!warnings.empty()) WriteVmixFieldWarnings(warnings, reply.Key("field_warnings"));
      }
    }
  }
  // Each failure branch only sets message, so the reply gets ok and message exactly once on either
  // path.
  if (!ok) reply.Key("ok").Bool(false).Key("message").String(message);

  {
    MutexLock lock(mutex_);
    // What another host (the page's unsaved form) did says nothing of the one in force.
    if (config.host == config_.host && config.port == config_.port) {
      // With no host no request was made, so only the error is recorded and no failure starts its
      // retry delays.
      if (config.host.empty()) {
        last_error_ = message;
      } else if (ok) {
        // failing_try is true: a successful test counts as the try that shows vMix answering again
        // and can end a failure state.
        NoteAnswerLocked(result, false, true);
        KeepFieldCheckLocked(config, std::move(warnings));
      } else {
        NoteFailureLocked(message, false);
      }
      wake_.SignalAll();
    }
    reply.Key("status");
    WriteStatusObjectLocked(reply);
  }
  // Outside the lock: FlushLogLines takes mutex_ itself and calls the log callback without it.
  FlushLogLines();
  return reply.EndObject().Take();
}

// Reads vMix's document with the larger read-back cap and returns the mapped fields it lacks; any
// failed request or document returns none and changes nothing.
std::vector<VmixFieldWarning> VmixOutputController::CheckMappedFields(
    const VmixOutputConfig& config) {
  if (config.host.empty()) return {};
  std::vector<ReadMark> marks;
  std::uint64_t host_epoch = 0;
  {
    MutexLock lock(mutex_);
    // Taken before the request so that writes and host changes during it can be told apart
    // afterwards.
    marks = MarkFieldsLocked();
    host_epoch = host_epoch_;
  }
  // The sender's own read of vMix's document, as long as a production's may be.
  const VmixHttpResult result =
      VmixHttpGet(config.host, config.port, "/api/", kApiTimeoutSeconds, nullptr, kVmixReadBackBytes);
  if (!result.error.empty()) return {};
  const VmixApiResponse document = ReadVmixApiResponse(result.body, true, kVmixReadBackXml);
  if (!document.ok) return {};
  std::vector<VmixFieldWarning> warnings = FindUnknownVmixFields(config, document.inputs);
  {
    MutexLock lock(mutex_);
    // vMix answered the host in force: the output is connected from now on (a save shows so at
    // once), and the texts it listed are what its fields show.
    if (config.host == config_.host && config.port == config_.port && host_epoch == host_epoch_) {
      NoteAnswerLocked(result, false, true);
      TakeReadBackLocked(document, marks);
      wake_.SignalAll();
    }
    // Outside the condition: KeepFieldCheckLocked keeps the warnings only while host, port and
    // outputs are still those checked.
    KeepFieldCheckLocked(config, warnings);
  }
  FlushLogLines();
  return warnings;
}

// Lists vMix's inputs for the given settings; the reply always has ok, message and an inputs
// array, empty on failure.
std::string VmixOutputController::DiscoverInputs(const VmixOutputConfig& config) {
  const auto failure = [](const std::string& message) {
    return JsonWriter(kStateJson)
        .BeginObject()
        .Key("ok").Bool(false)
        .Key("message").String(message)
        .Key("inputs").BeginArray().EndArray()
        .EndObject()
        .Take();
  };
  if (config.host.empty()) return failure("vMix host is required");
  const VmixHttpResult result = VmixHttpGet(config.host, config.port, "/api/", kApiTimeoutSeconds, nullptr);
  if (!result.error.empty()) return failure(result.error);
  const VmixApiResponse document = ReadVmixApiResponse(result.body, false);
  // Only a document that is not well-formed fails the listing; any other document error still
  // gives ok with whatever inputs were read.
  if (document.error == "not well-formed") return failure("not well-formed");
  JsonWriter reply(kStateJson);
  reply.BeginObject();
  reply.Key("ok").Bool(true);
  reply.Key("version").OptionalString(document.version);
  reply.Key("edition").OptionalString(document.edition);
  reply.Key("inputs").Raw(JsonWriter(kVmixListingJson).Value(document.inputs).Take());
  reply.Key("computer_name").OptionalString(document.computer_name);
  reply.Key("message").String("vMix inputs discovered");
  return reply.EndObject().Take();
}

}  // namespace tessvark
