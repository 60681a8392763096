#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json_writer.h"
#include "core/mutex.h"
#include "core/state_value.h"
#include "outputs/vmix/vmix_field_check.h"
#include "outputs/vmix/vmix_lan_search.h"
#include "outputs/vmix/vmix_output_config.h"
#include "platform/network_adapters.h"

namespace tessvark {

struct VmixApiResponse;
struct VmixHttpResult;

// What the interface shows for one mapping.
struct VmixMappingStatus {
  std::string output_id;
  std::optional<std::string> input;
  std::string field;
  std::string source;
  bool output_enabled = true;
  // "idle", "disabled", "sending", "success" or "error" as the last request for the field ended;
  // the status document tells from it and the field's newest value whether that value is there
  // ("sent" where vMix's texts cannot be read back, "waiting" where it is not there yet).
  std::string last_status = "idle";
  std::optional<std::string> last_success;
  std::optional<std::string> last_error;
  std::optional<StateValue> last_value;
  std::optional<std::int64_t> last_sequence;
};

// Returns the current scoreboard state document with its display values.
using VmixValueProvider = std::function<StateValue()>;
// Takes one line for the application log.
using VmixLogLine = std::function<void(const std::string& line)>;
// Lists the computer's IPv4 adapters for the network search; tests install their own list.
using VmixAdapterLister = std::function<std::vector<Ipv4AdapterAddress>()>;

// How long a quit waits at most for vMix to answer the blanks it sends; what vMix received by
// then it carries out whether it answers or not.
inline constexpr std::chrono::milliseconds kVmixStopClearWait{1500};

// How the sender paces itself with vMix. Seconds of the steady clock.
struct VmixSenderTiming {
  // While output is on, vMix's texts are read back this often, so that what vMix shows is put
  // right also while the board stands still.
  double read_back = 3.0;
  // After vMix failed, it is tried once after this delay, then once per doubled delay up to the
  // bound, each counted from the last try's start, whatever the analysis publishes meanwhile.
  double retry_delay = 2.0;
  double retry_delay_bound = 4.0;
  // A SetText's time-out while vMix answers quickly; it grows to 2.5 times the slowest of the
  // recent answers, up to `slow_timeout`, which a read-back and the try after a failure get. A
  // time-out is taken for slowness while vMix has answered within `slow_timeout`.
  double timeout = 1.0;
  double slow_timeout = 5.0;
};

// Requests to vMix at once: one per field at most, so that each field's texts stay in order while
// a slow answer for one field never holds back another.
inline constexpr int kVmixSendLanes = 4;

// "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ" of the system clock in UTC, microseconds always written.
std::string UtcTimestampMicros();

// Adds the display values a sport's sources imply: "period_display" for "period", and
// "down_display" and "down_distance" for "down".
void AddDerivedVmixSources(std::vector<std::string>& sources);

// Carries recognised values into vMix title text fields, and offers the host test, the input
// listing and the network search (on a thread "vmix-search"). The sender knows what each field
// shows in vMix: while output is on it reads vMix's texts back ("/api/") every read-back period,
// and writes a field only where its text differs from the value it should show, each field on its
// own request, on up to kVmixSendLanes threads ("vmix"). Writing never waits for reading: while
// the read-back fails, each new value is written once, and what was written last is taken for
// what vMix shows. While vMix fails (no answer, or every text refused) one try per retry delay is
// all it sends. Every public operation is safe from any thread and never throws because of vMix.
// No lock of the controller is held while it calls the value provider or talks to vMix; callers
// may hold their own locks (the session's engine mutex) when they call in, so those come before
// the controller's.
class VmixOutputController {
 public:
  // `lan_probe_timeout` bounds each probe of the network search. `log`, when given, gets one line
  // when vMix starts failing and one when it answers again.
  VmixOutputController(VmixValueProvider provider, VmixAdapterLister adapter_lister,
                       std::chrono::milliseconds stop_clear_wait,
                       std::chrono::milliseconds lan_probe_timeout = kVmixLanProbeTimeout,
                       VmixSenderTiming timing = {}, VmixLogLine log = {});
  VmixOutputController(const VmixOutputController&) = delete;
  VmixOutputController& operator=(const VmixOutputController&) = delete;
  // StopSender: blanks what the run wrote, ends a network search and joins the sender.
  ~VmixOutputController();

  void StartSender() EXCLUDES(mutex_);
  // Ends a running network search and the sender's requests, then, when the run wrote any field
  // (or a blanking is due), blanks every mapped field not known to be empty: all blanks at once,
  // each on a connection of its own, waiting at most the stop's clear wait for vMix's answers. May
  // be called again after the sender ended; it then returns at once.
  void StopSender() EXCLUDES(mutex_);

  void ApplyConfig(VmixOutputConfig config) EXCLUDES(mutex_);
  VmixOutputConfig GetConfig() EXCLUDES(mutex_);
  // "config", "status", "mapping_statuses" and, while the last check of the configuration in
  // force found mapped fields vMix lacks, "field_warnings" (those mappings read as failing).
  std::string StatusJson() EXCLUDES(mutex_);
  // The output's health as the page's header shows it: {"state":..,"summary":..,"connected":..,
  // "last_error":..}.
  std::string HealthJson() EXCLUDES(mutex_);

  void PublishValues(StateValue values) EXCLUDES(mutex_);
  // Restricts sending to the given sources (plus derived ones) and holds it until ReleaseHold
  // with `id`; without a list the restriction and the hold end.
  void SetActiveSources(std::optional<std::vector<std::string>> sources, std::uint64_t id) EXCLUDES(mutex_);
  void ReleaseHold(std::uint64_t id) EXCLUDES(mutex_);
  void RequestClear() EXCLUDES(mutex_);

  // Asks the host for its API document; reports success or the reason as JSON text. The outcome
  // counts as an answer or a failure of vMix when the host and port are the ones in force.
  // Without a configuration the one in force is tested.
  std::string TestConnection(const std::optional<VmixOutputConfig>& config) EXCLUDES(mutex_);
  // Lists the host's inputs and their text fields as JSON text; reads and changes nothing here.
  std::string DiscoverInputs(const VmixOutputConfig& config) EXCLUDES(mutex_);
  // The mappings of `config` that its host cannot show (FindUnknownVmixFields), asked of the host
  // now; none when no host is set, the host does not answer or its answer is not vMix's. The
  // host test's reply carries the same list as "field_warnings" when it is not empty. A check
  // that vMix answered, of the configuration in force, is kept: such a mapping shows as failing
  // in the status document until a later check finds the field or the mapping changes. vMix
  // answering the host and port in force counts as its answer, and its texts as a read-back.
  std::vector<VmixFieldWarning> CheckMappedFields(const VmixOutputConfig& config) EXCLUDES(mutex_);

  std::string StartLanSearch(const std::string& host, std::int32_t port)
      EXCLUDES(search_.thread_mutex, search_.state_mutex);
  std::string LanSearchStatusJson() EXCLUDES(search_.thread_mutex, search_.state_mutex);
  std::string CancelLanSearch() EXCLUDES(search_.thread_mutex, search_.state_mutex);

 private:
  // One field of one vMix input the sender writes or has written: what vMix is known to show in
  // it, and what it should show.
  struct FieldRecord {
    std::string input;  // the input reference the requests name
    std::string field;
    // kUnknown: a read-back must tell before the field is written (a request for it failed, or
    // nothing was read yet). kListed: vMix's document shows `text`. kUnlisted: the document has no
    // such field, so only what was last written is known (`text`, when a write succeeded).
    enum class Knowledge { kUnknown, kListed, kUnlisted } knowledge = Knowledge::kUnknown;
    std::optional<std::string> text;
    bool written = false;  // a text other than the empty one was sent to it in this run
    // The text last written with success, and the other text vMix showed after it (a title's own
    // form of it, as ":40" for "0:40"): `form_writes` counts the writes of `sent` in a row that
    // vMix showed so. `unread_write`: no read-back has seen the field since the last write.
    std::optional<std::string> sent;
    std::optional<std::string> form;
    int form_writes = 0;
    bool unread_write = false;
    bool in_flight = false;
    std::string flight_text;
    std::uint64_t requests = 0;  // counts the requests begun for it
    // What it should show now; none while nothing is asked of it.
    std::optional<std::string> wanted;
    StateValue wanted_value;
    std::string wanted_output;  // the output whose mapping asks for it
    double wrong_since = 0.0;   // steady seconds since the field last showed what it should
    std::string wrong_since_utc;
    // The field's own failure: vMix answered its request with an error.
    std::optional<std::string> error;
    double retry_at = 0.0;
    double retry_delay = 0.0;
  };
  // What a read-back found may be taken only for the fields no request touched meanwhile.
  struct ReadMark {
    std::string input;
    std::string field;
    std::uint64_t requests = 0;
    bool in_flight = false;
  };
  struct Job {
    enum class Kind { kNone, kRead, kWrite } kind = Kind::kNone;
    std::string host;
    std::int32_t port = 0;
    std::uint64_t host_epoch = 0;
    double timeout = 0.0;
    // The one try per retry delay while vMix fails: only its answer ends the failure.
    bool failing_try = false;
    // kWrite
    std::string input;
    std::string field;
    std::string text;
    StateValue value;
    std::string output_id;
    // kRead
    std::vector<ReadMark> marks;
    std::optional<VmixOutputConfig> checked;  // the configuration its field check is of
  };
  // What the page's header says of the output.
  struct Health {
    // "off", "unset", "failing", "mapping_fails", "unread" (vMix's texts cannot be read back),
    // "slow", "connected" or "waiting"
    std::string state;
    std::string summary;
    bool connected = false;
    std::optional<std::string> error;
  };
  // A field a mapping writes now, and the text it should show.
  struct Wanted {
    std::string output_id;
    std::string input;
    std::string field;
    std::string text;
    StateValue value;
  };

  void RunLane(int lane) EXCLUDES(mutex_);
  // The next request this lane should make; none, with the time to look again, when there is none.
  Job TakeJobLocked(double now, std::optional<double>& wake_at) REQUIRES(mutex_);
  void FinishJobLocked(const Job& job, const VmixHttpResult& result, const std::optional<VmixApiResponse>& document)
      REQUIRES(mutex_);
  // Brings every field's wanted text up to date with the configuration, the newest values and a
  // blanking asked for; ends a blanking that vMix shows.
  void RefreshWantedLocked(double now) REQUIRES(mutex_);
  std::vector<Wanted> MappedTextsLocked(const std::optional<StateValue>& values) const REQUIRES(mutex_);
  bool CanSendLocked() const REQUIRES(mutex_);
  // vMix gives no answer, or refuses every text: one try per retry delay.
  bool FailsLocked() const REQUIRES(mutex_) { return failing_ || refusing_; }
  bool Satisfied(const FieldRecord& record) const;
  // The field that has waited longest of those that may be written now; a try while vMix fails
  // takes one also whose text is unknown or whose own retry is not due.
  FieldRecord* NextToWriteLocked(double now, bool failing_try, std::optional<double>& wake_at) REQUIRES(mutex_);
  // A field whose text is unknown waits for a read-back, and its own retry is due.
  bool UnknownFieldDueLocked(double now) const REQUIRES(mutex_);
  // Blanks for every mapped field (and every field taken out of use) not known to show none.
  std::vector<Job> QuitBlanksLocked() REQUIRES(mutex_);
  FieldRecord& RecordOf(const std::string& input, const std::string& field) REQUIRES(mutex_);
  FieldRecord* FindRecord(const std::string& input, const std::string& field) REQUIRES(mutex_);
  std::vector<ReadMark> MarkFieldsLocked() const REQUIRES(mutex_);
  // Takes the texts of a document vMix answered for the host in force: reading back works.
  void TakeReadBackLocked(const VmixApiResponse& document, const std::vector<ReadMark>& marks)
      REQUIRES(mutex_);
  // vMix answered, whatever it said; a SetText's answer time sets the time-out. The answer to the
  // try while vMix gives none ends that failure.
  void NoteAnswerLocked(const VmixHttpResult& result, bool set_text, bool failing_try) REQUIRES(mutex_);
  // vMix fails: it gives no answer or (`refuses`) refuses every text.
  void NoteFailureLocked(const std::string& error, bool refuses) REQUIRES(mutex_);
  // vMix refused a field's text or its document: a second request refused, for another field or
  // the document, before any text is taken says vMix refuses texts.
  void NoteRefusalLocked(std::pair<std::string, std::string> refused, const std::string& error) REQUIRES(mutex_);
  // vMix takes texts again, or answers again.
  void EndFailureLocked() REQUIRES(mutex_);
  // vMix's texts cannot be read back; writing goes on without them.
  void NoteReadFailureLocked(const std::string& error) REQUIRES(mutex_);
  void NoteSlowLocked() REQUIRES(mutex_);
  void FlushLogLines() EXCLUDES(mutex_, log_mutex_);
  bool ConnectedLocked(double now) const REQUIRES(mutex_);
  std::optional<std::string> ShownErrorLocked() const REQUIRES(mutex_);
  // Queues one blank for each field `before` wrote text into that `after` no longer writes.
  void RetireFieldsOutOfUse(const VmixOutputConfig& before, const VmixOutputConfig& after) REQUIRES(mutex_);
  bool IsActiveSource(const std::string& source) const REQUIRES(mutex_);
  VmixMappingStatus* FindMappingStatus(const std::string& output_id, const std::string& field)
      REQUIRES(mutex_);
  void RebuildMappingStatuses() REQUIRES(mutex_);
  void ResetStatusesOf(const std::vector<std::string>* output_ids) REQUIRES(mutex_);
  // Keeps what a check that vMix answered found, when `checked` is the configuration in force.
  void KeepFieldCheckLocked(const VmixOutputConfig& checked, std::vector<VmixFieldWarning> problems)
      REQUIRES(mutex_);
  const VmixFieldWarning* FieldProblemOf(const VmixMappingStatus& status) const REQUIRES(mutex_);
  void WriteStatusObjectLocked(JsonWriter& out) REQUIRES(mutex_);
  Health HealthLocked() const REQUIRES(mutex_);
  std::string StatusJsonLocked() REQUIRES(mutex_);
  std::string LanSearchStatusJsonLocked() REQUIRES(search_.state_mutex);
  void RunLanSearch(std::vector<VmixLanTarget> targets, std::vector<std::string> own_addresses,
                    std::int64_t started_at) EXCLUDES(search_.state_mutex);

  const VmixValueProvider provider_;
  const VmixAdapterLister adapter_lister_;
  const std::chrono::milliseconds stop_clear_wait_;
  const std::chrono::milliseconds lan_probe_timeout_;
  const VmixSenderTiming timing_;
  const VmixLogLine log_;

  // The controller lock. Never held while the provider runs or a request to vMix is in flight.
  // It and the search's mutexes (search_) are never held together, which no annotation can
  // say: StopSender releases the search's before it takes this one.
  Mutex mutex_;
  CondVar wake_{mutex_};
  VmixOutputConfig config_ GUARDED_BY(mutex_);
  // Every mapped field gets the empty text (or the value published since, `clear_known_`), fixed
  // when the blanking can first be sent; the newest values wait until vMix shows it.
  bool clear_requested_ GUARDED_BY(mutex_) = false;
  std::optional<std::vector<Wanted>> clear_targets_ GUARDED_BY(mutex_);
  std::optional<StateValue> clear_known_ GUARDED_BY(mutex_);
  bool pending_valid_ GUARDED_BY(mutex_) = false;
  StateValue pending_values_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool started_ GUARDED_BY(mutex_) = false;
  bool restrict_sources_ GUARDED_BY(mutex_) = false;
  bool held_ GUARDED_BY(mutex_) = false;
  std::uint64_t hold_id_ GUARDED_BY(mutex_) = 0;
  std::vector<std::string> active_sources_ GUARDED_BY(mutex_);
  std::vector<FieldRecord> fields_ GUARDED_BY(mutex_);
  // Fields a saved configuration took out of use that still show text, each to be blanked once.
  std::vector<std::pair<std::string, std::string>> retired_ GUARDED_BY(mutex_);
  std::vector<VmixMappingStatus> mapping_statuses_ GUARDED_BY(mutex_);
  // The mapped fields vMix lacks, as the last check of the configuration in force found them:
  // vMix takes their SetText without complaint, so a send never tells.
  std::vector<VmixFieldWarning> field_problems_ GUARDED_BY(mutex_);

  // vMix's health. A new host starts it afresh (host_epoch_ tells its requests from older ones).
  std::uint64_t host_epoch_ GUARDED_BY(mutex_) = 1;
  // vMix gives no answer; or it answers but refuses every text (two fields refused in a row).
  bool failing_ GUARDED_BY(mutex_) = false;
  bool refusing_ GUARDED_BY(mutex_) = false;
  // The field (or document, with an empty input) vMix refused last, while no text was taken since.
  std::optional<std::pair<std::string, std::string>> refused_ GUARDED_BY(mutex_);
  double retry_at_ GUARDED_BY(mutex_) = 0.0;
  double retry_delay_ GUARDED_BY(mutex_) = 0.0;
  std::optional<double> last_answer_ GUARDED_BY(mutex_);  // steady seconds
  std::vector<double> answer_seconds_ GUARDED_BY(mutex_);  // the recent SetText answers' times
  double timeout_ GUARDED_BY(mutex_) = 0.0;
  // A SetText timed out and vMix has answered nothing since; slow answers or time-outs, while
  // vMix answers within the slow time-out, name it slow rather than failing.
  bool timed_out_ GUARDED_BY(mutex_) = false;
  bool slow_ GUARDED_BY(mutex_) = false;
  // The last SetText was answered: while the read-back fails, vMix counts as taking texts.
  bool text_answered_ GUARDED_BY(mutex_) = false;
  bool read_in_flight_ GUARDED_BY(mutex_) = false;
  double read_started_at_ GUARDED_BY(mutex_) = 0.0;
  double next_read_at_ GUARDED_BY(mutex_) = 0.0;
  // Why the last read-back failed; none while reading back works.
  std::optional<std::string> read_error_ GUARDED_BY(mutex_);
  bool read_error_logged_ GUARDED_BY(mutex_) = false;
  double read_retry_delay_ GUARDED_BY(mutex_) = 0.0;
  std::optional<std::string> last_error_ GUARDED_BY(mutex_);
  std::optional<std::string> last_success_ GUARDED_BY(mutex_);
  std::optional<std::int64_t> last_sequence_sent_ GUARDED_BY(mutex_);
  std::vector<std::string> log_due_ GUARDED_BY(mutex_);
  // Keeps the log's lines in the order they were due; taken before the controller lock.
  Mutex log_mutex_;
  std::vector<std::thread> lanes_ GUARDED_BY(mutex_);

  // Set without the lock so that a request in flight ends within one poll slice: all of them by
  // StopSender, those to the old host by a change of host.
  std::array<std::atomic<bool>, kVmixSendLanes> lane_stop_{};

  VmixLanSearchState search_;
};

using VmixOutputControllerPtr = std::unique_ptr<VmixOutputController>;

// Makes a controller with the default configuration; no thread runs yet. Without an adapter
// lister the network search reads the computer's adapters.
VmixOutputControllerPtr MakeVmixOutputController(VmixValueProvider provider,
                                                 VmixAdapterLister adapter_lister = {},
                                                 std::chrono::milliseconds stop_clear_wait = kVmixStopClearWait,
                                                 std::chrono::milliseconds lan_probe_timeout = kVmixLanProbeTimeout,
                                                 VmixSenderTiming timing = {}, VmixLogLine log = {});

}  // namespace tessvark
