#include "ocr/value_continuity.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "core/agent_roles.h"
#include "ocr/analysis_core.h"
#include "ocr/clock_format.h"
#include "ocr/digit_recognition.h"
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
// How often a team can score at the most, in seconds: a field blank for a while may have gone on by
// its next points for each such time, over a minute at the most.
constexpr double kSecondsPerScore = 5.0;
constexpr double kLongestScoring = 60.0;

// The most a score or a team's shots can have gone up by `elapsed` seconds after it was read: its
// next points at once (unless `at_once` is false), and again for each kSecondsPerScore since.
double TallyReach(double next, double elapsed, bool at_once = true) {
  const double since = std::min(std::max(elapsed, 0.0), kLongestScoring);
  return next * (std::floor(since / kSecondsPerScore) + (at_once ? 1.0 : 0.0));
}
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

Continuity WeighTally(double before, double after, double next_points) {
  const double change = after - before;
  if (change >= 0.0 && change <= next_points) return Continuity::kFollows;
  if (after == 0.0 || change > 0.0 || change >= -kCorrection) return Continuity::kRepeat;
  return Continuity::kNeedsMore;
}

// Whether some form of the digit `read` lights only segments that some form of the digit `whole`
// lights: what `whole` shows with segments lost (a 7 without its top bar is a 1, an 8 without its
// middle bar a 0).
bool LitWithin(char read, char whole) {
  static const std::array<std::array<bool, 10>, 10> within = [] {
    std::array<std::array<bool, 10>, 10> table{};
    for (const DigitPattern& part : DigitPatterns()) {
      for (const DigitPattern& all : DigitPatterns()) {
        bool lost_only = true;
        for (size_t i = 0; i < part.lit.size(); ++i) lost_only = lost_only && (!part.lit[i] || all.lit[i]);
        if (lost_only) table[part.digit][all.digit] = true;
      }
    }
    return table;
  }();
  return within[read - '0'][whole - '0'];
}

// Whether the digits `read` are the digits `whole` less some of their light: digits lost at its
// start (a cover, a fade, the zone's left edge) or, with `ends`, at its end (a digit pushed past
// the zone's right edge), and, with `segments`, each digit left lit within the one it stands for.
bool ShowsLessLight(std::string_view whole, std::string_view read, bool ends, bool segments) {
  if (read.empty() || read.size() > whole.size() || read == whole) return false;
  auto lit_within_from = [&](size_t offset) {
    for (size_t i = 0; i < read.size(); ++i) {
      const char part = read[i];
      const char all = whole[offset + i];
      if (part != all && !(segments && LitWithin(part, all))) return false;
    }
    return true;
  };
  return lit_within_from(whole.size() - read.size()) || (ends && read.size() < whole.size() && lit_within_from(0));
}

// The most seconds a lost value's time is followed for: past that, where a clock can have gone
// covers every time it shows.
constexpr double kLongestReach = 2.0 * 60.0 * 60.0;

// Calls `visit` with the digits of each value a field of `kind` showing `shown` (counting `before`)
// can have gone to by `read`'s picture, as `read`'s form shows them, until it returns true: a time
// where it has run to, counting either way (a shot clock only down: up is its reset); a score or a
// team's shots with its next points at once (unless `at_once` is false) and again for each
// kSecondsPerScore since; any other value as it stands.
template <typename Visit>
bool AnyWhereItCanHaveGone(ValueKind kind, const TimedValue& shown, const TimedValue& read, double before,
                           Visit visit, bool at_once = true) {
  if (!CountsTime(kind)) {
    const double next = kind == ValueKind::kScore ? kNextPoints : kind == ValueKind::kShots ? kNextShots : 0.0;
    const double highest = before + TallyReach(next, read.at - shown.at, at_once);
    for (double value = before; value <= highest; ++value) {
      if (visit(std::to_string(static_cast<int64_t>(value)))) return true;
    }
    return false;
  }
  const bool tenths = Text(read.mode) == "tenths";
  const double unit = tenths ? 0.1 : 1.0;
  const double reach = std::min(MostTicks(read.at - shown.at, unit), kLongestReach);
  const double highest = kind == ValueKind::kShotClock ? before : before + reach;
  const int64_t first = static_cast<int64_t>(std::ceil(std::max(before - reach, 0.0) / unit - kSlack));
  const int64_t last = static_cast<int64_t>(std::floor(highest / unit + kSlack));
  char digits[32];
  for (int64_t units = first; units <= last; ++units) {
    const long long whole = units;
    if (kind == ValueKind::kShotClock) {
      std::snprintf(digits, sizeof digits, "%lld", whole);
    } else if (tenths) {
      std::snprintf(digits, sizeof digits, "%lld%lld", whole / 10, whole % 10);
    } else {
      std::snprintf(digits, sizeof digits, "%lld%02lld", whole / 60, whole % 60);
    }
    if (visit(std::string_view(digits))) return true;
  }
  return false;
}

// Whether `read` (counting `after`) shows less light than some value a field of `kind` showing
// `shown` (counting `before`) can have gone to (see Continuity::kLessLight): a score or a team's
// shots below what it stood at, short of a digit of where it can have gone, or with segments lost
// too where it has had the time to go there (a score set back by ten at once is not its next points
// less light); a time where it has run to, less digits or segments, or, with `other_minutes`, a
// clock's seconds there under other minutes.
bool LessLightThanWhereItCanHaveGone(ValueKind kind, const TimedValue& shown, const TimedValue& read, double before,
                                     double after, bool other_minutes) {
  const std::string read_digits = DigitsShown(read.value, read.mode);
  if (read_digits.empty()) return false;
  if (kind == ValueKind::kScore || kind == ValueKind::kShots) {
    if (after >= before) return false;
    return AnyWhereItCanHaveGone(kind, shown, read, before, [&](std::string_view whole) {
             return ShowsLessLight(whole, read_digits, true, false);
           }) ||
           AnyWhereItCanHaveGone(
               kind, shown, read, before,
               [&](std::string_view whole) { return ShowsLessLight(whole, read_digits, true, true); }, false);
  }
  if (!CountsTime(kind)) return false;
  const bool minutes = Text(read.mode) == "minutes";
  return AnyWhereItCanHaveGone(kind, shown, read, before, [&](std::string_view whole) {
    if (ShowsLessLight(whole, read_digits, kind == ValueKind::kShotClock, true)) return true;
    // A clock's seconds where they have run to under other minutes: a fault over its minutes
    // digit, whatever it makes of it (a 6 without its middle bar may read 0).
    return other_minutes && kind == ValueKind::kClock && minutes && read_digits.size() >= 3 &&
           read_digits.size() <= whole.size() &&
           whole.ends_with(std::string_view(read_digits).substr(read_digits.size() - 2));
  });
}

// Whether no one fault over the digits `whole` makes them read `read`: some digit both lost light
// and gained it (a 0 read as a 3), which neither a cover or a fade nor a glare does alone.
bool NoOneFaultMakes(std::string_view whole, std::string_view read) {
  if (whole.size() != read.size()) return false;
  for (size_t i = 0; i < read.size(); ++i) {
    if (!LitWithin(read[i], whole[i]) && !LitWithin(whole[i], read[i])) return true;
  }
  return false;
}

// A running time's jump that games make and that its next ticks confirm, since what a hand or light
// over a zone makes of it stands still while the board's time goes on: a shot clock reset (back
// up), a clock set to whole minutes, or a clock set to seconds whose units it cannot have run to (a
// fault over a clock's other digits leaves its units ticking where the board has run them). A
// correction that keeps the units is not one (a hand over the tens of seconds ticks on with the
// board) unless no one fault makes it of where the clock has run (6:05 set to 8:35), nor is any
// jump of a clock in seconds and tenths (a tenth misread under a band ticks on as well).
bool ResetOrSet(ValueKind kind, const std::optional<TimedValue>& shown, const TimedValue& read) {
  if (!shown || !CountsTime(kind)) return false;
  const std::optional<double> before = ReadingAmount(shown->value, shown->mode);
  const std::optional<double> after = ReadingAmount(read.value, read.mode);
  if (!before || !after) return false;
  if (kind == ValueKind::kShotClock) return *after > *before;
  const std::string mode = Text(read.mode);
  if (*after == *before || mode != "minutes") return false;
  if (SetToWholeMinutes(*after, mode)) return true;
  const std::string digits = DigitsShown(read.value, read.mode);
  return !digits.empty() && !AnyWhereItCanHaveGone(kind, *shown, read, *before, [&](std::string_view whole) {
    return whole.back() == digits.back() && !NoOneFaultMakes(whole, digits);
  });
}

Continuity WeighNumbers(ValueKind kind, const TimedValue& shown, const TimedValue& read, double before, double after) {
  const double change = after - before;
  switch (kind) {
    case ValueKind::kClock:
      return WeighClock(shown, read, before, after);
    case ValueKind::kScore:
      return WeighTally(before, after, TallyReach(kNextPoints, read.at - shown.at));
    case ValueKind::kShots:
      return WeighTally(before, after, TallyReach(kNextShots, read.at - shown.at));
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
  const std::optional<double> before = ReadingAmount(shown.value, shown.mode);
  const std::optional<double> after = ReadingAmount(read.value, read.mode);
  if (!before || !after) {
    // A value whose count cannot be told follows only as itself.
    return read.value.Equals(shown.value) ? Continuity::kFollows : Continuity::kNeedsMore;
  }
  // A leading digit lost to distance, light or a cover leaves what reads as a reset (10 read 0) or
  // a correction; a clock's and a shot clock's own ticks may shorten them (10:00 to 9:59), and are
  // weighed with them.
  if (!CountsTime(kind) && ShortOfLeadingDigits(shown, read)) {
    return LessLightThanWhereItCanHaveGone(kind, shown, read, *before, *after, true) ? Continuity::kLessLight
                                                                                     : Continuity::kNeedsMore;
  }
  // What a cover, a fade or a zoom makes of a field may look like a jump games make too (18 read
  // 16 is a correction, 9:58 read 9:53 a clock's seconds set right). A shot clock's reset lights
  // more than it stood at, and its next ticks are read as they come; a clock set to whole minutes
  // (0:00 to 2:00) asks the board to stand at whole minutes for a fault to give one.
  const Continuity continuity = WeighNumbers(kind, shown, read, *before, *after);
  if (continuity == Continuity::kFollows) return continuity;
  const bool games_set = continuity == Continuity::kRepeat &&
                         (kind == ValueKind::kShotClock || (kind == ValueKind::kClock && SetToWholeMinutes(*after, Text(read.mode))));
  const bool other_minutes = continuity == Continuity::kNeedsMore;
  if (!games_set && LessLightThanWhereItCanHaveGone(kind, shown, read, *before, *after, other_minutes)) {
    return Continuity::kLessLight;
  }
  return continuity;
}

bool ShortOfWhereItCanHaveGone(const std::string& role, const TimedValue& shown, const TimedValue& read) {
  const std::optional<double> before = ReadingAmount(shown.value, shown.mode);
  const std::string read_digits = DigitsShown(read.value, read.mode);
  if (!before || read_digits.empty()) return false;
  return AnyWhereItCanHaveGone(KindOf(role, read.mode), shown, read, *before, [&](std::string_view whole) {
    return ShowsLessLight(whole, read_digits, true, false);
  });
}

bool NoGameShowsNext(Continuity continuity) {
  return continuity == Continuity::kNeedsMore || continuity == Continuity::kLessLight;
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

bool AddsLight(const std::string& status) {
  for (const char* word : {"all_ink", "light_over", "covered"}) {
    if (status == word) return true;
  }
  return false;
}

void NoteAddedLight(RoleReading& stored, double at) {
  if (stored.light_added_at && at - *stored.light_added_at < kDoubtHoldSeconds) stored.lit_over_at = at;
  stored.light_added_at = at;
}

void KeepZoneHistory(const RoleReading& from, RoleReading& to) {
  to.doubted_at = from.doubted_at;
  to.unsettled_at = from.unsettled_at;
  to.obscured_at = from.obscured_at;
  to.light_added_at = from.light_added_at;
  to.lit_over_at = from.lit_over_at;
  to.digit_left_zone = from.digit_left_zone;
}

void NoteDoubt(RoleReading& stored, double at) {
  if (stored.doubted_at && at - *stored.doubted_at < kDoubtHoldSeconds) stored.unsettled_at = at;
  stored.doubted_at = at;
}

namespace {

bool SeenLately(const std::optional<double>& when, double at) { return when && at - *when < kSettleSeconds; }

// Whether `read` lights more digit places than any value `shown` can have gone to by its picture
// (a period's clock from 0.0 to 12:00, a shot clock from 5 to 24).
bool LightsMorePlaces(ValueKind kind, const TimedValue& shown, const TimedValue& read) {
  const std::optional<double> before = ReadingAmount(shown.value, shown.mode);
  const size_t places = DigitsShown(read.value, read.mode).size();
  return before && !AnyWhereItCanHaveGone(kind, shown, read, *before,
                                          [places](std::string_view whole) { return whole.size() >= places; });
}

}  // namespace

bool InDoubtLately(const RoleReading& stored, double at) {
  return SeenLately(stored.doubted_at, at) || SeenLately(stored.obscured_at, at);
}

void TakeOrWait(RoleReading& stored, RoleReading reading) {
  const std::optional<TimedValue> shown = WeighedAgainst(stored);
  const TimedValue read{reading.value, reading.clock_mode, reading.read_at};
  Continuity continuity = shown ? WeighContinuity(reading.role, *shown, read) : Continuity::kFollows;
  // After a blank, a zone in doubt lately may still show what made it blank: its readings are
  // weighed against the value lost however long ago it was lost. A zone that was calm meanwhile (a
  // field switched off) shows a board that may have gone on: past the lost value's bound, only a
  // value that shows less light than it is held back.
  const bool after_blank = stored.value.kind == StateKind::kNull;
  const bool in_doubt_lately = InDoubtLately(stored, read.at);
  if ((continuity == Continuity::kRepeat || continuity == Continuity::kNeedsMore) && !HoldsBack(stored, read.at) &&
      !in_doubt_lately) {
    continuity = Continuity::kRepeat;
  }
  auto take = [&] {
    KeepZoneHistory(stored, reading);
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
  // the board's own once the next reading reads it alike. A band, a fade or distance lights no
  // place the board leaves dark: a running time reset or set as games do it that lights more
  // places than where the board can have gone is the board's own too where no light or ink was
  // added over the zone lately, however unsettled the zone.
  const ValueKind kind = KindOf(reading.role, read.mode);
  const bool reset_or_set =
      (continuity == Continuity::kRepeat || continuity == Continuity::kNeedsMore) && ResetOrSet(kind, shown, read);
  const bool lit_by_board = continuity == Continuity::kRepeat && reset_or_set && LightsMorePlaces(kind, *shown, read) &&
                            !SeenLately(stored.lit_over_at, read.at);
  const bool unsettled = stored.unsettled_at && read.at - *stored.unsettled_at < kDoubtHoldSeconds;
  const bool other_format = shown && Text(read.mode) != Text(shown->mode);
  const int32_t rows = reading.digit_rows > 0 ? reading.digit_rows : stored.digit_rows;
  const bool obscured = SeenLately(stored.obscured_at, read.at);
  const bool less_light = continuity == Continuity::kLessLight;
  const bool lasting = ((unsettled || (after_blank && in_doubt_lately)) && !lit_by_board) || less_light ||
                       (continuity == Continuity::kNeedsMore && (other_format || obscured || rows < kSmallDigitRows));

  std::optional<WaitingValue>& waiting = stored.waiting;
  if (waiting && read.at - waiting->at > kSettleSeconds + kSlack) waiting.reset();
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
    waiting->less_light = waiting->less_light || less_light;
    const std::optional<double> amount = ReadingAmount(read.value, read.mode);
    const bool ticked_on = !waiting->less_light && waiting->jump_amount && amount &&
                           std::fabs(*amount - *waiting->jump_amount) >= 1.0 - kSlack;
    const double settle = waiting->less_light ? kLessLightSeconds : kSettleSeconds;
    if (!waiting->lasting || ticked_on || read.at - waiting->since >= settle - kSlack) {
      take();
      return;
    }
    waiting->value = read.value;
    waiting->clock_mode = read.mode;
    waiting->at = read.at;
  } else {
    // A value that follows from nothing in place of another: a doubt of its own.
    if (waiting) NoteDoubt(stored, read.at);
    waiting = WaitingValue{read.value, read.mode, read.at, read.at, lasting, less_light};
    if (reset_or_set) waiting->jump_amount = ReadingAmount(read.value, read.mode);
  }
  stored.status = other_format ? kOtherFormatStatus : kUnconfirmedStatus;
  if (reading.digit_rows > 0) stored.digit_rows = reading.digit_rows;
  if (stored.value.kind != StateKind::kNull && !stored.held_since) stored.held_since = read.at;
}

}  // namespace tessvark
