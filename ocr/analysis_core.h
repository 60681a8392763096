#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/mutex.h"
#include "core/scoreboard_state_store.h"
#include "core/state_value.h"
#include "ocr/analysis_inputs.h"
#include "ocr/analysis_scheduler.h"
#include "ocr/analysis_values.h"
#include "ocr/clock_format.h"
#include "ocr/clock_memory.h"
#include "ocr/possession.h"
#include "ocr/role_readers.h"
#include "ocr/working_picture.h"

namespace tessvark {

// What a lane last read in a published step: the frame and the setup it read it under.
struct LaneRunContext {
  int32_t frame_number = 0;
  std::string profile_key;
  uint64_t setup_generation = 0;

  bool operator==(const LaneRunContext&) const = default;
};

// One zone cut for reading.
struct ZoneImage {
  const AnalysisZone* zone = nullptr;
  cv::Mat image;
  bool failed = false;
  std::string error;
};

// The three stored members of one zone's reading; null where the reader had nothing. The status
// word tells why a value is missing ("unrecognized", "no_frame", ...; "ok" when there is one;
// "empty" when the zone shows no digit at all, "dark" when the whole picture is dark).
struct ZoneValue {
  StateValue value;
  StateValue clock_mode;
  StateValue clock_seconds;
  std::string status{};
  // A clock zone's layout to remember from this reading (see ReadClockRemembering).
  std::optional<ClockLayoutMemory> clock_layout{};
  int32_t digit_rows = 0;  // see ReaderResult::digit_rows
};

// Reads one cut zone picture of any role but possession, a clock with the layout remembered of the
// zone (or none). Called on the worker thread without any lock held; the default is ReadZoneValue.
// It must answer the same for the same picture and zone: the core reuses a zone's reading while its
// picture stays the same to the byte.
using ZoneValueReader =
    std::function<ZoneValue(const cv::Mat& picture, const AnalysisZone& zone, const ClockLayoutMemory* remembered)>;

// How long, on the analysis clock from the arrival of the first picture in doubt, a zone's last
// value may stand while its readings give none, whatever the reason (the board's background alone,
// the whole picture dark, ink that is no digits, a digit that cannot be told, a time no clock
// shows): long enough to bridge a flicker or a hand passing over the board, short enough that a
// covered field, or one that really went blank, leaves air within two seconds. The reading's status
// word says meanwhile why the value is held; after the bound the value is null.
inline constexpr double kDoubtHoldSeconds = 1.5;

// Whether a reading without a value is in doubt. Only a reading the reader took ("ok", "raw") and
// a zone without a picture ("no_frame") are certain; every other word, "empty" (nothing but the
// board's background: a blank field, or a cover of the board's colour), "dark" and a word no reader
// gives yet too, is a doubt. Possession lamps have a smoother of their own.
bool ReadingInDoubt(const RoleReading& reading);

// Step outcomes, as AnalysisStep::status.
inline constexpr int32_t kStepNoFrame = 0;
inline constexpr int32_t kStepPublished = 1;
inline constexpr int32_t kStepNothingToRun = 2;
inline constexpr int32_t kStepNotCurrent = 3;

struct AnalysisStep {
  int32_t status = kStepNoFrame;
  StateValue state;  // the published state after the step
};

// The reading half of a step: what its lanes read and what they read it under, not yet published.
struct StepReadings {
  int32_t status = kStepNoFrame;       // kStepNoFrame or kStepNothingToRun while nothing was read
  std::vector<AnalysisLane> run_list;  // the lanes read, in lane order; empty when none was
  std::vector<RoleReading> readings;
  ReadingContext context;
  LaneRunContext lane_context;
  double picture_time = 0.0;  // when the frame's picture came in, on the analysis clock
};

// A clock zone's remembered layout and what it was learned under: only readings of the same
// setup (zones, geometry, roles) and the same source use it.
struct RememberedClockLayout {
  ClockLayoutMemory layout;
  uint64_t setup_generation = 0;
  SourceContext source;
};

// A zone's last reading and the picture it was read from; for a clock, the layout of its last
// reading that found the separator on the picture, and what it last showed (see KeepClockFormat).
struct ZoneMemo {
  AnalysisZone zone;
  cv::Mat picture;
  ZoneValue value;
  std::optional<RememberedClockLayout> clock_layout{};
  std::optional<ClockShown> clock_shown{};
};

// Cuts the zone out of the working picture, through its perspective corners when it has them.
// Never throws for bad geometry: the result is then marked failed.
ZoneImage PrepareZoneImage(const cv::Mat& working_image, const AnalysisZone& zone);

// Seconds shown by a clock text in the given mode ("minutes": m:ss, "tenths": s.t); absent for
// anything it cannot read. Never throws.
std::optional<double> ClockSecondsFromText(const std::optional<std::string>& text,
                                           const std::optional<std::string>& mode);

// A clock-like zone: the text, its mode (default "minutes") and its seconds; all null when the
// picture is empty. Read with the zone's remembered layout, when given, where its separator is dark.
ZoneValue ReadClockZone(const cv::Mat& picture, const std::string& role,
                        const std::optional<ZoneProcessing>& processing, ClockFormat format,
                        const ClockLayoutMemory* remembered = nullptr);

// "shot_clock": its two-character text; every other number role: the integer.
StateValue NumberValue(const std::string& role, const ReaderResult& result);

// The role readers chosen by the zone's role; a clock-like zone read with its remembered layout.
ZoneValue ReadZoneValue(const cv::Mat& picture, const AnalysisZone& zone,
                        const ClockLayoutMemory* remembered = nullptr);

// The engine's memory and its step: stored readings, the contexts they were read under, the
// possession smoother, the scheduler and the published state store.
//
// Locking: the core mutex guards the role filter, the readings, both contexts and the smoother.
// It is taken after the worker mutex and before the scheduler and state-store mutexes, each in a
// function of its own, so the compiler cannot check that order; the cutting and reading of zones
// runs without any of them, on the one thread that runs the steps.
class AnalysisCore {
 public:
  AnalysisCore(std::string agent_id, TimestampClock timestamp, MonotonicClock clock,
               double clock_lane_interval, double values_lane_interval,
               ZoneValueReader reader = ReadZoneValue);
  AnalysisCore(const AnalysisCore&) = delete;
  AnalysisCore& operator=(const AnalysisCore&) = delete;

  // One analysis step over the frame, read as the setup says (ReadStep) and published (Publish).
  AnalysisStep Analyze(const std::shared_ptr<const WorkingFrame>& frame, const AnalysisSetup& setup,
                       bool force) EXCLUDES(mutex_);
  // Reads the due lanes of the frame, each once unless `force`, as the setup says: each zone is
  // cut from the frame's working picture under the setup's geometry. Zones whose role is neither
  // "clock" nor canonical are skipped. Stores the pictures it read but publishes nothing: a step
  // whose readings are never published leaves the stored readings and lane contexts as they were.
  // Steps run on one thread at a time.
  StepReadings ReadStep(const std::shared_ptr<const WorkingFrame>& frame, const AnalysisSetup& setup,
                        bool force) EXCLUDES(mutex_);
  // Merges a step's readings into the stored ones and publishes the values; the caller (the
  // worker, holding its own mutex) decides first that what the step read under still holds.
  AnalysisStep Publish(const StepReadings& step, const AnalysisSetup& setup) EXCLUDES(mutex_);
  // Ends every hold of a value in doubt that has lasted its bound, and publishes the values again
  // when one ended; true then. For steps that read nothing (no new frame, a lost picture), so that
  // no value outlives its bound for want of pictures. The caller holds the worker mutex, as for
  // Publish.
  bool EndExpiredHolds(const AnalysisSetup& setup) EXCLUDES(mutex_);
  // When, on the analysis clock, the first hold of a value in doubt reaches its bound; none while
  // no value is held.
  std::optional<double> NextHoldEnd() const EXCLUDES(mutex_);

  // Forgets readings, contexts, the possession decision and the pictures zones were read from,
  // and drops the pending frame.
  void Reset() EXCLUDES(mutex_);
  // Stores the setup's filter, forgets everything read (as Reset) and republishes the values of
  // no readings.
  void ApplyZoneChange(const AnalysisSetup& setup, const std::optional<SourceContext>& identity) EXCLUDES(mutex_);
  // A new setup for the same source: the readings of roles that keep a zone stay until the next
  // step reads them again, so that no field goes blank meanwhile; a role left without a zone loses
  // its reading, and the values are published again without it.
  void ApplySetupChange(const AnalysisSetup& setup) EXCLUDES(mutex_);
  // Publishes the values built from the stored readings under the identity's context.
  StateValue RecomputeFromReadings(const std::vector<AnalysisZone>& zones,
                                   const std::optional<SourceContext>& identity) EXCLUDES(mutex_);

  std::vector<RoleReading> Readings() const EXCLUDES(mutex_);
  AnalysisScheduler& Scheduler() { return scheduler_; }
  ScoreboardStateStore& StateStore() { return state_store_; }

 private:
  void ClearReadingsLocked() REQUIRES(mutex_);
  // Makes every value held in doubt since `now - kDoubtHoldSeconds` or before null; true when
  // one was. A value that stands while another waits to be read alike is judged at `pictures_at`
  // instead, the time of the newest picture read.
  bool EndExpiredHoldsLocked(double now, double pictures_at) REQUIRES(mutex_);
  // Drops the readings of roles the setup has no zone for, once per setup.
  void KeepReadingsOfZonedRolesLocked(const AnalysisSetup& setup) REQUIRES(mutex_);
  std::vector<RoleReading> ReadLane(AnalysisLane lane, const std::vector<ZoneImage>& images,
                                    const ReadingContext& context, uint64_t setup_generation, double at,
                                    const std::vector<ZoneMemo>& memos, std::vector<ZoneMemo>& fresh_memos)
      EXCLUDES(mutex_);
  // The reader's value for the zone's picture, or the remembered one when the zone and its
  // picture are unchanged since it was last read. A clock zone is read with the layout remembered
  // of it under the same setup and source, and learns no layout from a reading in the other format
  // than it showed (KeepClockFormat; `at` is the picture's time).
  ZoneValue ReadOrReuse(const ZoneImage& image, uint64_t setup_generation, const SourceContext& source, double at,
                        const std::vector<ZoneMemo>& memos, std::vector<ZoneMemo>& fresh_memos);
  // Keeps the readings of this step and, for zones still in the set that this step did not
  // read, the ones remembered before.
  void RememberReadings(const std::vector<AnalysisZone>& zones, std::vector<ZoneMemo> fresh_memos)
      EXCLUDES(mutex_);

  ScoreboardStateStore state_store_;
  AnalysisScheduler scheduler_;
  const MonotonicClock clock_;  // the scheduler's; it also times the holds of values in doubt
  const ZoneValueReader reader_;

  mutable Mutex mutex_;
  RoleFilter role_filter_ GUARDED_BY(mutex_);
  std::vector<RoleReading> readings_ GUARDED_BY(mutex_);
  std::optional<ReadingContext> reading_context_ GUARDED_BY(mutex_);
  uint64_t readings_generation_ GUARDED_BY(mutex_) = 0;  // the setup the readings were kept for
  std::array<std::optional<LaneRunContext>, 2> lane_contexts_ GUARDED_BY(mutex_);
  PossessionSmoother smoother_ GUARDED_BY(mutex_);
  std::vector<ZoneMemo> memos_ GUARDED_BY(mutex_);

  // Used by the steps alone, which run on one thread at a time.
  ZoneCutter cutter_;
  uint64_t cut_generation_ = 0;  // the setup the cutter's maps were last pruned for
};

}  // namespace tessvark
