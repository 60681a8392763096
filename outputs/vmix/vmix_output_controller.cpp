#include "outputs/vmix/vmix_output_controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>

#include "core/steady_clock.h"
#include "core/text.h"
#include "outputs/vmix/vmix_api_document.h"
#include "outputs/vmix/vmix_http_client.h"
#include "outputs/vmix/vmix_json_text.h"
#include "outputs/vmix/vmix_set_text.h"
#include "platform/thread_name.h"

namespace tessvark {
namespace {

// The answers whose times set the time-out, and how far beyond the slowest of them it lies.
constexpr std::size_t kAnswersWeighed = 8;
constexpr double kTimeoutPerAnswer = 2.5;

std::optional<std::int64_t> SequenceOf(const StateValue& snapshot, bool accept_double) {
  if (snapshot.kind != StateKind::kObject) return std::nullopt;
  const StateValue* sequence = snapshot.Find("sequence");
  if (sequence == nullptr) return std::nullopt;
  if (sequence->kind == StateKind::kInt) return sequence->int_value;
  if (accept_double && sequence->kind == StateKind::kDouble) {
    const double value = sequence->double_value;
    // Only values an int64 can hold are converted.
    if (value > -9.2e18 && value < 9.2e18) return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

std::string StateJsonOrNull(const StateValue& value) {
  try {
    return value.ToJson(false);
  } catch (const std::exception&) {
    // A value that cannot be written as JSON (a non-finite number) is shown as unknown.
    return "null";
  }
}

// One field the sender writes: the mapping of an enabled output with an input.
struct WrittenField {
  const VmixOutput* output;
  const VmixMapping* mapping;
  const std::string* input;
};

// Each field of each input once, the first mapping that writes it winning: a file stored before
// such mappings were refused may map one field twice, and vMix takes each value once.
std::vector<WrittenField> WrittenFields(const VmixOutputConfig& cfg) {
  std::vector<WrittenField> fields;
  for (const VmixOutput& output : cfg.outputs) {
    const std::optional<std::string>& input = VmixInputReference(output);
    if (!output.enabled || !input) continue;
    for (const VmixMapping& mapping : output.mappings) {
      const bool written = std::any_of(fields.begin(), fields.end(), [&](const WrittenField& field) {
        return *field.input == *input && field.mapping->field == mapping.field;
      });
      if (!written) fields.push_back(WrittenField{&output, &mapping, &*input});
    }
  }
  return fields;
}

bool WritesField(const std::vector<WrittenField>& fields, const std::string& input, const std::string& field) {
  return std::any_of(fields.begin(), fields.end(), [&](const WrittenField& written) {
    return *written.input == input && written.mapping->field == field;
  });
}

void WriteOptionalInt(const std::optional<std::int64_t>& value, JsonWriter& out) {
  if (value) {
    out.Int(*value);
  } else {
    out.Null();
  }
}

// vMix answered the request, whatever it said: an HTTP error, or an answer too long or not HTTP,
// still came from the host.
bool IsAnswer(const std::string& error) {
  return error.empty() || error.rfind("HTTP Error ", 0) == 0 || error == kVmixResponseTooLarge ||
         error == kVmixNotWellFormed;
}

// vMix answered that it would not do what was asked.
bool IsRefusal(const std::string& error) {
  return error.rfind("HTTP Error ", 0) == 0;
}

std::string NotReadBackWords(const std::string& error) {
  return "vMix's texts cannot be read back: " + error;
}

// Nothing takes connections there, so no SetText can work either.
bool IsNoHost(const std::string& error) {
  return error == kVmixConnectionRefused || error == kVmixHostNotFound || error == kVmixInvalidHost ||
         error == "vMix host is required";
}

}  // namespace

std::string UtcTimestampMicros() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  std::int64_t seconds = micros / 1000000;
  std::int64_t fraction = micros % 1000000;
  if (fraction < 0) {
    fraction += 1000000;
    seconds -= 1;
  }
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(fraction));
  return buffer;
}

void AddDerivedVmixSources(std::vector<std::string>& sources) {
  const auto has = [&sources](const char* name) {
    return std::find(sources.begin(), sources.end(), name) != sources.end();
  };
  if (has("period") && !has("period_display")) sources.emplace_back("period_display");
  if (has("down")) {
    if (!has("down_display")) sources.emplace_back("down_display");
    if (!has("down_distance")) sources.emplace_back("down_distance");
  }
}

VmixOutputController::VmixOutputController(VmixValueProvider provider, VmixAdapterLister adapter_lister,
                                           std::chrono::milliseconds stop_clear_wait,
                                           std::chrono::milliseconds lan_probe_timeout, VmixSenderTiming timing,
                                           VmixLogLine log)
    : provider_(std::move(provider)),
      adapter_lister_(adapter_lister ? std::move(adapter_lister) : VmixAdapterLister(ListIpv4Adapters)),
      stop_clear_wait_(stop_clear_wait),
      lan_probe_timeout_(lan_probe_timeout),
      timing_(timing),
      log_(std::move(log)) {
  MutexLock lock(mutex_);
  retry_delay_ = timing_.retry_delay;
  timeout_ = timing_.timeout;
  RebuildMappingStatuses();
}

VmixOutputController::~VmixOutputController() { StopSender(); }

VmixOutputControllerPtr MakeVmixOutputController(VmixValueProvider provider, VmixAdapterLister adapter_lister,
                                                 std::chrono::milliseconds stop_clear_wait,
                                                 std::chrono::milliseconds lan_probe_timeout, VmixSenderTiming timing,
                                                 VmixLogLine log) {
  return std::make_unique<VmixOutputController>(std::move(provider), std::move(adapter_lister), stop_clear_wait,
                                                lan_probe_timeout, timing, std::move(log));
}

void VmixOutputController::RebuildMappingStatuses() {
  std::vector<VmixMappingStatus> rebuilt;
  for (const VmixOutput& output : config_.outputs) {
    for (const VmixMapping& mapping : output.mappings) {
      VmixMappingStatus status;
      status.output_id = output.id;
      status.input = VmixInputReference(output);
      status.field = mapping.field;
      status.source = mapping.source;
      status.output_enabled = output.enabled;
      if (const VmixMappingStatus* previous = FindMappingStatus(output.id, mapping.field)) {
        status.last_status = previous->last_status;
        status.last_success = previous->last_success;
        status.last_error = previous->last_error;
        status.last_value = previous->last_value;
        status.last_sequence = previous->last_sequence;
      } else {
        status.last_status = config_.enabled && output.enabled ? "idle" : "disabled";
      }
      rebuilt.push_back(std::move(status));
    }
  }
  mapping_statuses_ = std::move(rebuilt);
}

// Resets the status word of every mapping (or of the mappings of the given outputs).
void VmixOutputController::ResetStatusesOf(const std::vector<std::string>* output_ids) {
  for (VmixMappingStatus& status : mapping_statuses_) {
    if (output_ids != nullptr &&
        std::find(output_ids->begin(), output_ids->end(), status.output_id) == output_ids->end()) {
      continue;
    }
    status.last_status = status.output_enabled ? "idle" : "disabled";
  }
}

VmixMappingStatus* VmixOutputController::FindMappingStatus(const std::string& output_id, const std::string& field) {
  for (VmixMappingStatus& status : mapping_statuses_) {
    if (status.output_id == output_id && status.field == field) return &status;
  }
  return nullptr;
}

VmixOutputController::FieldRecord* VmixOutputController::FindRecord(const std::string& input,
                                                                    const std::string& field) {
  for (FieldRecord& record : fields_) {
    if (record.input == input && record.field == field) return &record;
  }
  return nullptr;
}

VmixOutputController::FieldRecord& VmixOutputController::RecordOf(const std::string& input,
                                                                  const std::string& field) {
  if (FieldRecord* record = FindRecord(input, field)) return *record;
  FieldRecord& record = fields_.emplace_back();
  record.input = input;
  record.field = field;
  return record;
}

bool VmixOutputController::Satisfied(const FieldRecord& record) const {
  if (!record.wanted || record.in_flight || record.knowledge == FieldRecord::Knowledge::kUnknown) return false;
  if (record.text == record.wanted) return true;
  // vMix shows the text in a form of its own: written twice, it showed the same other text after
  // both writes, and a third would change nothing.
  return record.sent == record.wanted && record.form_writes >= 2 && record.text == record.form;
}

void VmixOutputController::StartSender() {
  bool fetch = false;
  {
    MutexLock lock(mutex_);
    if (started_) return;
    fetch = static_cast<bool>(provider_);
  }
  std::optional<StateValue> snapshot;
  if (fetch) snapshot = provider_();
  MutexLock lock(mutex_);
  if (started_) return;
  stopping_ = false;
  started_ = true;
  for (std::atomic<bool>& stop : lane_stop_) stop = false;
  if (snapshot) {
    pending_values_ = std::move(*snapshot);
    pending_valid_ = true;
  }
  next_read_at_ = 0.0;
  for (int lane = 0; lane < kVmixSendLanes; ++lane) lanes_.emplace_back(&VmixOutputController::RunLane, this, lane);
}

void VmixOutputController::StopSender() {
  search_.cancel = true;
  {
    MutexLock lock(search_.thread_mutex);
    if (search_.thread.joinable()) search_.thread.join();
  }
  MutexLock lock(mutex_);
  std::vector<Job> blanks;
  if (started_ && !stopping_) blanks = QuitBlanksLocked();
  // The requests in flight end now: no blank waits behind one, and none is sent after a blank.
  stopping_ = true;
  for (std::atomic<bool>& stop : lane_stop_) stop = true;
  wake_.SignalAll();
  std::vector<std::thread> lanes = std::move(lanes_);
  lanes_.clear();
  lock.Unlock();
  for (std::thread& lane : lanes) lane.join();
  // All blanks at once, each on a connection of its own: a slow vMix carries each out as it
  // arrives, and one that never answers holds the quit no longer than the clear wait.
  const double wait = std::chrono::duration<double>(stop_clear_wait_).count();
  std::vector<std::thread> senders;
  for (const Job& blank : blanks) {
    senders.emplace_back([this, &blank, wait] {
      NameThisThread("vmix");
      const VmixHttpResult result =
          VmixHttpGet(blank.host, blank.port, BuildSetTextPath(blank.input, blank.field, blank.text), wait, nullptr);
      MutexLock finished(mutex_);
      FinishJobLocked(blank, result, std::nullopt);
    });
  }
  for (std::thread& sender : senders) sender.join();
  FlushLogLines();
  MutexLock ended(mutex_);
  started_ = false;
}

std::vector<VmixOutputController::Job> VmixOutputController::QuitBlanksLocked() {
  const bool wrote = std::any_of(fields_.begin(), fields_.end(), [](const FieldRecord& record) { return record.written; });
  std::vector<Job> blanks;
  if (config_.host.empty() || !(clear_requested_ || (config_.enabled && wrote))) return blanks;
  std::vector<Wanted> fields = MappedTextsLocked(std::nullopt);
  for (const auto& [input, field] : retired_) {
    fields.push_back(Wanted{std::string(), input, field, std::string(), StateValue::MakeString(std::string())});
  }
  for (Wanted& field : fields) {
    // A field known to be empty, or whose blank is on its way already, needs none.
    const FieldRecord* record = FindRecord(field.input, field.field);
    const bool empty = record != nullptr && (record->in_flight ? record->flight_text.empty()
                                                               : record->knowledge != FieldRecord::Knowledge::kUnknown &&
                                                                     record->text == std::string());
    const bool listed = std::any_of(blanks.begin(), blanks.end(), [&field](const Job& blank) {
      return blank.input == field.input && blank.field == field.field;
    });
    if (empty || listed) continue;
    Job& blank = blanks.emplace_back();
    blank.kind = Job::Kind::kWrite;
    blank.host = config_.host;
    blank.port = config_.port;
    blank.host_epoch = host_epoch_;
    blank.input = std::move(field.input);
    blank.field = std::move(field.field);
    blank.value = std::move(field.value);
    blank.output_id = std::move(field.output_id);
  }
  return blanks;
}

void VmixOutputController::ApplyConfig(VmixOutputConfig config) {
  bool fetch = false;
  {
    MutexLock lock(mutex_);
    fetch = !pending_valid_ && provider_;
  }
  std::optional<StateValue> fetched;
  if (fetch) fetched = provider_();
  MutexLock lock(mutex_);

  const VmixOutputConfig old = std::move(config_);
  const bool host_changed = old.host != config.host || old.port != config.port;
  std::vector<std::string> changed_ids;
  for (const VmixOutput& before : old.outputs) {
    const auto namesake = std::find_if(config.outputs.begin(), config.outputs.end(),
                                       [&before](const VmixOutput& after) { return after.id == before.id; });
    if (namesake == config.outputs.end() || !VmixOutputEquals(*namesake, before)) changed_ids.push_back(before.id);
  }
  for (const VmixOutput& after : config.outputs) {
    const bool known = std::any_of(old.outputs.begin(), old.outputs.end(),
                                   [&after](const VmixOutput& before) { return before.id == after.id; });
    if (!known) changed_ids.push_back(after.id);
  }

  if (host_changed) {
    // What was known of the old host says nothing of the new one.
    fields_.clear();
    retired_.clear();
    field_problems_.clear();
    last_error_.reset();
    failing_ = false;
    refusing_ = false;
    refused_.reset();
    retry_delay_ = timing_.retry_delay;
    retry_at_ = 0.0;
    last_answer_.reset();
    answer_seconds_.clear();
    timeout_ = timing_.timeout;
    timed_out_ = false;
    slow_ = false;
    text_answered_ = false;
    read_in_flight_ = false;
    next_read_at_ = 0.0;
    read_error_.reset();
    read_error_logged_ = false;
    ++host_epoch_;
    // Requests still waiting at the old host would hold the lanes the new one needs.
    for (std::atomic<bool>& stop : lane_stop_) stop = true;
  } else {
    if (old.enabled) RetireFieldsOutOfUse(old, config);
    // A changed output is checked afresh; what was found of it no longer says anything.
    std::erase_if(field_problems_, [&changed_ids](const VmixFieldWarning& problem) {
      return std::find(changed_ids.begin(), changed_ids.end(), problem.output_id) != changed_ids.end();
    });
  }
  config_ = std::move(config);
  RebuildMappingStatuses();

  if (config_.enabled) {
    if (!old.enabled || host_changed) {
      ResetStatusesOf(nullptr);
      next_read_at_ = 0.0;
    } else if (!changed_ids.empty()) {
      ResetStatusesOf(&changed_ids);
    }
    if (!pending_valid_ && fetched) {
      pending_values_ = std::move(*fetched);
      pending_valid_ = true;
    }
  } else {
    if (old.enabled) {
      clear_requested_ = true;
      clear_targets_.reset();
      clear_known_.reset();
    }
    for (VmixMappingStatus& status : mapping_statuses_) status.last_status = "disabled";
  }
  wake_.SignalAll();
}

VmixOutputConfig VmixOutputController::GetConfig() {
  MutexLock lock(mutex_);
  return config_;
}

void VmixOutputController::PublishValues(StateValue values) {
  MutexLock lock(mutex_);
  pending_values_ = std::move(values);
  pending_valid_ = true;
  // Nothing published during a hold is sent: ReleaseHold drops it. The program publishes after
  // every picture it reads: with output off the send lanes sleep on, and without a host one lane
  // is enough to say that it is missing.
  if (held_ || !(config_.enabled || clear_requested_)) return;
  if (config_.host.empty()) {
    wake_.Signal();
  } else {
    wake_.SignalAll();
  }
}

void VmixOutputController::SetActiveSources(std::optional<std::vector<std::string>> sources, std::uint64_t id) {
  if (sources) AddDerivedVmixSources(*sources);
  MutexLock lock(mutex_);
  if (sources) {
    restrict_sources_ = true;
    active_sources_ = std::move(*sources);
    held_ = true;
    hold_id_ = id;
    pending_valid_ = false;
  } else {
    restrict_sources_ = false;
    active_sources_.clear();
    held_ = false;
  }
  wake_.SignalAll();
}

void VmixOutputController::ReleaseHold(std::uint64_t id) {
  MutexLock lock(mutex_);
  if (!held_ || hold_id_ != id) return;
  held_ = false;
  pending_valid_ = false;
}

void VmixOutputController::RequestClear() {
  MutexLock lock(mutex_);
  if (stopping_ || !config_.enabled) return;
  pending_valid_ = false;
  clear_requested_ = true;
  clear_targets_.reset();
  clear_known_.reset();
  wake_.SignalAll();
}

bool VmixOutputController::IsActiveSource(const std::string& source) const {
  return !restrict_sources_ || std::find(active_sources_.begin(), active_sources_.end(), source) != active_sources_.end();
}

bool VmixOutputController::CanSendLocked() const {
  return started_ && !config_.host.empty() && !FailsLocked();
}

std::vector<VmixOutputController::Wanted> VmixOutputController::MappedTextsLocked(
    const std::optional<StateValue>& values) const {
  std::vector<Wanted> wanted;
  for (const WrittenField& written : WrittenFields(config_)) {
    const VmixMapping& mapping = *written.mapping;
    Wanted text{written.output->id, *written.input, mapping.field, std::string(), StateValue::MakeString(std::string())};
    if (values) {
      if (!IsActiveSource(mapping.source)) continue;
      text.value = VmixSourceValue(*values, mapping.source);
      text.text = FormatSetTextValue(text.value);
    }
    wanted.push_back(std::move(text));
  }
  return wanted;
}

void VmixOutputController::RefreshWantedLocked(double now) {
  // A blanking is fixed once it can go out: a value published by then (a first save after values
  // came) is what the field should show, and writing a blank first would flash it empty on air.
  if (clear_requested_ && !clear_targets_ && CanSendLocked()) {
    if (pending_valid_ && config_.enabled && !held_) clear_known_ = pending_values_;
    clear_targets_ = MappedTextsLocked(clear_known_);
    // A field outside the sport's sources gets its blank all the same.
    if (clear_known_) {
      for (const WrittenField& written : WrittenFields(config_)) {
        if (IsActiveSource(written.mapping->source)) continue;
        clear_targets_->push_back(Wanted{written.output->id, *written.input, written.mapping->field, std::string(),
                                         StateValue::MakeString(std::string())});
      }
    }
  }
  std::vector<Wanted> wanted;
  if (clear_requested_) {
    wanted = clear_targets_ ? *clear_targets_ : MappedTextsLocked(std::nullopt);
  } else if (config_.enabled && !held_ && pending_valid_) {
    wanted = MappedTextsLocked(pending_values_);
  }
  if (clear_requested_ || config_.enabled) {
    for (const auto& [input, field] : retired_) {
      wanted.push_back(Wanted{std::string(), input, field, std::string(), StateValue::MakeString(std::string())});
    }
  }

  for (FieldRecord& record : fields_) record.wanted.reset();
  for (Wanted& text : wanted) {
    FieldRecord& record = RecordOf(text.input, text.field);
    if (record.wanted) continue;  // the first mapping of a field wins
    record.wanted = std::move(text.text);
    record.wanted_value = std::move(text.value);
    record.wanted_output = std::move(text.output_id);
  }
  for (FieldRecord& record : fields_) {
    if (!record.wanted || Satisfied(record)) {
      record.wrong_since = 0.0;
    } else if (record.wrong_since == 0.0) {
      record.wrong_since = now;
      record.wrong_since_utc = UtcTimestampMicros();
    }
  }
  std::erase_if(retired_, [this](const std::pair<std::string, std::string>& field) {
    mutex_.AssertHeld();
    const FieldRecord* record = FindRecord(field.first, field.second);
    return record != nullptr && Satisfied(*record);
  });

  const bool all_shown =
      std::all_of(wanted.begin(), wanted.end(), [this](const Wanted& text) {
        mutex_.AssertHeld();
        const FieldRecord* record = FindRecord(text.input, text.field);
        return record != nullptr && Satisfied(*record);
      });
  if (!all_shown) return;
  if (clear_requested_ && clear_targets_) {
    clear_requested_ = false;
    clear_targets_.reset();
    last_sequence_sent_ = clear_known_ ? SequenceOf(*clear_known_, true) : std::nullopt;
    clear_known_.reset();
    wake_.SignalAll();
    RefreshWantedLocked(now);
  } else if (!clear_requested_ && config_.enabled && !held_ && pending_valid_) {
    last_sequence_sent_ = SequenceOf(pending_values_, true);
  }
}

std::vector<VmixOutputController::ReadMark> VmixOutputController::MarkFieldsLocked() const {
  std::vector<ReadMark> marks;
  for (const FieldRecord& record : fields_) {
    marks.push_back(ReadMark{record.input, record.field, record.requests, record.in_flight});
  }
  return marks;
}

VmixOutputController::FieldRecord* VmixOutputController::NextToWriteLocked(double now, bool failing_try,
                                                                            std::optional<double>& wake_at) {
  // While no read-back can tell (it failed, or takes longer than a text's time-out), a field whose
  // text is unknown is written as it is.
  const double read_late_at = read_started_at_ + timeout_;
  const bool blind = read_error_ || (read_in_flight_ && now >= read_late_at);
  bool waits_for_read = false;
  FieldRecord* next = nullptr;
  for (FieldRecord& record : fields_) {
    if (!record.wanted || record.in_flight || Satisfied(record)) continue;
    if (!failing_try) {
      if (now < record.retry_at) {
        wake_at = std::min(wake_at.value_or(record.retry_at), record.retry_at);
        continue;
      }
      if (record.knowledge == FieldRecord::Knowledge::kUnknown && !blind) {
        waits_for_read = true;
        continue;
      }
    }
    // The field that has waited longest goes first, so that no field waits behind another.
    if (next == nullptr || record.wrong_since < next->wrong_since) next = &record;
  }
  if (waits_for_read && read_in_flight_) wake_at = std::min(wake_at.value_or(read_late_at), read_late_at);
  return next;
}

bool VmixOutputController::UnknownFieldDueLocked(double now) const {
  return std::any_of(fields_.begin(), fields_.end(), [now](const FieldRecord& record) {
    return record.knowledge == FieldRecord::Knowledge::kUnknown && record.wanted && !record.in_flight &&
           now >= record.retry_at;
  });
}

VmixOutputController::Job VmixOutputController::TakeJobLocked(double now, std::optional<double>& wake_at) {
  const auto wake_by = [&wake_at](double at) { wake_at = std::min(wake_at.value_or(at), at); };
  RefreshWantedLocked(now);
  Job job;
  if (!config_.enabled && !clear_requested_) return job;
  const bool work = clear_requested_ || std::any_of(fields_.begin(), fields_.end(), [](const FieldRecord& record) {
                      return record.wanted.has_value();
                    });
  if (config_.host.empty()) {
    if (work) last_error_ = "vMix host is required";
    return job;
  }
  job.host = config_.host;
  job.port = config_.port;
  job.host_epoch = host_epoch_;
  if (timed_out_ && !failing_) {
    // Slow so far; with no answer for the slow time-out, vMix fails.
    const double silent_at = last_answer_.value_or(now) + timing_.slow_timeout;
    if (now >= silent_at) {
      NoteFailureLocked("timed out", false);
    } else {
      wake_by(silent_at);
    }
  }
  const bool blind = read_error_.has_value();
  const auto read = [&] {
    mutex_.AssertHeld();
    job.kind = Job::Kind::kRead;
    job.timeout = timing_.slow_timeout;
    job.marks = MarkFieldsLocked();
    job.checked = config_;
    read_in_flight_ = true;
    read_started_at_ = now;
    next_read_at_ = now + timing_.read_back;
  };
  const auto write = [&](FieldRecord& next, double timeout) {
    mutex_.AssertHeld();
    job.kind = Job::Kind::kWrite;
    job.timeout = timeout;
    job.input = next.input;
    job.field = next.field;
    job.text = *next.wanted;
    job.value = next.wanted_value;
    job.output_id = next.wanted_output;
    next.in_flight = true;
    next.flight_text = job.text;
    ++next.requests;
    if (!job.text.empty()) next.written = true;
    // The blanking that follows a switch-off leaves the mappings showing "disabled".
    if (VmixMappingStatus* status = config_.enabled ? FindMappingStatus(job.output_id, job.field) : nullptr) {
      status->last_status = "sending";
      status->last_error.reset();
    }
  };

  if (FailsLocked()) {
    // One try per retry delay, whatever is published meanwhile; the delays run from the tries'
    // starts, so that a try vMix never answers holds back no other.
    if (now < retry_at_) {
      wake_by(retry_at_);
      return job;
    }
    // A read-back tells at once what every field shows; whether vMix takes texts again, or
    // answers while its document cannot be read, only a text tells.
    FieldRecord* next = refusing_ || blind ? NextToWriteLocked(now, true, wake_at) : nullptr;
    if (next != nullptr) {
      write(*next, timing_.slow_timeout);
    } else if (!read_in_flight_) {
      read();
    } else {
      return job;
    }
    job.failing_try = true;
    retry_delay_ = std::min(retry_delay_ * 2.0, timing_.retry_delay_bound);
    retry_at_ = now + retry_delay_;
    return job;
  }

  if (!read_in_flight_) {
    // The read-back period, or after a failed read its retry; at once for a field whose text a
    // read must tell, once its own retry is due.
    if (now >= next_read_at_ || (!blind && UnknownFieldDueLocked(now))) {
      read();
      return job;
    }
    wake_by(next_read_at_);
  }
  FieldRecord* next = NextToWriteLocked(now, false, wake_at);
  if (next != nullptr) write(*next, timeout_);
  return job;
}

void VmixOutputController::RunLane(int lane) {
  NameThisThread("vmix");
  for (;;) {
    Job job;
    {
      MutexLock lock(mutex_);
      for (;;) {
        if (stopping_) return;
        const double now = SteadyClockSeconds();
        std::optional<double> wake_at;
        job = TakeJobLocked(now, wake_at);
        if (job.kind != Job::Kind::kNone) break;
        if (wake_at) {
          wake_.WaitFor(std::chrono::duration<double>(std::max(*wake_at - now, 0.01)));
        } else {
          wake_.Wait();
        }
      }
      lane_stop_[lane] = false;
    }
    FlushLogLines();
    const bool read = job.kind == Job::Kind::kRead;
    const std::string path = read ? std::string("/api/") : BuildSetTextPath(job.input, job.field, job.text);
    const VmixHttpResult result = VmixHttpGet(job.host, job.port, path, job.timeout, &lane_stop_[lane],
                                              read ? kVmixReadBackBytes : kVmixAnswerBytes);
    // Read outside the lock: the document may be large.
    std::optional<VmixApiResponse> document;
    if (read && result.error.empty()) document = ReadVmixApiResponse(result.body, true, kVmixReadBackXml);
    {
      MutexLock lock(mutex_);
      FinishJobLocked(job, result, document);
      wake_.SignalAll();
    }
    FlushLogLines();
  }
}

void VmixOutputController::FinishJobLocked(const Job& job, const VmixHttpResult& result,
                                           const std::optional<VmixApiResponse>& document) {
  // A request to a host no longer in force says nothing of the one that is.
  if (job.host_epoch != host_epoch_) return;
  const double now = SteadyClockSeconds();
  if (job.kind == Job::Kind::kRead) {
    read_in_flight_ = false;
    if (result.error == "stopped") return;
    if (IsAnswer(result.error)) NoteAnswerLocked(result, false, job.failing_try);
    const std::string error = !result.error.empty() ? result.error
                              : !document           ? std::string(kVmixNotWellFormed)
                                                    : document->error;
    if (error.empty()) {
      TakeReadBackLocked(*document, job.marks);
      if (job.checked) KeepFieldCheckLocked(*job.checked, FindUnknownVmixFields(*job.checked, document->inputs));
      return;
    }
    const bool no_host = IsNoHost(error);
    if (no_host || (job.failing_try && !IsAnswer(result.error))) NoteFailureLocked(error, false);
    if (IsRefusal(error)) NoteRefusalLocked({std::string(), "/api/"}, error);
    if (!no_host) NoteReadFailureLocked(error);
    return;
  }

  FieldRecord* record = FindRecord(job.input, job.field);
  if (record != nullptr) record->in_flight = false;
  VmixMappingStatus* status = config_.enabled ? FindMappingStatus(job.output_id, job.field) : nullptr;
  if (!result.error.empty()) {
    // vMix may or may not have carried it out: a read-back tells before the field is written again.
    if (record != nullptr) {
      if (record->knowledge == FieldRecord::Knowledge::kUnlisted) {
        record->text.reset();
      } else {
        record->knowledge = FieldRecord::Knowledge::kUnknown;
      }
    }
    if (result.error == "stopped") return;
    if (status != nullptr) {
      status->last_status = "error";
      status->last_error = result.error;
    }
    if (IsAnswer(result.error)) {
      // vMix refused this text. Only this field waits while vMix takes the others.
      NoteAnswerLocked(result, true, job.failing_try);
      if (record != nullptr) {
        record->error = result.error;
        record->retry_delay = record->retry_delay == 0.0 ? timing_.retry_delay
                                                          : std::min(record->retry_delay * 2.0, timing_.retry_delay_bound);
        record->retry_at = now + record->retry_delay;
      }
      NoteRefusalLocked({job.input, job.field}, result.error);
      return;
    }
    text_answered_ = false;
    if (result.error == "timed out") timeout_ = std::min(timeout_ * 2.0, timing_.slow_timeout);
    if (result.error == "timed out" && !failing_ && last_answer_ && now - *last_answer_ < timing_.slow_timeout) {
      // vMix answered a moment ago: slow, not gone, and it may carry this text out yet.
      timed_out_ = true;
      NoteSlowLocked();
    } else {
      NoteFailureLocked(result.error, false);
    }
    return;
  }
  NoteAnswerLocked(result, true, job.failing_try);
  refused_.reset();
  if (refusing_) {
    refusing_ = false;
    if (!failing_) EndFailureLocked();
  }
  if (record != nullptr) {
    if (record->knowledge != FieldRecord::Knowledge::kUnlisted) record->knowledge = FieldRecord::Knowledge::kListed;
    record->text = job.text;
    if (record->sent != job.text) {
      record->sent = job.text;
      record->form.reset();
      record->form_writes = 0;
    }
    record->unread_write = true;
    record->error.reset();
    record->retry_delay = 0.0;
    record->retry_at = 0.0;
  }
  if (status != nullptr) {
    status->last_status = "success";
    status->last_success = UtcTimestampMicros();
    status->last_error.reset();
    status->last_value = job.value;
    status->last_sequence.reset();
    if (!job.text.empty()) status->last_sequence = SequenceOf(pending_values_, false);
  }
}

void VmixOutputController::TakeReadBackLocked(const VmixApiResponse& document, const std::vector<ReadMark>& marks) {
  if (read_error_) {
    if (read_error_logged_) log_due_.push_back("vmix=texts read back again");
    read_error_.reset();
    read_error_logged_ = false;
  }
  for (FieldRecord& record : fields_) {
    const auto mark = std::find_if(marks.begin(), marks.end(), [&record](const ReadMark& read) {
      return read.input == record.input && read.field == record.field;
    });
    // A request for the field that ran beside the read-back may have landed before or after it.
    const bool touched = mark != marks.end() ? mark->in_flight || mark->requests != record.requests : record.requests != 0;
    if (touched || record.in_flight) continue;
    const VmixInputTexts* input = FindVmixInput(document.input_texts, record.input);
    const std::string* text = input != nullptr ? FindVmixFieldText(*input, record.field) : nullptr;
    if (text != nullptr) {
      if (record.unread_write && record.sent) {
        // What vMix made of the text last written.
        if (*text == *record.sent) {
          record.form.reset();
          record.form_writes = 0;
        } else if (record.form == *text) {
          ++record.form_writes;
        } else {
          record.form = *text;
          record.form_writes = 1;
        }
      } else if (record.form && *text != *record.form) {
        record.form.reset();
        record.form_writes = 0;
      }
      record.unread_write = false;
      record.knowledge = FieldRecord::Knowledge::kListed;
      record.text = *text;
    } else if (record.knowledge != FieldRecord::Knowledge::kUnlisted) {
      // vMix takes a SetText for a field its document does not list without a word: what was
      // written last is all that can be known of it.
      record.knowledge = FieldRecord::Knowledge::kUnlisted;
      record.text.reset();
    }
  }
}

void VmixOutputController::NoteAnswerLocked(const VmixHttpResult& result, bool set_text, bool failing_try) {
  last_answer_ = SteadyClockSeconds();
  if (result.error.empty()) last_success_ = UtcTimestampMicros();
  timed_out_ = false;
  if (set_text) {
    text_answered_ = true;
    const double elapsed = result.elapsed_ms / 1000.0;
    answer_seconds_.push_back(elapsed);
    if (answer_seconds_.size() > kAnswersWeighed) answer_seconds_.erase(answer_seconds_.begin());
    const double slowest = *std::max_element(answer_seconds_.begin(), answer_seconds_.end());
    timeout_ = std::clamp(kTimeoutPerAnswer * slowest, timing_.timeout, timing_.slow_timeout);
    if (elapsed > timing_.timeout) {
      NoteSlowLocked();
    } else if (slow_ && slowest <= timing_.timeout) {
      slow_ = false;
      log_due_.push_back("vmix=answering quickly again");
    }
  }
  // A request begun before vMix failed may still be answered; only the try after the failure
  // shows vMix answering again.
  if (!failing_ || !failing_try) return;
  failing_ = false;
  if (!refusing_) EndFailureLocked();
}

void VmixOutputController::NoteFailureLocked(const std::string& error, bool refuses) {
  const double now = SteadyClockSeconds();
  last_error_ = error;
  const bool was_failing = FailsLocked();
  if (refuses) {
    refusing_ = true;
  } else {
    failing_ = true;
  }
  if (was_failing) return;
  retry_delay_ = timing_.retry_delay;
  retry_at_ = now + retry_delay_;
  log_due_.push_back("vmix=failing: " + error);
}

void VmixOutputController::NoteRefusalLocked(std::pair<std::string, std::string> refused, const std::string& error) {
  if (refused_ && *refused_ != refused) NoteFailureLocked(error, true);
  refused_ = std::move(refused);
}

void VmixOutputController::EndFailureLocked() {
  last_error_.reset();
  retry_delay_ = timing_.retry_delay;
  retry_at_ = 0.0;
  log_due_.push_back("vmix=answering again");
}

void VmixOutputController::NoteReadFailureLocked(const std::string& error) {
  read_retry_delay_ = read_error_ ? std::min(read_retry_delay_ * 2.0, timing_.retry_delay_bound) : timing_.retry_delay;
  next_read_at_ = SteadyClockSeconds() + read_retry_delay_;
  // While vMix fails, its line says enough.
  if (!read_error_logged_ && !FailsLocked()) {
    log_due_.push_back("vmix=texts not read back: " + error);
    read_error_logged_ = true;
  }
  read_error_ = error;
}

void VmixOutputController::NoteSlowLocked() {
  if (slow_) return;
  slow_ = true;
  log_due_.push_back("vmix=answering slowly");
}

void VmixOutputController::FlushLogLines() {
  MutexLock order(log_mutex_);
  std::vector<std::string> lines;
  {
    MutexLock lock(mutex_);
    lines.swap(log_due_);
  }
  if (!log_) return;
  for (const std::string& line : lines) log_(line);
}

bool VmixOutputController::ConnectedLocked(double now) const {
  return !failing_ && last_answer_ && now - *last_answer_ <= timing_.read_back + timeout_;
}

std::optional<std::string> VmixOutputController::ShownErrorLocked() const {
  if (last_error_) return last_error_;
  for (const FieldRecord& record : fields_) {
    if (record.error && record.wanted && !Satisfied(record)) return record.error;
  }
  // A field vMix lacks is a failure of the output, even while every request succeeds.
  std::optional<std::string> error;
  for (const VmixFieldWarning& problem : field_problems_) {
    error = error ? *error + " " + problem.message : problem.message;
  }
  return error;
}

void VmixOutputController::RetireFieldsOutOfUse(const VmixOutputConfig& before, const VmixOutputConfig& after) {
  const std::vector<WrittenField> in_use = WrittenFields(after);
  std::erase_if(retired_, [&in_use](const std::pair<std::string, std::string>& field) {
    return WritesField(in_use, field.first, field.second);
  });
  for (const WrittenField& written : WrittenFields(before)) {
    if (WritesField(in_use, *written.input, written.mapping->field)) continue;
    // Only a field this run wrote text into, and that may still show it, could stay frozen.
    const FieldRecord* record = FindRecord(*written.input, written.mapping->field);
    if (record == nullptr || !record->written ||
        (record->knowledge != FieldRecord::Knowledge::kUnknown && record->text == std::string())) {
      continue;
    }
    const std::pair<std::string, std::string> field{*written.input, written.mapping->field};
    if (std::find(retired_.begin(), retired_.end(), field) == retired_.end()) retired_.push_back(field);
  }
}

void VmixOutputController::KeepFieldCheckLocked(const VmixOutputConfig& checked,
                                                std::vector<VmixFieldWarning> problems) {
  const bool in_force = checked.host == config_.host && checked.port == config_.port &&
                        std::equal(checked.outputs.begin(), checked.outputs.end(), config_.outputs.begin(),
                                   config_.outputs.end(), VmixOutputEquals);
  if (!in_force) return;
  field_problems_ = std::move(problems);
}

// A problem without a field is its output's whole input, which vMix does not have.
const VmixFieldWarning* VmixOutputController::FieldProblemOf(const VmixMappingStatus& status) const {
  for (const VmixFieldWarning& problem : field_problems_) {
    if (problem.output_id == status.output_id && (problem.field.empty() || problem.field == status.field)) {
      return &problem;
    }
  }
  return nullptr;
}

VmixOutputController::Health VmixOutputController::HealthLocked() const {
  const double now = SteadyClockSeconds();
  Health health;
  health.connected = ConnectedLocked(now);
  health.error = ShownErrorLocked();
  if (!config_.enabled) {
    health.state = "off";
    health.summary = "vMix output off";
  } else if (TrimAsciiWhitespace(config_.host).empty()) {
    health.state = "unset";
    health.summary = "vMix output not set up";
  } else if (FailsLocked() || (health.error && !health.connected)) {
    health.state = "failing";
    health.summary = "vMix: " + health.error.value_or("no answer");
  } else if (read_error_ && !health.connected && !text_answered_) {
    // Neither its document nor the last text was answered.
    health.state = "failing";
    health.error = read_error_;
    health.summary = "vMix: " + *read_error_;
  } else if (health.error) {
    // vMix answers, but a mapped field (or input) fails: its values never show there.
    health.state = "mapping_fails";
    health.summary = "vMix: " + *health.error;
  } else if (read_error_) {
    // vMix takes the texts; what it shows cannot be known.
    health.state = "unread";
    health.error = NotReadBackWords(*read_error_);
    health.summary = "vMix: texts cannot be read back (" + *read_error_ + ")";
  } else if (health.connected && slow_) {
    // In whole seconds, so that the words stay put while the answers' times wander.
    const double slowest = answer_seconds_.empty() ? 0.0 : *std::max_element(answer_seconds_.begin(), answer_seconds_.end());
    char words[64];
    std::snprintf(words, sizeof words, "vMix slow: answers take %s %.0f s", slowest > timing_.timeout ? "up to" : "over",
                  std::ceil(std::max(slowest, timing_.timeout)));
    health.state = "slow";
    health.summary = words;
  } else if (health.connected) {
    health.state = "connected";
    health.summary = "vMix connected";
  } else if (!last_answer_) {
    health.state = "waiting";
    health.summary = "vMix: no answer yet";
  } else {
    health.state = "waiting";
    health.summary = "vMix: no answer for " + std::to_string(static_cast<long long>(now - *last_answer_)) + " s";
  }
  return health;
}

void VmixOutputController::WriteStatusObjectLocked(JsonWriter& out) {
  const Health health = HealthLocked();
  out.BeginObject();
  out.Key("enabled").Bool(config_.enabled);
  out.Key("connected").Bool(health.connected);
  out.Key("last_success").OptionalString(last_success_);
  out.Key("last_error").OptionalString(health.error);
  out.Key("last_sequence_sent");
  WriteOptionalInt(last_sequence_sent_, out);
  out.Key("state").String(health.state);
  out.Key("summary").String(health.summary);
  out.EndObject();
}

// What each field waits for is as the sender's threads last saw it: they look again at every
// change, before they decide on a request.
std::string VmixOutputController::StatusJsonLocked() {
  JsonWriter out(kStateJson);
  out.BeginObject();
  out.Key("config").Raw(JsonWriter(kVmixListingJson).Value(VmixOutputConfigToJson(config_)).Take());
  out.Key("status");
  WriteStatusObjectLocked(out);
  out.Key("mapping_statuses").BeginArray();
  for (const VmixMappingStatus& status : mapping_statuses_) {
    std::string word = status.last_status;
    std::optional<std::string> error = status.last_error;
    // The row says "success" only while vMix shows the field's newest value ("sent" while vMix's
    // texts cannot be read back, so what it shows is only what was sent); otherwise what it waits
    // for and since when.
    const FieldRecord* record = status.input ? FindRecord(*status.input, status.field) : nullptr;
    const bool waits = word != "disabled" && record != nullptr && record->wanted && !Satisfied(*record);
    std::optional<std::string> shown;
    if (word != "disabled" && record != nullptr && record->wanted) {
      if (!waits && read_error_) {
        word = "sent";
        error = NotReadBackWords(*read_error_);
      } else if (!waits) {
        word = "success";
        error.reset();
        // vMix shows the value in a form of its own.
        if (record->text != record->wanted) shown = record->text;
      } else if (record->in_flight && record->flight_text == *record->wanted) {
        word = "sending";
      } else if (record->error) {
        word = "error";
        error = record->error;
      } else {
        word = "waiting";
        error = FailsLocked() ? last_error_ : std::nullopt;
      }
    }
    // vMix takes the text of a field its title lacks: a sent value there is no success.
    const VmixFieldWarning* problem = FieldProblemOf(status);
    if (problem != nullptr && word != "disabled") {
      word = "error";
      error = problem->message;
    }
    out.BeginObject();
    out.Key("output_id").String(status.output_id);
    out.Key("input").OptionalString(status.input);
    out.Key("field").String(status.field);
    out.Key("source").String(status.source);
    out.Key("output_enabled").Bool(status.output_enabled);
    out.Key("last_status").String(word);
    out.Key("last_success").OptionalString(status.last_success);
    out.Key("last_error").OptionalString(error);
    out.Key("last_value").Raw(status.last_value ? StateJsonOrNull(*status.last_value) : "null");
    out.Key("last_sequence");
    WriteOptionalInt(status.last_sequence, out);
    out.Key("pending_value");
    if (waits) {
      out.String(*record->wanted);
    } else {
      out.Null();
    }
    out.Key("pending_since");
    if (waits) {
      out.String(record->wrong_since_utc);
    } else {
      out.Null();
    }
    out.Key("shown_value").OptionalString(shown);
    out.EndObject();
  }
  out.EndArray();
  if (!field_problems_.empty()) WriteVmixFieldWarnings(field_problems_, out.Key("field_warnings"));
  out.EndObject();
  return out.Take();
}

std::string VmixOutputController::StatusJson() {
  MutexLock lock(mutex_);
  return StatusJsonLocked();
}

std::string VmixOutputController::HealthJson() {
  MutexLock lock(mutex_);
  const Health health = HealthLocked();
  return JsonWriter(kStateJson)
      .BeginObject()
      .Key("state").String(health.state)
      .Key("summary").String(health.summary)
      .Key("connected").Bool(health.connected)
      .Key("last_error").OptionalString(health.error)
      .EndObject()
      .Take();
}

}  // namespace tessvark
