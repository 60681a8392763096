#include "ocr/value_continuity.h"

#include <charconv>
#include <cmath>

#include "core/agent_roles.h"
#include "ocr/analysis_core.h"
#include "ocr/clock_format.h"
#include "ocr/small_digits.h"

namespace tessvark {
namespace {

// What a role's value is, for the rule.
enum class ValueKind { kClock, kScore, kShots, kShotClock, kPeriod, kCount, kStanding };

ValueKind KindOf(const std::string& role, const StateValue& mode) {
  const AgentRole* row = FindAgentRole(role);
  if (row == nullptr) return mode.kind == StateKind::kNull ? ValueKind::kScore : ValueKind::kClock;
  switch (row->reader) {
    case RoleReader::kClock:
      return ValueKind::kClock;
    case RoleReader::kShotClock:
      return ValueKind::kShotClock;
    case RoleReader::kPeriod:
      return ValueKind::kPeriod;
    case RoleReader::kCount:
      return ValueKind::kCount;
    case RoleReader::kPossession:
      return ValueKind::kStanding;
    case RoleReader::kNumber:
      break;
  }
  if (role == "home_score" || role == "guest_score") return ValueKind::kScore;
  if (role == "home_shots" || role == "guest_shots") return ValueKind::kShots;
  return ValueKind::kStanding;  // a player's number, the yards to go, the ball's place
}

// A clock's or a shot clock's value: a time that ticks on by itself.
bool CountsTime(ValueKind kind) { return kind == ValueKind::kClock || kind == ValueKind::kShotClock; }

// The most points one score gives that go on air at once (basketball's three); a team's shots go
// up one at a time. More at once (a try, a touchdown with its extra point) waits for a reading.
constexpr double kNextPoints = 3.0;
constexpr double kNextShots = 1.0;
// A correction of a few: a basket counted for the wrong team, two points that were three.
constexpr double kCorrection = 3.0;
// How much later or earlier than its picture time a picture may show the board: frames come
// through a decoder and a buffer, and the reading takes the newest.
constexpr double kPictureJitter = 0.2;
// How far from one minute a clock's change of format may lie (1:00 to 59.9 counting down, 59.9 to
// 1:00 counting up): readings come every few hundredths of a second, and a second and a half
// covers a picture or two lost at the change.
constexpr double kFormatChangeReach = 1.5;
constexpr double kSlack = 1e-6;

// The most a time can have moved between two pictures `elapsed` seconds apart, in ticks of `unit`.
double MostTicks(double elapsed, double unit) { return std::max(elapsed, 0.0) + kPictureJitter + unit + kSlack; }

std::string Text(const StateValue& value) { return StateValue::ToOptionalText(&value).value_or(""); }

bool NearAMinute(double seconds) { return std::fabs(seconds - 60.0) <= kFormatChangeReach; }

// A clock set to a new period's or a new penalty's time: whole minutes, shown as minutes and
// seconds.
bool SetToWholeMinutes(double after, const std::string& mode) {
  return after > 0.0 && mode == "minutes" && std::fmod(after, 60.0) == 0.0;
}

Continuity WeighClock(const TimedValue& shown, const TimedValue& read, double before, double after) {
  const std::string shown_mode = Text(shown.mode);
  const std::string mode = Text(read.mode);
  const double change = std::fabs(after - before);
  if (mode != shown_mode) {
    if (NearAMinute(before) && NearAMinute(after)) return Continuity::kFollows;
    return SetToWholeMinutes(after, mode) ? Continuity::kRepeat : Continuity::kNeedsMore;
  }
  if (change <= MostTicks(read.at - shown.at, mode == "tenths" ? 0.1 : 1.0)) return Continuity::kFollows;
  if (ShortOfLeadingDigits(shown, read) || ShortOfLeadingDigits(read, shown)) return Continuity::kNeedsMore;
  if (SetToWholeMinutes(after, mode)) return Continuity::kRepeat;
  return change >= 60.0 ? Continuity::kNeedsMore : Continuity::kRepeat;
}

// A shot clock reset (back up) or a clock set to whole minutes: a running time's jump that games
// make and that its next ticks confirm. A correction by seconds is not one: a tenth misread under a
// band ticks on as well.
bool ResetOrSet(ValueKind kind, const std::optional<TimedValue>& shown, const TimedValue& read) {
  if (!shown || !CountsTime(kind)) return false;
  const std::optional<double> before = ReadingAmount(shown->value, shown->mode);
  const std::optional<double> after = ReadingAmount(read.value, read.mode);
  if (!before || !after) return false;
  if (kind == ValueKind::kShotClock) return *after > *before;
  return *after != *before && SetToWholeMinutes(*after, Text(read.mode));
}

Continuity WeighTally(double before, double after, double next_points) {
  const double change = after - before;
  if (change >= 0.0 && change <= next_points) return Continuity::kFollows;
  if (after == 0.0 || change > 0.0 || change >= -kCorrection) return Continuity::kRepeat;
  return Continuity::kNeedsMore;
}

}  // namespace

std::optional<double> ReadingAmount(const StateValue& value, const StateValue& mode) {
  if (mode.kind != StateKind::kNull) {
    return ClockSecondsFromText(StateValue::ToOptionalText(&value), StateValue::ToOptionalText(&mode));
  }
  if (value.kind == StateKind::kInt) return static_cast<double>(value.int_value);
  const std::string text = Text(value);
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  int number = 0;
  const auto [end, error] = std::from_chars(text.data() + first, text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::string DigitsShown(const StateValue& value, const StateValue& mode) {
  std::string shown = Text(value);
  if (mode.kind == StateKind::kNull) {
    const std::optional<double> number = ReadingAmount(value, mode);
    if (number) shown = std::to_string(static_cast<int64_t>(*number));
  }
  std::string digits;
  for (char c : shown) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

bool ShortOfLeadingDigits(const TimedValue& shown, const TimedValue& read) {
  const std::string before = DigitsShown(shown.value, shown.mode);
  const std::string after = DigitsShown(read.value, read.mode);
  return after.size() < before.size() && before.ends_with(after);
}

Continuity WeighContinuity(const std::string& role, const TimedValue& shown, const TimedValue& read) {
  const ValueKind kind = KindOf(role, read.mode);
  if (kind == ValueKind::kStanding) {
    return read.value.Equals(shown.value) ? Continuity::kFollows : Continuity::kRepeat;
  }
  // A leading digit lost to distance, light or a cover leaves what reads as a reset (10 read 0) or
  // a correction; a clock's and a shot clock's own ticks may shorten them (10:00 to 9:59), and are
  // weighed below.
  if (!CountsTime(kind) && ShortOfLeadingDigits(shown, read)) return Continuity::kNeedsMore;
  const std::optional<double> before = ReadingAmount(shown.value, shown.mode);
  const std::optional<double> after = ReadingAmount(read.value, read.mode);
  if (!before || !after) {
    // A value whose count cannot be told follows only as itself.
    return read.value.Equals(shown.value) ? Continuity::kFollows : Continuity::kNeedsMore;
  }
  const double change = *after - *before;
  switch (kind) {
    case ValueKind::kClock:
      return WeighClock(shown, read, *before, *after);
    case ValueKind::kScore:
      return WeighTally(*before, *after, kNextPoints);
    case ValueKind::kShots:
      return WeighTally(*before, *after, kNextShots);
    case ValueKind::kShotClock:
      if (change <= 0.0 && -change <= MostTicks(read.at - shown.at, 1.0)) return Continuity::kFollows;
      return change > 0.0 ? Continuity::kRepeat : Continuity::kNeedsMore;
    case ValueKind::kPeriod:
      return change == 0.0 || change == 1.0 ? Continuity::kFollows : Continuity::kNeedsMore;
    case ValueKind::kCount:
      return std::fabs(change) <= 1.0 ? Continuity::kFollows : Continuity::kRepeat;
    case ValueKind::kStanding:
      break;
  }
  return Continuity::kRepeat;
}

std::optional<TimedValue> WeighedAgainst(const RoleReading& stored) {
  if (stored.value.kind != StateKind::kNull) return TimedValue{stored.value, stored.clock_mode, stored.read_at};
  if (stored.lost_value.kind != StateKind::kNull) {
    return TimedValue{stored.lost_value, stored.lost_mode, stored.read_at};
  }
  return std::nullopt;
}

bool HoldsBack(const RoleReading& stored, double at) {
  return stored.value.kind != StateKind::kNull ||
         (stored.lost_value.kind != StateKind::kNull && at - stored.lost_at < kLostValueSeconds);
}

bool DoubtUnsettles(const std::string& status) {
  for (const char* calm : {"ok", "raw", "no_frame", "empty", "dark"}) {
    if (status == calm) return false;
  }
  return true;
}

bool ObscuresDigits(const std::string& status) {
  for (const char* word : {"all_ink", "light_over", "covered", "faint_ink", "washed_out", "faded", "too_small"}) {
    if (status == word) return true;
  }
  return false;
}

void NoteDoubt(RoleReading& stored, double at) {
  if (stored.doubted_at && at - *stored.doubted_at < kDoubtHoldSeconds) stored.unsettled_at = at;
  stored.doubted_at = at;
}

void TakeOrWait(RoleReading& stored, RoleReading reading) {
  const std::optional<TimedValue> shown = WeighedAgainst(stored);
  const TimedValue read{reading.value, reading.clock_mode, reading.read_at};
  Continuity continuity = shown ? WeighContinuity(reading.role, *shown, read) : Continuity::kFollows;
  if (continuity != Continuity::kFollows && !HoldsBack(stored, read.at)) continuity = Continuity::kRepeat;
  auto take = [&] {
    reading.doubted_at = stored.doubted_at;
    reading.unsettled_at = stored.unsettled_at;
    reading.obscured_at = stored.obscured_at;
    if (reading.digit_rows == 0) reading.digit_rows = stored.digit_rows;
    stored = std::move(reading);
  };
  if (continuity == Continuity::kFollows) {
    take();
    return;
  }

  // Where something over the zone makes misreadings, one may last: a jump there needs more. So may
  // a value no game shows next of a board not read clean at a size its digits are told at, or a
  // clock read in its other format (a colon's dark half comes back every second); elsewhere it is
  // the board's own once the next reading reads it alike.
  const bool unsettled = stored.unsettled_at && read.at - *stored.unsettled_at < kDoubtHoldSeconds;
  const bool other_format = shown && Text(read.mode) != Text(shown->mode);
  const int32_t rows = reading.digit_rows > 0 ? reading.digit_rows : stored.digit_rows;
  const bool obscured = stored.obscured_at && read.at - *stored.obscured_at < kSettleSeconds;
  const bool lasting = unsettled || (continuity == Continuity::kNeedsMore &&
                                     (other_format || obscured || rows < kSmallDigitRows));

  std::optional<WaitingValue>& waiting = stored.waiting;
  if (waiting && read.at - waiting->at > kSettleSeconds + kSlack) waiting.reset();
  const ValueKind kind = KindOf(reading.role, read.mode);
  const bool alike = waiting && [&] {
    const TimedValue last{waiting->value, waiting->clock_mode, waiting->at};
    // A time reads alike where it ticks on from what waited; any other value only as itself.
    if (CountsTime(kind)) return WeighContinuity(reading.role, last, read) == Continuity::kFollows;
    return read.value.Equals(last.value);
  }();
  if (alike) {
    // Once a misreading of it may last, it may until it has been read alike for the settle time;
    // but a time reset or set as games do it that then ticks on is the board's own: what a hand or
    // light over the zone makes of it stands still while the board's units go on.
    waiting->lasting = waiting->lasting || lasting;
    const std::optional<double> amount = ReadingAmount(read.value, read.mode);
    const bool ticked_on =
        waiting->jump_amount && amount && std::fabs(*amount - *waiting->jump_amount) >= 1.0 - kSlack;
    if (!waiting->lasting || ticked_on || read.at - waiting->since >= kSettleSeconds - kSlack) {
      take();
      return;
    }
    waiting->value = read.value;
    waiting->clock_mode = read.mode;
    waiting->at = read.at;
  } else {
    // A value that follows from nothing in place of another: a doubt of its own.
    if (waiting) NoteDoubt(stored, read.at);
    waiting = WaitingValue{read.value, read.mode, read.at, read.at, lasting};
    if (continuity == Continuity::kRepeat && ResetOrSet(kind, shown, read)) {
      waiting->jump_amount = ReadingAmount(read.value, read.mode);
    }
  }
  stored.status = other_format ? kOtherFormatStatus : kUnconfirmedStatus;
  if (reading.digit_rows > 0) stored.digit_rows = reading.digit_rows;
  if (stored.value.kind != StateKind::kNull && !stored.held_since) stored.held_since = read.at;
}

}  // namespace tessvark
