#include "ocr/shorter_readings.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ocr/analysis_core.h"
#include "one_zone_core.h"

namespace tessvark {
namespace {

using testing::OneZone;
using testing::Reading;
using testing::Score;
using testing::ScoreRead;
using testing::Time;

RoleReading ShotClock(const char* text, const std::string& status) {
  RoleReading r = Reading(StateValue::MakeString(text), status);
  r.role = "shot_clock";
  return r;
}
// A zone whose value `lost` a hold ended `ago` seconds before the reading weighed at 100 s.
RoleReading Lost(RoleReading lost, double ago) {
  RoleReading r = lost;
  r.lost_value = lost.value;
  r.lost_at = 100.0 - ago;
  r.value = StateValue::MakeNull();
  r.status = "faint_ink";
  return r;
}

// A value read with a place left empty that holds faint ink is taken only where it is no shorter
// than what the zone showed, or goes on from it; the value a hold ended still counts for a while.
TEST(ShorterReadings, AShorterValueWithFaintInkIsInDoubt) {
  const RoleReading blank = Reading(StateValue::MakeNull(), "empty");
  const struct {
    const char* name;
    std::optional<RoleReading> last;
    RoleReading read;
    bool taken;
    const char* status;
  } cases[] = {
      {"17 then 7", Score(17, "ok"), Score(7, "faint_ink"), false, "faint_ink"},
      {"17 then 7 washed out", Score(17, "ok"), Score(7, "washed_out"), false, "washed_out"},
      {"18 then 4", Score(18, "ok"), Score(4, "faint_ink"), false, "faint_ink"},
      {"18:02 then 8:02", Time("18:02", "raw"), Time("8:02", "faint_ink"), false, "faint_ink"},
      {"12.3 then 2.3", Time("12.3", "raw", "tenths"), Time("2.3", "faint_ink", "tenths"), false, "faint_ink"},
      {"7 then 7", Score(7, "ok"), Score(7, "faint_ink"), true, "ok"},
      {"17 held then 17", Score(17, "faint_ink"), Score(17, "faint_ink"), true, "ok"},
      {"9:59 then 9:58", Time("9:59", "raw"), Time("9:58", "faint_ink"), true, "raw"},
      {"10:00 then 9:59", Time("10:00", "raw"), Time("9:59", "faint_ink"), true, "raw"},
      {"10.0 then 9.9", Time("10.0", "raw", "tenths"), Time("9.9", "faint_ink", "tenths"), true, "raw"},
      {"shot clock 10 then 9", ShotClock("10", "ok"), ShotClock(" 9", "faint_ink"), true, "ok"},
      // A shot clock's value is its two-digit text whether the board leaves its tens place blank.
      {"shot clock 10 then 09", ShotClock("10", "ok"), ShotClock("09", "faint_ink"), true, "ok"},
      {"shot clock 14 then 04", ShotClock("14", "ok"), ShotClock("04", "faint_ink"), false, "faint_ink"},
      {"shot clock 10 then 00", ShotClock("10", "ok"), ShotClock("00", "washed_out"), false, "washed_out"},
      {"shot clock 05 then 04", ShotClock("05", "ok"), ShotClock("04", "faint_ink"), true, "ok"},
      {"a score of 10 set back to 9", Score(10, "ok"), Score(9, "faint_ink"), true, "ok"},
      {"nothing before", std::nullopt, Score(7, "faint_ink"), true, "ok"},
      {"17 lost a moment ago", Lost(Score(17, "ok"), 2.0), Score(7, "faint_ink"), false, "faint_ink"},
      {"17 lost long ago", Lost(Score(17, "ok"), kLostValueSeconds + 0.1), Score(7, "faint_ink"), true, "ok"},
      {"7 lost a moment ago", Lost(Score(7, "ok"), 2.0), Score(7, "faint_ink"), true, "ok"},
      {"a blank before", blank, Score(7, "faint_ink"), true, "ok"},
      {"a plain reading", Score(17, "ok"), Score(7, "ok"), true, "ok"},
  };
  for (const auto& c : cases) {
    RoleReading read = c.read;
    WeighShorterReading(c.last ? &*c.last : nullptr, read, 100.0);
    EXPECT_EQ(read.value.kind != StateKind::kNull, c.taken) << c.name;
    EXPECT_EQ(read.status, c.status) << c.name;
    if (!c.taken) {
      EXPECT_EQ(read.clock_seconds.kind, StateKind::kNull) << c.name;
    }
  }
}

// A zone that said a digit stands at its edge (a zoom slid it over) may since have lost the digit
// wholly: a value with fewer digits than the zone showed, read after it, stays in doubt with that
// word however long ago the value was lost, while a value with all its digits, or one that goes on
// or resets as games do, is taken.
TEST(ShorterReadings, AShorterValueAfterADigitAtTheZonesEdgeIsInDoubt) {
  auto edge = [](RoleReading lost, double ago) {
    RoleReading r = Lost(std::move(lost), ago);
    r.status = "digits_beyond_zone";
    r.digit_left_zone = true;
    r.read_at = r.lost_at;
    return r;
  };
  RoleReading held = Reading(StateValue::MakeInt(17), "digits_beyond_zone");
  held.digit_left_zone = true;
  // The zone said so, then gave readings in doubt for other reasons: it still has not shown all
  // its digits.
  RoleReading doubted_since = edge(Score(14, "ok"), 3.0);
  doubted_since.status = "unknown";
  const struct {
    const char* name;
    RoleReading last;
    RoleReading read;
    bool taken;
    const char* status;
  } cases[] = {
      {"14 cut, then 1", edge(Score(14, "ok"), 1.0), Score(1, "ok"), false, "digits_beyond_zone"},
      {"14 cut long ago, then 1", edge(Score(14, "ok"), 60.0), Score(1, "ok"), false, "digits_beyond_zone"},
      {"17 held while cut, then 1", held, Score(1, "ok"), false, "digits_beyond_zone"},
      {"14 cut, doubted since, then 1", doubted_since, Score(1, "ok"), false, "digits_beyond_zone"},
      {"14 cut, then 4", edge(Score(14, "ok"), 1.0), Score(4, "ok"), false, "digits_beyond_zone"},
      {"shot clock 13 cut 4 s ago, then 01", edge(ShotClock("13", "ok"), 4.0), ShotClock("01", "ok"), false,
       "digits_beyond_zone"},
      {"shot clock 13 cut 9 s ago, then 03", edge(ShotClock("13", "ok"), 9.0), ShotClock("03", "ok"), false,
       "digits_beyond_zone"},
      {"shot clock 13 cut 9 s ago, then 06", edge(ShotClock("13", "ok"), 9.0), ShotClock("06", "ok"), true, "ok"},
      {"10:44 cut, then 0:44", edge(Time("10:44", "raw"), 1.0), Time("0:44", "raw"), false, "digits_beyond_zone"},
      {"shot clock 17 cut, then 01", edge(ShotClock("17", "ok"), 1.0), ShotClock("01", "ok"), false,
       "digits_beyond_zone"},
      {"14 cut, then 14", edge(Score(14, "ok"), 1.0), Score(14, "ok"), true, "ok"},
      {"14 cut, then 15", edge(Score(14, "ok"), 1.0), Score(15, "ok"), true, "ok"},
      {"14 cut, then reset to 0", edge(Score(14, "ok"), 1.0), Score(0, "ok"), true, "ok"},
      {"shot clock 10 cut, then 09", edge(ShotClock("10", "ok"), 1.0), ShotClock("09", "ok"), true, "ok"},
      {"14 lost otherwise, then 1", Lost(Score(14, "ok"), 1.0), Score(1, "ok"), true, "ok"},
  };
  for (const auto& c : cases) {
    RoleReading read = c.read;
    read.read_at = 100.0;
    WeighShorterReading(&c.last, read, 100.0);
    EXPECT_EQ(read.value.kind != StateKind::kNull, c.taken) << c.name;
    EXPECT_EQ(read.status, c.status) << c.name;
  }
}

// Through the analysis: 17 stands, marked, while its 1 is faint, goes after the bound and does not
// come back as 7 while its loss is recent. A 7 faint for longer is taken in the end, so that a
// place that only looks faint cannot keep a field off air: once the lost 17 no longer holds it
// back, as any value that shows less light than the board, once read alike for longer than a cover
// or a fade lasts. Read clearly again, 17 is back once the next reading reads it alike.
TEST(ShorterReadings, TheAnalysisHoldsAScoreWhoseTensFadedAndNeverShowsItShort) {
  OneZone zone("guest_score");
  zone.key = "guest";
  EXPECT_EQ(zone.Read(ScoreRead(17, "ok")).int_value, 17);
  zone.now = 10.5;
  EXPECT_EQ(zone.Read(ScoreRead(7, "faint_ink")).int_value, 17);
  EXPECT_EQ(zone.core.Readings().front().status, "faint_ink");
  zone.now = 10.5 + kDoubtHoldSeconds;
  EXPECT_EQ(zone.Read(ScoreRead(7, "faint_ink")).kind, StateKind::kNull);
  zone.now += kLostValueSeconds - 0.5;
  EXPECT_EQ(zone.Read(ScoreRead(7, "faint_ink")).kind, StateKind::kNull);
  zone.now += 1.0;
  const double first = zone.now;
  for (; zone.now - first < kLessLightSeconds - 0.05; zone.now += 0.1) {
    EXPECT_EQ(zone.Read(ScoreRead(7, "faint_ink")).kind, StateKind::kNull) << zone.now - first;
  }
  EXPECT_EQ(zone.Read(ScoreRead(7, "faint_ink")).int_value, 7);
  EXPECT_EQ(zone.Read(ScoreRead(17, "ok")).int_value, 7);
  EXPECT_EQ(zone.Read(ScoreRead(17, "ok")).int_value, 17);
}

// An LED board shows its unlit segments faintly, so the blank tens of a clock or shot clock that
// counts below ten can look like faint ink: the count goes on without a pause or a blank.
TEST(ShorterReadings, AClockCountingBelowTenOnABoardOfFaintSegmentsGoesOn) {
  OneZone clock("clock");
  clock.key = "clock";
  auto time = [](const char* text, const char* status) {
    return ZoneValue{StateValue::MakeString(text), StateValue::MakeString("minutes"),
                     StateValue::MakeDouble(*ClockSecondsFromText(std::string(text), std::string("minutes"))),
                     status};
  };
  EXPECT_EQ(clock.Read(time("10:00", "raw")).text, "10:00");
  const char* next[] = {"9:59", "9:58", "9:57"};
  for (const char* text : next) {
    clock.now += 1.0;
    EXPECT_EQ(clock.Read(time(text, "faint_ink")).text, text);
    EXPECT_EQ(clock.core.Readings().front().status, "raw") << text;
  }

  OneZone shot("shot_clock");
  shot.key = "shot_clock";
  auto shown = [](const char* text, const char* status) {
    return ZoneValue{StateValue::MakeString(text), StateValue::MakeNull(), StateValue::MakeNull(), status};
  };
  EXPECT_EQ(shot.Read(shown("10", "ok")).text, "10");
  shot.now += 1.0;
  EXPECT_EQ(shot.Read(shown(" 9", "faint_ink")).text, " 9");
  shot.now += 1.0;
  EXPECT_EQ(shot.Read(shown("08", "faint_ink")).text, "08");
  EXPECT_EQ(shot.core.Readings().front().status, "ok");
}

}  // namespace
}  // namespace tessvark
