#include "ocr/analysis_core.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "core/agent_roles.h"
#include "ocr/covered_readings.h"
#include "ocr/dark_picture.h"
#include "ocr/shorter_readings.h"
#include "ocr/value_continuity.h"
#include "ocr/zone_geometry.h"

namespace tessvark {
namespace {

// The status a zone's reading is shown with. A zone whose every digit slot holds no ink shows only
// the board's background (a penalty that is not running, a blank shot clock, or a cover of the
// board's colour): that is no misreading, so it says "empty" instead of the reader's word for a
// missing digit. A zone with any ink that does not read keeps the reader's word.
std::string ZoneStatus(const ReaderResult& result) {
  if (result.has_value) return result.status;
  bool digit_slots = false;
  for (const SlotReading& slot : result.slots) {
    if (slot.kind != "digit") continue;
    if (slot.status != "empty") return result.status;
    digit_slots = true;
  }
  return digit_slots ? "empty" : result.status;
}

// The reader of the role's row; a role the table does not know is read as a time.
RoleReader ReaderOf(const std::string& role) {
  const AgentRole* row = FindAgentRole(role);
  return row != nullptr ? row->reader : RoleReader::kClock;
}

bool IsPossessionRole(const std::string& role) {
  return ReaderOf(role) == RoleReader::kPossession;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Optional white space, an optional sign, then at least one digit; what follows the digits is
// ignored. Absent without digits or outside the int32 range.
std::optional<int64_t> LeadingInt32(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !IsDigit(text[i])) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return value;
}

// A decimal number taking up the whole text: optional white space, an optional sign, digits with
// an optional point, an optional exponent. No infinities, NaN or hexadecimal forms.
std::optional<double> WholeDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) ++digits;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i) ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= text.size() || !IsDigit(text[i])) return std::nullopt;
    while (i < text.size() && IsDigit(text[i])) ++i;
  }
  if (i != text.size()) return std::nullopt;
  errno = 0;
  const double value = std::strtod(text.c_str() + start, nullptr);
  if (errno == ERANGE && std::isinf(value)) return std::nullopt;
  return value;
}

StateValue NullValue() { return StateValue::MakeNull(); }

// A picture dark all over (a camera, cable or switcher glitch) says so of every zone it leaves
// without a value: the board did not go blank, nor is ink that is no digits over it.
void MarkDarkPicture(const cv::Mat& picture, std::vector<RoleReading>& readings) {
  std::optional<bool> dark;
  for (RoleReading& reading : readings) {
    if (reading.value.kind != StateKind::kNull || reading.status == "no_frame" || IsPossessionRole(reading.role)) {
      continue;
    }
    if (!dark) dark = PictureIsDark(picture);
    if (!*dark) return;
    reading.status = "dark";
  }
}

bool SamePicture(const cv::Mat& a, const cv::Mat& b) {
  if (a.size != b.size || a.type() != b.type()) return false;
  const size_t row_bytes = static_cast<size_t>(a.cols) * a.elemSize();
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), row_bytes) != 0) return false;
  }
  return true;
}

}  // namespace

bool ReadingInDoubt(const RoleReading& reading) {
  // The board still shows something there, most likely what it showed before; the words that say
  // so are not listed, so that a reader's new word for ink it refuses is a doubt as well.
  if (reading.value.kind != StateKind::kNull || IsPossessionRole(reading.role)) return false;
  for (const char* certain : {"ok", "raw", "no_frame"}) {
    if (reading.status == certain) return false;
  }
  return true;
}

ZoneImage PrepareZoneImage(const cv::Mat& working_image, const AnalysisZone& zone) {
  const std::optional<CornerQuad> corners =
      zone.perspective ? std::optional<CornerQuad>(zone.corners) : std::nullopt;
  ZoneCrop crop = WarpZonePerspective(working_image, zone.x, zone.y, zone.width, zone.height, corners, zone.id);
  return ZoneImage{&zone, std::move(crop.image), crop.failed, std::move(crop.error)};
}

std::optional<double> ClockSecondsFromText(const std::optional<std::string>& text,
                                           const std::optional<std::string>& mode) {
  if (!text || !mode) return std::nullopt;
  if (*mode == "tenths") return WholeDecimal(*text);
  if (*mode != "minutes") return std::nullopt;
  const size_t colon = text->find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::optional<int64_t> minutes = LeadingInt32(text->substr(0, colon));
  const std::optional<int64_t> seconds = LeadingInt32(text->substr(colon + 1));
  if (!minutes || !seconds) return std::nullopt;
  // Both parts fit in 32 bits; their sum is formed in 64 so that no text can overflow it.
  return static_cast<double>(*minutes * 60 + *seconds);
}

ZoneValue ReadClockZone(const cv::Mat& picture, const std::string& role,
                        const std::optional<ZoneProcessing>& processing, ClockFormat format,
                        const ClockLayoutMemory* remembered) {
  RememberingClockReading reading = ReadClockRemembering(picture, role, processing, format, remembered);
  const ReaderResult& result = reading.result;
  ZoneValue out{NullValue(), NullValue(), NullValue(), ZoneStatus(result), std::move(reading.layout),
                result.digit_rows};
  if (result.status == "no_frame") return out;
  const std::string mode = result.mode.value_or("minutes");
  out.clock_mode = StateValue::MakeString(std::string(mode));
  if (result.has_value) {
    out.value = StateValue::MakeString(std::string(result.text));
    const std::optional<double> seconds = ClockSecondsFromText(result.text, mode);
    if (seconds) out.clock_seconds = StateValue::MakeDouble(*seconds);
  }
  return out;
}

StateValue NumberValue(const std::string& role, const ReaderResult& result) {
  if (ReaderOf(role) == RoleReader::kShotClock) {
    return result.has_value ? StateValue::MakeString(std::string(result.text)) : NullValue();
  }
  return result.has_value && result.numeric ? StateValue::MakeInt(result.number) : NullValue();
}

ZoneValue ReadZoneValue(const cv::Mat& picture, const AnalysisZone& zone, const ClockLayoutMemory* remembered) {
  const std::string& role = zone.role;
  ReaderResult result;
  switch (ReaderOf(role)) {
    case RoleReader::kShotClock:
      result = ReadShotClock(picture, zone.processing);
      break;
    case RoleReader::kCount:
      result = ReadCount(picture, role, zone.processing);
      break;
    case RoleReader::kNumber:
      result = ReadNumber(picture, role, zone.processing);
      break;
    case RoleReader::kPeriod:
      result = ReadPeriod(picture, zone.processing);
      break;
    case RoleReader::kClock:
    case RoleReader::kPossession:
      return ReadClockZone(picture, role, zone.processing, zone.clock_format, remembered);
  }
  return ZoneValue{NumberValue(role, result), NullValue(), NullValue(), ZoneStatus(result), std::nullopt,
                   result.digit_rows};
}

AnalysisCore::AnalysisCore(std::string agent_id, TimestampClock timestamp, MonotonicClock clock,
                           double clock_lane_interval, double values_lane_interval, ZoneValueReader reader)
    : state_store_(std::move(agent_id), std::move(timestamp)),
      scheduler_(clock_lane_interval, values_lane_interval, clock),
      clock_(std::move(clock)),
      reader_(reader ? std::move(reader) : ZoneValueReader(ReadZoneValue)) {}

AnalysisStep AnalysisCore::Analyze(const std::shared_ptr<const WorkingFrame>& frame,
                                   const AnalysisSetup& setup, bool force) {
  const StepReadings step = ReadStep(frame, setup, force);
  if (step.run_list.empty()) return AnalysisStep{step.status, state_store_.Snapshot()};
  return Publish(step, setup);
}

StepReadings AnalysisCore::ReadStep(const std::shared_ptr<const WorkingFrame>& frame,
                                    const AnalysisSetup& setup, bool force) {
  StepReadings step;
  if (!frame) return step;
  const std::vector<AnalysisLane> due = scheduler_.DueLanes();
  const std::vector<AnalysisZone>& zones = setup.zones;
  const RoleFilter& role_filter = setup.role_filter;

  step.lane_context = LaneRunContext{frame->frame_number, frame->profile_key, setup.generation};
  {
    MutexLock lock(mutex_);
    for (AnalysisLane lane : due) {
      const std::optional<LaneRunContext>& last = lane_contexts_[static_cast<size_t>(lane)];
      if (force || !last || !(*last == step.lane_context)) step.run_list.push_back(lane);
    }
  }
  if (step.run_list.empty()) {
    step.status = kStepNothingToRun;
    return step;
  }
  const std::vector<AnalysisLane>& run_list = step.run_list;
  auto runs = [&run_list](AnalysisLane lane) {
    for (AnalysisLane candidate : run_list) {
      if (candidate == lane) return true;
    }
    return false;
  };

  if (setup.generation != cut_generation_) {
    cutter_.KeepOnly(zones);
    cut_generation_ = setup.generation;
  }
  // A zone whose role the engine does not know (possible in stored files) is skipped, so that
  // one bad zone cannot stop every other zone from being read. Only the zones read are cut from
  // the working picture; the rest of it is never made.
  std::vector<ZoneImage> images;
  for (const AnalysisZone& zone : zones) {
    if (zone.role.empty() || !RoleEnabled(role_filter, zone.role)) continue;
    const std::optional<AnalysisLane> lane = FindLaneForRole(zone.role);
    if (!lane || !runs(*lane)) continue;
    ZoneCrop crop = cutter_.Cut(frame->image, setup.geometry, zone);
    images.push_back(ZoneImage{&zone, std::move(crop.image), crop.failed, std::move(crop.error)});
  }

  step.context = ReadingContext{frame->source};
  step.picture_time = frame->received_at.value_or(clock_());
  std::vector<ZoneMemo> memos;
  {
    MutexLock lock(mutex_);
    memos = memos_;
  }
  std::vector<ZoneMemo> fresh_memos;
  for (AnalysisLane lane : kAnalysisLanes) {
    if (!runs(lane)) continue;
    std::vector<RoleReading> lane_readings =
        ReadLane(lane, images, step.context, setup.generation, step.picture_time, memos, fresh_memos);
    for (RoleReading& reading : lane_readings) step.readings.push_back(std::move(reading));
  }
  MarkDarkPicture(frame->image, step.readings);
  RememberReadings(zones, std::move(fresh_memos));
  return step;
}

std::vector<RoleReading> AnalysisCore::ReadLane(AnalysisLane lane, const std::vector<ZoneImage>& images,
                                                const ReadingContext& context, uint64_t setup_generation,
                                                double at, const std::vector<ZoneMemo>& memos,
                                                std::vector<ZoneMemo>& fresh_memos) {
  auto in_lane = [lane](const ZoneImage& image) { return FindLaneForRole(image.zone->role) == lane; };

  const ZoneImage* home = nullptr;
  const ZoneImage* guest = nullptr;
  bool has_possession = false;
  for (const ZoneImage& image : images) {
    if (!in_lane(image) || !IsPossessionRole(image.zone->role)) continue;
    has_possession = true;
    (image.zone->role == "home_possession" ? home : guest) = &image;
  }
  std::optional<PossessionDecision> shown;
  if (has_possession) {
    std::optional<PossessionDecision> decision;
    if (home != nullptr && guest != nullptr) decision = ComparePossession(home->image, guest->image);
    MutexLock lock(mutex_);
    shown = smoother_.Update(decision);
  }

  std::vector<RoleReading> readings;
  for (const ZoneImage& image : images) {
    if (!in_lane(image)) continue;
    const AnalysisZone& zone = *image.zone;
    // A zone that could not be cut from the frame has no picture to read.
    RoleReading reading{zone.role, NullValue(), NullValue(), NullValue(), context, "no_frame"};
    reading.read_at = at;
    if (!image.failed) {
      if (IsPossessionRole(zone.role)) {
        reading.status = shown ? "ok" : "undecided";
        if (shown) reading.value = StateValue::MakeInt(zone.role == "home_possession" ? shown->first : shown->second);
      } else {
        ZoneValue value = ReadOrReuse(image, setup_generation, context.source, at, memos, fresh_memos);
        reading.value = std::move(value.value);
        reading.clock_mode = std::move(value.clock_mode);
        reading.clock_seconds = std::move(value.clock_seconds);
        reading.status = std::move(value.status);
        reading.digit_rows = value.digit_rows;
      }
    }
    readings.push_back(std::move(reading));
  }
  scheduler_.CompleteLane(lane);
  return readings;
}

ZoneValue AnalysisCore::ReadOrReuse(const ZoneImage& image, uint64_t setup_generation, const SourceContext& source,
                                     double at, const std::vector<ZoneMemo>& memos,
                                     std::vector<ZoneMemo>& fresh_memos) {
  const AnalysisZone& zone = *image.zone;
  const ZoneMemo* last = nullptr;
  for (const ZoneMemo& memo : memos) {
    if (!(memo.zone == zone)) continue;
    if (SamePicture(memo.picture, image.image)) {
      fresh_memos.push_back(memo);
      return memo.value;
    }
    last = &memo;
  }
  std::optional<RememberedClockLayout> remembered;
  std::optional<ClockShown> shown;
  if (last != nullptr && last->clock_layout && last->clock_layout->setup_generation == setup_generation &&
      last->clock_layout->source == source) {
    remembered = last->clock_layout;
  }
  if (last != nullptr) shown = last->clock_shown;
  ZoneValue value = reader_(image.image, zone, remembered ? &remembered->layout : nullptr);
  if (IsClockLikeRole(zone.role)) shown = KeepClockFormat(shown, at, value);
  // A reading that found the clock's layout on its picture replaces what was remembered; any other
  // keeps it.
  if (value.clock_layout) remembered = RememberedClockLayout{std::move(*value.clock_layout), setup_generation, source};
  value.clock_layout.reset();
  fresh_memos.push_back(ZoneMemo{zone, image.image, value, std::move(remembered), std::move(shown)});
  return value;
}

void AnalysisCore::RememberReadings(const std::vector<AnalysisZone>& zones, std::vector<ZoneMemo> fresh_memos) {
  MutexLock lock(mutex_);
  for (ZoneMemo& kept : memos_) {
    auto is_kept = [&](const ZoneMemo& memo) { return memo.zone == kept.zone; };
    const bool in_set = std::find(zones.begin(), zones.end(), kept.zone) != zones.end();
    if (in_set && std::none_of(fresh_memos.begin(), fresh_memos.end(), is_kept)) {
      fresh_memos.push_back(std::move(kept));
    }
  }
  memos_ = std::move(fresh_memos);
}

AnalysisStep AnalysisCore::Publish(const StepReadings& step, const AnalysisSetup& setup) {
  const double now = clock_();
  MutexLock lock(mutex_);
  if (!reading_context_ || !(*reading_context_ == step.context)) {
    readings_.clear();
    smoother_.Reset();
    reading_context_ = step.context;
  }
  const bool same_zones = setup.generation == readings_generation_;
  KeepReadingsOfZonedRolesLocked(setup);
  for (RoleReading reading : step.readings) {
    const auto stored = std::find_if(readings_.begin(), readings_.end(),
                                     [&](const RoleReading& kept) { return kept.role == reading.role; });
    const bool known = same_zones && stored != readings_.end();
    // Noted before the weighers put the word of a value they take back to "ok".
    if (ObscuresDigits(reading.status)) (known ? stored->obscured_at : reading.obscured_at) = step.picture_time;
    if (AddsLight(reading.status)) NoteAddedLight(known ? *stored : reading, step.picture_time);
    const bool read_a_value = reading.value.kind != StateKind::kNull;
    WeighShorterReading(known ? &*stored : nullptr, reading, now);
    // A value held back as short of what stood is one lasting look read alike (a faded leading 1),
    // not one misreading after another: it does not unsettle the zone.
    const bool unsettles = DoubtUnsettles(reading.status) && !(read_a_value && reading.value.kind == StateKind::kNull);
    WeighCoveredReading(known ? &*stored : nullptr, reading);
    // A digit that stood at the zone's edge may have left it, until a value shows all the digits.
    const bool at_edge = reading.status == "digits_beyond_zone";
    if (known) stored->digit_left_zone = at_edge || (stored->digit_left_zone && reading.value.kind == StateKind::kNull);
    if (!known) reading.digit_left_zone = at_edge;
    if (stored == readings_.end()) {
      readings_.push_back(std::move(reading));
      continue;
    }
    if (known && reading.value.kind != StateKind::kNull) {
      // A value that does not follow from the zone's value waits to be read alike; meanwhile the
      // zone's value stands, marked, for the hold's bound.
      TakeOrWait(*stored, std::move(reading));
      continue;
    }
    if (known && ReadingInDoubt(reading) && stored->value.kind != StateKind::kNull) {
      // A reading in doubt leaves the last value of the same zones standing for a while, and says
      // why; a zone without a picture or changed zones do not. A value that waits goes on waiting:
      // a reading without a value neither confirms it nor starts its wait again.
      stored->status = reading.status;
      if (unsettles) NoteDoubt(*stored, step.picture_time);
      if (!stored->held_since) stored->held_since = step.picture_time;
      continue;
    }
    if (known) {
      reading.lost_value = stored->lost_value;
      reading.lost_mode = stored->lost_mode;
      reading.lost_at = stored->lost_at;
      reading.read_at = stored->read_at;
      reading.waiting = stored->waiting;
      KeepZoneHistory(*stored, reading);
      reading.digit_rows = stored->digit_rows;
      if (unsettles) NoteDoubt(reading, step.picture_time);
    }
    *stored = std::move(reading);
  }
  // Also the holds of zones this step did not read (a lane that was not due). A wait is judged at
  // this picture's time: what ends it comes with a later picture, which a busy machine reads late,
  // and the field must not go blank meanwhile.
  EndExpiredHoldsLocked(now, step.picture_time);
  for (AnalysisLane lane : step.run_list) lane_contexts_[static_cast<size_t>(lane)] = step.lane_context;
  return AnalysisStep{kStepPublished, state_store_.ApplyValues(BuildValuesFromReadings(
                                          readings_, setup.zones, step.context, setup.role_filter))};
}

bool AnalysisCore::EndExpiredHolds(const AnalysisSetup& setup) {
  const double now = clock_();
  MutexLock lock(mutex_);
  if (!reading_context_ || !EndExpiredHoldsLocked(now, now)) return false;
  state_store_.ApplyValues(BuildValuesFromReadings(readings_, setup.zones, *reading_context_, setup.role_filter));
  return true;
}

std::optional<double> AnalysisCore::NextHoldEnd() const {
  MutexLock lock(mutex_);
  std::optional<double> first;
  for (const RoleReading& reading : readings_) {
    if (reading.held_since) first = std::min(first.value_or(*reading.held_since), *reading.held_since);
  }
  if (!first) return std::nullopt;
  return *first + kDoubtHoldSeconds;
}

bool AnalysisCore::EndExpiredHoldsLocked(double now, double pictures_at) {
  bool ended = false;
  for (RoleReading& reading : readings_) {
    const double at = reading.waiting ? pictures_at : now;
    // Compared as NextHoldEnd tells it, so that a wake at that time ends the hold.
    if (!reading.held_since || at < *reading.held_since + kDoubtHoldSeconds) continue;
    // The clock mode stays, as it does for a clock read in doubt without a value to hold.
    reading.lost_value = reading.value;
    reading.lost_mode = reading.clock_mode;
    reading.lost_at = now;
    reading.value = NullValue();
    reading.clock_seconds = NullValue();
    reading.held_since.reset();
    ended = true;
  }
  return ended;
}

void AnalysisCore::KeepReadingsOfZonedRolesLocked(const AnalysisSetup& setup) {
  if (setup.generation == readings_generation_) return;
  const std::set<std::string> zoned = RolesWithZones(setup.zones);
  std::erase_if(readings_, [&](const RoleReading& reading) { return zoned.count(reading.role) == 0; });
  readings_generation_ = setup.generation;
}

void AnalysisCore::ClearReadingsLocked() {
  readings_.clear();
  reading_context_.reset();
  lane_contexts_ = {};
  smoother_.Reset();
  memos_.clear();
}

void AnalysisCore::Reset() {
  {
    MutexLock lock(mutex_);
    ClearReadingsLocked();
  }
  scheduler_.ClearPendingFrame();
}

void AnalysisCore::ApplyZoneChange(const AnalysisSetup& setup, const std::optional<SourceContext>& identity) {
  {
    MutexLock lock(mutex_);
    role_filter_ = setup.role_filter;
    ClearReadingsLocked();
  }
  RecomputeFromReadings(setup.zones, identity);
}

void AnalysisCore::ApplySetupChange(const AnalysisSetup& setup) {
  MutexLock lock(mutex_);
  role_filter_ = setup.role_filter;
  KeepReadingsOfZonedRolesLocked(setup);
  if (reading_context_) {
    state_store_.ApplyValues(BuildValuesFromReadings(readings_, setup.zones, *reading_context_, role_filter_));
  }
}

StateValue AnalysisCore::RecomputeFromReadings(const std::vector<AnalysisZone>& zones,
                                               const std::optional<SourceContext>& identity) {
  const ReadingContext context{identity ? *identity : SourceContext{"", "", ""}};
  MutexLock lock(mutex_);
  return state_store_.ApplyValues(BuildValuesFromReadings(readings_, zones, context, role_filter_));
}

std::vector<RoleReading> AnalysisCore::Readings() const {
  MutexLock lock(mutex_);
  return readings_;
}

}  // namespace tessvark
