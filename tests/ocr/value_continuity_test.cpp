#include "ocr/value_continuity.h"

#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ocr/analysis_core.h"
#include "one_zone_core.h"

namespace tessvark {
namespace {

using testing::OneZone;
using testing::ScoreRead;

const char* Name(Continuity c) {
  switch (c) {
    case Continuity::kFollows:
      return "follows";
    case Continuity::kRepeat:
      return "repeat";
    case Continuity::kNeedsMore:
      return "needs more";
    case Continuity::kLessLight:
      return "less light";
  }
  return "?";
}

// A value as a role's zone gives it: a time's text with its mode ("12:34" minutes, "59.3" tenths),
// a shot clock's two-digit text, else an integer.
TimedValue Value(const std::string& role, const std::string& text, double at) {
  if (role == "clock" || role == "home_penalty_1") {
    const char* mode = text.find('.') != std::string::npos ? "tenths" : "minutes";
    return TimedValue{StateValue::MakeString(std::string(text)), StateValue::MakeString(mode), at};
  }
  if (role == "shot_clock") return TimedValue{StateValue::MakeString(std::string(text)), StateValue::MakeNull(), at};
  return TimedValue{StateValue::MakeInt(std::stoll(text)), StateValue::MakeNull(), at};
}

// What each kind of field shows next is taken at once, the jumps games make wait for a reading,
// and what no game shows next needs more, the most where it shows where the board can have gone
// less some of its light; a time's next ticks depend on the time passed between the pictures.
TEST(ValueContinuity, EachKindOfFieldFollowsRepeatsOrNeedsMore) {
  const struct {
    const char* role;
    const char* shown;
    const char* read;
    double elapsed;  // seconds between the two pictures
    Continuity expected;
  } cases[] = {
      // A clock ticks either way or stands; passing a minute it changes format.
      {"clock", "10:02", "10:01", 0.1, Continuity::kFollows},
      {"clock", "10:00", "9:59", 0.1, Continuity::kFollows},
      {"clock", "0:41", "0:42", 0.1, Continuity::kFollows},
      {"clock", "5:00", "5:00", 30.0, Continuity::kFollows},
      {"clock", "9:59", "9:57", 1.5, Continuity::kFollows},
      {"clock", "1:00", "59.9", 0.1, Continuity::kFollows},
      {"clock", "59.9", "1:00", 0.1, Continuity::kFollows},
      {"clock", "45.3", "45.0", 0.3, Continuity::kFollows},
      {"home_penalty_1", "1:12", "1:11", 0.1, Continuity::kFollows},
      // Seconds set right, a new period's or a new penalty's whole minutes.
      {"clock", "5:33", "5:30", 0.1, Continuity::kRepeat},
      {"clock", "8:06", "8:30", 0.1, Continuity::kRepeat},
      {"clock", "0:00", "12:00", 0.1, Continuity::kRepeat},
      {"clock", "0:01", "20:00", 0.1, Continuity::kRepeat},
      {"clock", "0.0", "20:00", 0.1, Continuity::kRepeat},
      {"home_penalty_1", "0:01", "2:00", 4.0, Continuity::kRepeat},
      // A leading digit gained, minutes jumped, the other format away from a minute.
      {"clock", "0:44", "10:44", 0.1, Continuity::kNeedsMore},
      {"clock", "8:06", "5:31", 0.1, Continuity::kNeedsMore},
      {"clock", "11:09", "11.1", 0.1, Continuity::kNeedsMore},
      {"clock", "0:22", "0.2", 0.1, Continuity::kNeedsMore},
      {"clock", "0.0", "19:59", 0.1, Continuity::kNeedsMore},
      // Where the clock has run to, less a leading digit or with other minutes: what a cover or a
      // reflection over its minutes gives, also after the time it has had to run on.
      {"clock", "10:44", "0:44", 0.1, Continuity::kLessLight},
      {"clock", "10:59", "0:55", 4.2, Continuity::kLessLight},
      {"clock", "8:06", "6:06", 0.1, Continuity::kLessLight},
      {"clock", "7:55", "1:51", 4.0, Continuity::kLessLight},
      {"clock", "6:06", "0:03", 3.1, Continuity::kLessLight},
      {"clock", "9:29", "3:29", 0.1, Continuity::kLessLight},
      {"clock", "4:09", "0:09", 0.1, Continuity::kLessLight},
      {"clock", "12.3", "2.3", 0.1, Continuity::kLessLight},
      {"clock", "12:34", "20:34", 0.1, Continuity::kLessLight},
      // A seconds' digit with segments lost looks like the seconds set right.
      {"clock", "9:58", "9:53", 0.1, Continuity::kLessLight},
      {"clock", "9:59", "9:57", 0.1, Continuity::kLessLight},
      // A score's next points, then the jumps a game makes, then what none makes.
      {"home_score", "9", "10", 0.1, Continuity::kFollows},
      {"home_score", "99", "100", 0.1, Continuity::kFollows},
      {"guest_score", "17", "20", 0.1, Continuity::kFollows},
      {"guest_score", "17", "24", 0.1, Continuity::kRepeat},
      {"guest_score", "29", "45", 9.0, Continuity::kRepeat},
      // 9 s after it was read, the team can have scored twice.
      {"guest_score", "29", "35", 9.0, Continuity::kFollows},
      {"guest_score", "17", "15", 0.1, Continuity::kRepeat},
      {"guest_score", "14", "0", 0.1, Continuity::kRepeat},
      {"guest_score", "3", "13", 0.1, Continuity::kRepeat},
      {"guest_score", "13", "9", 0.1, Continuity::kNeedsMore},
      {"guest_score", "27", "17", 0.1, Continuity::kNeedsMore},
      // A value short of the leading digits is no reset, correction or next points, nor is the
      // value short of a digit at either end, or with segments lost, or one of its next points
      // short of its leading digit (a basket under a cover over the tens).
      {"home_score", "10", "0", 0.1, Continuity::kLessLight},
      {"home_score", "20", "0", 0.1, Continuity::kLessLight},
      {"home_score", "100", "0", 0.1, Continuity::kLessLight},
      {"home_score", "12", "2", 0.1, Continuity::kLessLight},
      {"home_score", "105", "5", 0.1, Continuity::kLessLight},
      {"guest_score", "17", "7", 0.1, Continuity::kLessLight},
      {"guest_score", "14", "1", 0.1, Continuity::kLessLight},
      {"guest_score", "47", "41", 0.1, Continuity::kLessLight},
      {"guest_score", "29", "23", 0.1, Continuity::kLessLight},
      {"guest_score", "74", "14", 0.1, Continuity::kLessLight},
      {"guest_score", "18", "9", 0.1, Continuity::kLessLight},
      {"guest_score", "10", "3", 0.1, Continuity::kLessLight},
      {"guest_score", "13", "4", 0.1, Continuity::kLessLight},
      // A correction, a reset or more points may be a loss of light too: 18 read 16 (its 8 lost a
      // bar), 17 read 0 (the 20 it may have gone to, less its 2), 15 read 11 when it has had the time
      // to go to 17.
      {"home_score", "18", "16", 0.1, Continuity::kLessLight},
      {"guest_score", "17", "0", 0.1, Continuity::kLessLight},
      {"home_shots", "15", "11", 12.0, Continuity::kLessLight},
      {"home_shots", "15", "11", 0.1, Continuity::kNeedsMore},
      {"home_shots", "10", "0", 0.1, Continuity::kLessLight},
      {"home_shots", "11", "1", 0.1, Continuity::kLessLight},
      {"home_shots", "4", "5", 0.1, Continuity::kFollows},
      {"home_shots", "4", "6", 0.1, Continuity::kRepeat},
      // A shot clock ticks down or is reset up; it never falls faster than it ticks.
      {"shot_clock", "10", "09", 0.1, Continuity::kFollows},
      {"shot_clock", "10", " 9", 0.1, Continuity::kFollows},
      {"shot_clock", "16", "11", 4.5, Continuity::kFollows},
      {"shot_clock", "05", "24", 0.1, Continuity::kRepeat},
      {"shot_clock", "16", "11", 0.1, Continuity::kNeedsMore},
      {"shot_clock", "15", "12", 0.1, Continuity::kNeedsMore},
      // Where it has run to, less its tens or segments: on air at 20 a second ago, it is at 19.
      {"shot_clock", "20", "00", 0.1, Continuity::kLessLight},
      {"shot_clock", "20", "09", 1.1, Continuity::kLessLight},
      {"shot_clock", "13", "01", 0.1, Continuity::kLessLight},
      {"shot_clock", "09", "05", 0.1, Continuity::kLessLight},
      // A period goes on to the next; a count to the next either way.
      {"period", "1", "2", 0.1, Continuity::kFollows},
      {"period", "2", "1", 0.1, Continuity::kNeedsMore},
      {"period", "1", "7", 0.1, Continuity::kNeedsMore},
      {"down", "2", "3", 0.1, Continuity::kFollows},
      {"home_timeouts", "3", "2", 0.1, Continuity::kFollows},
      {"down", "4", "1", 0.1, Continuity::kRepeat},
      // A number that only stands follows only as itself.
      {"to_go", "10", "10", 0.1, Continuity::kFollows},
      {"to_go", "10", "7", 0.1, Continuity::kRepeat},
      {"home_penalty_player_1", "23", "28", 0.1, Continuity::kRepeat},
  };
  for (const auto& c : cases) {
    const Continuity got =
        WeighContinuity(c.role, Value(c.role, c.shown, 10.0), Value(c.role, c.read, 10.0 + c.elapsed));
    EXPECT_EQ(Name(got), std::string(Name(c.expected)))
        << c.role << " " << c.shown << " then " << c.read << " after " << c.elapsed << " s";
  }
}

// A role the table does not know weighs a number as a score and a value with a mode as a time.
TEST(ValueContinuity, TheEmptyRoleIsAScoreOrATime) {
  const TimedValue seventeen{StateValue::MakeString("17"), StateValue::MakeNull(), 0.0};
  const TimedValue seven{StateValue::MakeString("7"), StateValue::MakeNull(), 0.0};
  EXPECT_EQ(WeighContinuity("", seventeen, seven), Continuity::kLessLight);
  const TimedValue minute{StateValue::MakeString("1:00"), StateValue::MakeString("minutes"), 0.0};
  const TimedValue tenths{StateValue::MakeString("59.9"), StateValue::MakeString("tenths"), 0.0};
  EXPECT_EQ(WeighContinuity("", minute, tenths), Continuity::kFollows);
}

ZoneValue Time(const char* text) {
  const std::string mode = std::string(text).find('.') != std::string::npos ? "tenths" : "minutes";
  return ZoneValue{StateValue::MakeString(text), StateValue::MakeString(std::string(mode)),
                   StateValue::MakeDouble(*ClockSecondsFromText(std::string(text), mode)), "raw"};
}

ZoneValue Shown(const char* text) {
  return ZoneValue{StateValue::MakeString(text), StateValue::MakeNull(), StateValue::MakeNull(), "ok"};
}

// The published value of a zone as text ("" for none).
std::string Published(const StateValue& value) {
  if (value.kind == StateKind::kInt) return std::to_string(value.int_value);
  return value.kind == StateKind::kString ? value.text : std::string();
}

// One zone read every 0.1 s through the analysis, by a script of readings.
struct Script {
  const char* role;
  const char* key;
  std::vector<ZoneValue> readings;
};

std::vector<std::string> Play(const Script& script) {
  OneZone zone(script.role);
  zone.key = script.key;
  std::vector<std::string> published;
  for (const ZoneValue& reading : script.readings) {
    published.push_back(Published(zone.Read(reading)));
    zone.now += 0.1;
  }
  return published;
}

// A misreading that lasts one reading never reaches air, whatever jump it makes; one that no game
// shows next never reaches air after two readings either (nor after many: see below). The value
// read before it stands meanwhile and is back at once.
TEST(ValueContinuity, AMisreadingOfOneOrTwoReadingsNeverReachesAir) {
  const Script scripts[] = {
      {"home_score", "home", {ScoreRead(8, "ok"), ScoreRead(6, "ok"), ScoreRead(8, "ok")}},
      {"home_score", "home", {ScoreRead(3, "ok"), ScoreRead(9, "ok"), ScoreRead(3, "ok")}},
      {"clock", "clock", {Time("8:06"), Time("8:08"), Time("8:06")}},
      {"shot_clock", "shot_clock", {Shown("11"), Shown("17"), Shown("11")}},
      {"down", "down", {ScoreRead(2, "ok"), ScoreRead(7, "ok"), ScoreRead(2, "ok")}},
      {"home_score", "home", {ScoreRead(9, "ok"), ScoreRead(54, "ok"), ScoreRead(5, "ok"), ScoreRead(9, "ok")}},
      {"guest_score", "guest", {ScoreRead(13, "ok"), ScoreRead(4, "ok"), ScoreRead(4, "ok"), ScoreRead(13, "ok")}},
      {"period", "period", {ScoreRead(2, "ok"), ScoreRead(1, "ok"), ScoreRead(1, "ok"), ScoreRead(2, "ok")}},
      {"clock", "clock", {Time("10:44"), Time("0:44"), Time("0:44"), Time("10:44")}},
      {"clock", "clock", {Time("8:06"), Time("6:06"), Time("6:06"), Time("8:06")}},
      {"clock", "clock", {Time("11:09"), Time("11.1"), Time("11.1"), Time("11:09")}},
      {"shot_clock", "shot_clock", {Shown("16"), Shown("11"), Shown("11"), Shown("16")}},
      {"shot_clock", "shot_clock", {Shown("09"), Shown("05"), Shown("05"), Shown("09")}},
  };
  for (const Script& script : scripts) {
    const std::vector<std::string> published = Play(script);
    const std::string first = published.front();
    for (size_t i = 0; i < published.size(); ++i) {
      EXPECT_EQ(published[i], first) << script.role << " after reading " << i;
    }
  }
}

// A jump games make (a correction, a reset, a new period's clock, a shot clock reset) reaches air
// at the next reading that reads it alike; meanwhile the value before it stands, marked.
TEST(ValueContinuity, ARealJumpReachesAirOneReadingLater) {
  const struct {
    Script script;
    const char* jump;
  } cases[] = {
      {{"home_score", "home", {ScoreRead(17, "ok"), ScoreRead(15, "ok"), ScoreRead(15, "ok")}}, "15"},
      {{"home_score", "home", {ScoreRead(14, "ok"), ScoreRead(0, "ok"), ScoreRead(0, "ok")}}, "0"},
      {{"home_score", "home", {ScoreRead(17, "ok"), ScoreRead(24, "ok"), ScoreRead(24, "ok")}}, "24"},
      {{"clock", "clock", {Time("0:00"), Time("12:00"), Time("12:00")}}, "12:00"},
      {{"clock", "clock", {Time("0.0"), Time("20:00"), Time("20:00")}}, "20:00"},
      {{"clock", "clock", {Time("4:12"), Time("4:40"), Time("4:39")}}, "4:39"},
      {{"shot_clock", "shot_clock", {Shown("05"), Shown("24"), Shown("24")}}, "24"},
      {{"shot_clock", "shot_clock", {Shown("05"), Shown("24"), Shown("23")}}, "23"},
      {{"down", "down", {ScoreRead(4, "ok"), ScoreRead(1, "ok"), ScoreRead(1, "ok")}}, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.script.role) + " to " + c.jump);
    OneZone zone(c.script.role);
    zone.key = c.script.key;
    const std::string before = Published(zone.Read(c.script.readings[0]));
    zone.now += 0.1;
    EXPECT_EQ(Published(zone.Read(c.script.readings[1])), before);
    const std::string word = zone.core.Readings().front().status;
    EXPECT_TRUE(word == kUnconfirmedStatus || word == kOtherFormatStatus) << word;
    zone.now += 0.1;
    EXPECT_EQ(Published(zone.Read(c.script.readings[2])), c.jump);
  }
}

ZoneValue Doubt(const char* status) {
  return ZoneValue{StateValue::MakeNull(), StateValue::MakeNull(), StateValue::MakeNull(), status};
}

// A hand or light over a zone gives one reading in doubt after another, between misreadings that
// may last: a zone with two doubts within the hold's bound (readings in doubt, or a value following
// from nothing in place of another) takes a jump only once read alike for the settle time. A board
// changing between two pictures gives one doubt at the most, and a field switched off none: a jump
// after either goes on air one reading later.
TEST(ValueContinuity, AZoneUnsettledByAHandTakesNoJumpOnARepeat) {
  const struct {
    const char* name;
    std::vector<ZoneValue> readings;
    std::vector<const char*> published;  // after each reading
  } cases[] = {
      {"two readings in doubt before a jump",
       {ScoreRead(9, "ok"), Doubt("all_ink"), Doubt("unknown"), ScoreRead(6, "ok"), ScoreRead(6, "ok"),
        ScoreRead(6, "ok")},
       {"9", "9", "9", "9", "9", "9"}},
      {"a value following from nothing in place of another, then a doubt",
       {ScoreRead(3, "ok"), ScoreRead(8, "ok"), ScoreRead(9, "ok"), Doubt("withheld"), ScoreRead(9, "ok"),
        ScoreRead(9, "ok")},
       {"3", "3", "3", "3", "3", "3"}},
      {"one reading in doubt before a jump",
       {ScoreRead(17, "ok"), Doubt("unknown"), ScoreRead(15, "ok"), ScoreRead(15, "ok")}, {"17", "17", "17", "15"}},
      {"a reset after the field was off",
       {ScoreRead(6, "ok"), Doubt("empty"), Doubt("empty"), ScoreRead(0, "ok"), ScoreRead(0, "ok")},
       {"6", "6", "6", "6", "0"}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> published = Play({"home_score", "home", c.readings});
    for (size_t i = 0; i < published.size(); ++i) EXPECT_EQ(published[i], c.published[i]) << c.name << " " << i;
  }
}

// A value no game shows next, read alike reading after reading, is taken only once it has been
// read so for kSettleSeconds, or for kLessLightSeconds where it shows where the board can have gone
// less some of its light (light over a panel puts guest 13 out as 4, the 1 of the 14 it may have
// gone to washed out, for as long as it lasts): the value before it stands, marked, for the hold's
// bound, then the field is blank; it never shows the value meanwhile, and the value before it is
// back at once where the board shows it again.
TEST(ValueContinuity, AValueNoGameShowsNextIsTakenOnlyOnceReadAlikeForItsWait) {
  const struct {
    int64_t misread;
    double wait;
  } cases[] = {{9, kSettleSeconds}, {4, kLessLightSeconds}};
  for (const auto& c : cases) {
    for (const double lasting : {c.wait - 1.0, c.wait + 1.0}) {
      SCOPED_TRACE(std::to_string(c.misread) + " read for " + std::to_string(lasting) + " s");
      OneZone zone("guest_score");
      zone.key = "guest";
      ASSERT_EQ(Published(zone.Read(ScoreRead(13, "ok"))), "13");
      zone.now += 0.1;
      const double start = zone.now;
      std::optional<double> taken;
      for (; zone.now - start < lasting - 1e-9; zone.now += 0.1) {
        const std::string published = Published(zone.Read(ScoreRead(c.misread, "ok")));
        const double since = zone.now - start;
        if (since < c.wait - 0.05) {
          // The frame at the hold's bound may fall either side of it.
          if (std::fabs(since - kDoubtHoldSeconds) > 0.05) {
            EXPECT_EQ(published, since < kDoubtHoldSeconds ? "13" : "") << since;
          }
          EXPECT_NE(published, std::to_string(c.misread)) << since;
          EXPECT_EQ(zone.core.Readings().front().status, kUnconfirmedStatus);
        } else if (!taken && published == std::to_string(c.misread)) {
          taken = zone.now - start;
        }
      }
      if (lasting < c.wait) {
        EXPECT_EQ(Published(zone.Read(ScoreRead(13, "ok"))), "13") << "back at once";
      } else {
        ASSERT_TRUE(taken.has_value());
        EXPECT_NEAR(*taken, c.wait, 0.1);
      }
    }
  }
}

// A wait ends when the board confirms the value, however many readings in doubt come between:
// only a reading of another value (the value that stood, another misreading) starts the wait again,
// so a misreading that comes and goes under a moving hand or pumping light never adds up to the
// settle time, while a value read now and then between doubts (light flashing over the board, a
// reader unsure of a digit) is taken once read alike for it.
TEST(ValueContinuity, OnlyAReadingOfAnotherValueStartsAWaitAgain) {
  {
    OneZone zone("guest_score");
    zone.key = "guest";
    zone.Read(ScoreRead(13, "ok"));
    const ZoneValue interruptions[] = {ScoreRead(13, "ok"), ScoreRead(3, "ok")};
    const double start = zone.now;
    for (int i = 0; zone.now - start < 3 * kSettleSeconds; ++i) {
      zone.now += 0.1;
      const ZoneValue& reading = i % 30 == 29 ? interruptions[(i / 30) % 2] : ScoreRead(9, "ok");
      EXPECT_NE(Published(zone.Read(reading)), "9") << zone.now - start;
    }
  }
  // Doubts of every kind between the readings of the waiting value, in runs of one to three.
  const ZoneValue doubts[] = {Doubt("unrecognized"), Doubt("light_over"), Doubt("all_ink"), Doubt("empty")};
  for (const auto& [misread, wait] : {std::pair<int64_t, double>{9, kSettleSeconds}, {4, kLessLightSeconds}}) {
    SCOPED_TRACE(misread);
    OneZone zone("guest_score");
    zone.key = "guest";
    zone.Read(ScoreRead(13, "ok"));
    const double start = zone.now + 0.1;
    std::optional<double> taken;
    for (int i = 0; !taken && zone.now - start < 3 * wait; ++i) {
      zone.now += 0.1;
      const bool doubt = i % 7 != 0 && i % 7 != 4;
      const std::string published = Published(zone.Read(doubt ? doubts[i % 4] : ScoreRead(misread, "ok")));
      if (published == std::to_string(misread)) taken = zone.now - start;
    }
    ASSERT_TRUE(taken.has_value()) << "never confirmed";
    EXPECT_GE(*taken, wait - 0.05);
    EXPECT_LE(*taken, wait + 0.35);
  }
}

// The value a hold ended still weighs the zone's readings: a misreading that outlasts the hold of
// the value it displaced, or that comes after a blank, does not reach air through the blank.
TEST(ValueContinuity, AMisreadingNeverReachesAirThroughTheBlankAfterAHold) {
  OneZone zone("guest_score");
  zone.key = "guest";
  zone.Read(ScoreRead(13, "ok"));
  const double start = zone.now;
  for (; zone.now - start < kDoubtHoldSeconds + 0.5; zone.now += 0.1) zone.Read(Doubt("all_ink"));
  ASSERT_EQ(Published(zone.Read(Doubt("all_ink"))), "") << "the hold is over";
  const double misread = zone.now + 0.1;
  for (zone.now = misread; zone.now - misread < kSettleSeconds - 0.05; zone.now += 0.1) {
    EXPECT_EQ(Published(zone.Read(ScoreRead(4, "ok"))), "") << zone.now - misread;
  }
  EXPECT_EQ(Published(zone.Read(ScoreRead(13, "ok"))), "13") << "the lost value comes back at once";
}

// A running clock misread by a lasting fault in one place (6:06 for 8:06, ticking on with it)
// never reaches air while the clock's own ticks are read between; the clock's ticks reach air at
// once throughout.
TEST(ValueContinuity, ARunningClockMisreadInOnePlaceNeverReachesAir) {
  OneZone zone("clock");
  zone.key = "clock";
  int seconds = 8 * 60 + 6;
  auto text = [](int s) { return std::to_string(s / 60) + ":" + (s % 60 < 10 ? "0" : "") + std::to_string(s % 60); };
  ASSERT_EQ(Published(zone.Read(Time(text(seconds).c_str()))), "8:06");
  for (int tick = 0; tick < 6; ++tick) {
    for (int i = 0; i < 10; ++i) {
      zone.now += 0.1;
      // Mostly the misreading, two minutes short; every second the clock read right once.
      const bool right = i == 9;
      const std::string shown = text(right ? seconds : seconds - 120);
      const std::string published = Published(zone.Read(Time(shown.c_str())));
      EXPECT_TRUE(published == text(seconds) || published == text(seconds + 1) || published.empty()) << published;
      if (right) {
        EXPECT_EQ(published, text(seconds));
      }
    }
    --seconds;
  }
}

ZoneValue Sized(ZoneValue value, int32_t rows) {
  value.digit_rows = rows;
  return value;
}

std::string ClockText(int seconds) {
  const int s = seconds % 60;
  return std::to_string(seconds / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

std::string ShotText(int seconds) { return std::string(seconds < 10 ? "0" : "") + std::to_string(seconds); }

// A zone read every 0.1 s through the analysis: `before` (the board's value at each second of its
// play) until `set_at`, then `after` (the same from the set on), readings in doubt in place of some
// (`doubt`, by the reading's number). Says when `after` first reached air, in seconds from the set
// (none where it never did), and checks that nothing else reached air than values the board showed.
struct BoardSet {
  const char* role;
  const char* key;
  std::function<ZoneValue(double)> before;
  std::function<ZoneValue(double)> after;
  double set_at = 2.0;
  std::function<const char*(int)> doubt = [](int) { return nullptr; };
  double length = 3 * kSettleSeconds;

  std::optional<double> TakenAfterSet() const {
    OneZone zone(role);
    zone.key = key;
    std::set<std::string> shown;
    const double start = zone.now;
    for (int i = 0; zone.now - start < length; ++i, zone.now += 0.1) {
      const double t = zone.now - start;
      const bool set = t >= set_at - 1e-9;
      const ZoneValue board = set ? after(t - set_at) : before(t);
      shown.insert(Published(board.value));
      const char* word = doubt(i);
      const std::string published = Published(zone.Read(word != nullptr ? Doubt(word) : board));
      EXPECT_TRUE(published.empty() || shown.count(published) != 0) << published << " at " << t;
      if (set && word == nullptr && published == Published(board.value)) return t - set_at;
    }
    return std::nullopt;
  }
};

// A running clock set back and a shot clock reset while light flashes over the board (two
// readings in doubt every 0.7 s, a camera's flicker): readings of either value, ticking on between
// the flashes, confirm it whatever the doubts between them. A shot clock's reset and a clock set to
// seconds whose units it cannot have run to are taken at their next tick, since what light or a
// hand makes of a zone does not tick on with the board, and a fault over a clock's other digits
// leaves its units where the board has run them; so is a clock set to other tens that keep its
// units where no one fault makes them (8:18 to 8:58: the 1 would have to lose a bar and gain four),
// while light over a 1 that lights it as a 3 (8:18 to 8:38) ticks on with the board and waits. A
// clock set back by whole minutes (1:40, its units kept) is a value no game shows next, taken once
// read alike for the settle time. A reset that stands still waits the settle time as any jump in
// an unsettled zone.
TEST(ValueContinuity, ARunningClockSetAndAShotClockResetUnderFlashingLightReachAir) {
  const auto flashes = [](int i) { return i % 7 < 2 ? "light_over" : nullptr; };
  const auto clock = [](int from) {
    return [from](double t) { return Sized(Time(ClockText(from - static_cast<int>(t)).c_str()), 40); };
  };
  const auto shot_clock = [](int from, bool running) {
    return [=](double t) { return Sized(Shown(ShotText(from - (running ? static_cast<int>(t) : 0)).c_str()), 40); };
  };
  const struct {
    const char* name;
    BoardSet play;
    double earliest;
    double latest;
  } cases[] = {
      {"clock set back by whole minutes, running", {"clock", "clock", clock(602), clock(500), 2.0, flashes},
       kSettleSeconds - 0.05, kSettleSeconds + 0.35},
      {"clock set back to other units, running", {"clock", "clock", clock(602), clock(513), 2.0, flashes}, 0.95,
       1.35},
      {"clock set to other tens no one fault makes, running", {"clock", "clock", clock(500), clock(538), 2.0, flashes},
       0.95, 1.35},
      {"clock set to tens light over a 1 makes, running", {"clock", "clock", clock(500), clock(518), 2.0, flashes},
       kSettleSeconds - 0.05, kSettleSeconds + 0.35},
      {"shot clock reset, running",
       {"shot_clock", "shot_clock", shot_clock(12, true), shot_clock(24, true), 2.0, flashes}, 0.95, 1.35},
      {"shot clock reset, standing",
       {"shot_clock", "shot_clock", shot_clock(12, true), shot_clock(24, false), 2.0, flashes},
       kSettleSeconds - 0.05, kSettleSeconds + 0.35},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<double> taken = c.play.TakenAfterSet();
    ASSERT_TRUE(taken.has_value()) << "never on air";
    EXPECT_GE(*taken, c.earliest);
    EXPECT_LE(*taken, c.latest);
  }
}

// A band rolling through an LED wall, a fade or distance dims digits and lights none the board
// leaves dark: a reset that lights more places than where the board can have gone (a period's clock
// from 0.0 to 12:00, a shot clock from 5 to 24), standing still, reaches air one reading later
// however unsettled the zone by the band's doubts, also where the band once passed for solid ink.
// Where light or ink keeps coming over the zone lately (light flashing over it), it waits the settle
// time as any jump in an unsettled zone, and a reset to as many places (12 to 24) waits it under the
// band too.
TEST(ValueContinuity, AResetThatLightsMorePlacesUnderABandReachesAirOneReadingLater) {
  const auto band = [](int i) { return i % 7 < 2 ? (i % 2 == 0 ? "faded" : "unrecognized") : nullptr; };
  // A band's edge now and then passes for solid ink once; flashing light comes again and again.
  const auto band_once_ink = [&band](int i) { return i == 15 ? "all_ink" : band(i); };
  const auto flashes = [](int i) { return i % 7 < 2 ? "light_over" : nullptr; };
  const auto standing_time = [](const char* text) { return [=](double) { return Sized(Time(text), 40); }; };
  const auto standing_shot = [](const char* text) { return [=](double) { return Sized(Shown(text), 40); }; };
  const struct {
    const char* name;
    BoardSet play;
    double taken;
  } cases[] = {
      {"period's clock 0.0 to 12:00 under a band",
       {"clock", "clock", standing_time("0.0"), standing_time("12:00"), 2.0, band}, 0.1},
      {"shot clock 05 to 24 under a band", {"shot_clock", "shot_clock", standing_shot("05"), standing_shot("24"), 2.0, band},
       0.1},
      {"period's clock 0.0 to 12:00 under a band once read as solid ink",
       {"clock", "clock", standing_time("0.0"), standing_time("12:00"), 2.0, band_once_ink}, 0.1},
      {"shot clock 05 to 24 under flashing light",
       {"shot_clock", "shot_clock", standing_shot("05"), standing_shot("24"), 2.0, flashes}, kSettleSeconds},
      {"shot clock 12 to 24 under a band", {"shot_clock", "shot_clock", standing_shot("12"), standing_shot("24"), 2.0, band},
       kSettleSeconds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<double> taken = c.play.TakenAfterSet();
    ASSERT_TRUE(taken.has_value()) << "never on air";
    EXPECT_NEAR(*taken, c.taken, 0.35);
  }
}

// A value no game shows next waits the settle time only where a misreading of it may last: the
// zone was unsettled, light or a cover was seen in it lately, its digits are small (or of no known
// size), or a clock reads in its other format. A board read clean at 31 px and more takes it as a
// jump games make, one reading later: a clock set by minutes (7:50 to 6:10) reaches air as the
// board shows it.
TEST(ValueContinuity, AValueNoGameShowsNextWaitsOnlyWhereAMisreadingMayLast) {
  const auto clock = [](const char* text, int32_t rows) {
    return [=](double) { return Sized(Time(text), rows); };
  };
  const auto once = [](int at, const char* word) {
    return [=](int i) { return i == at ? word : nullptr; };
  };
  const struct {
    const char* name;
    BoardSet play;
    double taken;
  } cases[] = {
      {"clean at 40 px", {"clock", "clock", clock("7:50", 40), clock("6:10", 40)}, 0.1},
      {"clean at 31 px", {"clock", "clock", clock("7:50", 31), clock("6:10", 31)}, 0.1},
      {"a score set back by ten, clean",
       {"home_score", "home", [](double) { return Sized(ScoreRead(27, "ok"), 40); },
        [](double) { return Sized(ScoreRead(17, "ok"), 40); }},
       0.1},
      {"digits of 30 px", {"clock", "clock", clock("7:50", 30), clock("6:10", 30)}, kSettleSeconds},
      {"digits of no known size", {"clock", "clock", clock("7:50", 0), clock("6:10", 0)}, kSettleSeconds},
      {"light 1.5 s before", {"clock", "clock", clock("7:50", 40), clock("6:10", 40), 2.0, once(5, "light_over")},
       kSettleSeconds},
      {"a hand touching it 3.5 s before",
       {"clock", "clock", clock("7:50", 40), clock("6:10", 40), 4.0, once(5, "covered")}, kSettleSeconds},
      {"unsettled 1 s before",
       {"clock", "clock", clock("7:50", 40), clock("6:10", 40), 2.0,
        [](int i) { return i == 9 || i == 10 ? "unrecognized" : nullptr; }},
       kSettleSeconds},
      {"the clock's other format", {"clock", "clock", clock("45.2", 40), clock("1:30", 40)}, kSettleSeconds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<double> taken = c.play.TakenAfterSet();
    ASSERT_TRUE(taken.has_value()) << "never on air";
    EXPECT_NEAR(*taken, c.taken, 0.15);
  }
}

// A board that goes on under a cover of its own colour over a leading digit, or a reflection
// fading a minutes digit, for 10 s: what is read ticks on with the board, short of its leading
// digit or with other minutes, and is weighed against where the value on air (or lost) has run to
// since, not against the value it stood at: on air at 20 a second ago, a shot clock is at 19, so 9
// is 19 less its tens. None of it reaches air, however alike its ticks; the board read whole again
// is back at once. A basket scored under the cover (10 to 13, read 3) is no more a value of its own.
TEST(ValueContinuity, AReadingIsWeighedAgainstWhereTheBoardCanHaveGone) {
  const auto shot_clock = [](int from) {
    return [from](double t) { return Sized(Shown(ShotText(std::max(from - static_cast<int>(t), 0)).c_str()), 80); };
  };
  const auto clock = [](int from, int minutes_shown) {
    return [=](double t) {
      const int seconds = from - static_cast<int>(t);
      const int shown = minutes_shown < 0 ? seconds : minutes_shown * 60 + seconds % 60;
      return Sized(Time(ClockText(shown).c_str()), 40);
    };
  };
  const auto score = [](int64_t value) { return [=](double) { return Sized(ScoreRead(value, "ok"), 80); }; };
  constexpr double kCover = 10.0;
  const struct {
    const char* name;
    BoardSet board;
    std::function<ZoneValue(double)> whole;  // what the board shows under the cover, from its start
  } cases[] = {
      {"shot clock 20 with its tens covered",
       {"shot_clock", "shot_clock", shot_clock(20),
        [](double t) {
          const int seconds = 20 - static_cast<int>(t + 0.5);
          return Sized(Shown(ShotText(seconds % 10).c_str()), 80);
        },
        1.5},
       shot_clock(20)},
      {"clock 10:59 with its tens covered",
       {"clock", "clock", clock(659, -1), [](double t) { return Sized(Time(ClockText(59 - static_cast<int>(t + 1.5)).c_str()), 40); },
        1.5},
       clock(659, -1)},
      {"clock 7:55 whose 7 a reflection makes a 1", {"clock", "clock", clock(475, -1), clock(475 - 2, 1), 2.0},
       clock(475, -1)},
      {"clock 6:06 whose 6 lost its middle bar, read 0", {"clock", "clock", clock(366, -1), clock(366 - 2, 0), 2.0},
       clock(366, -1)},
      {"home 10 going to 13 under a cover over its tens", {"home_score", "home", score(10), score(3), 2.0},
       [](double t) { return t < 2.0 ? Sized(ScoreRead(10, "ok"), 80) : Sized(ScoreRead(13, "ok"), 80); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneZone zone(c.board.role);
    zone.key = c.board.key;
    std::set<std::string> shown;
    const double start = zone.now;
    for (; zone.now - start < c.board.set_at + kCover + 2.0; zone.now += 0.1) {
      const double t = zone.now - start;
      const ZoneValue whole = c.whole(t);
      shown.insert(Published(whole.value));
      const bool covered = t >= c.board.set_at - 1e-9 && t < c.board.set_at + kCover;
      const ZoneValue read = covered ? c.board.after(t - c.board.set_at) : whole;
      const std::string published = Published(zone.Read(read));
      EXPECT_TRUE(published.empty() || shown.count(published) != 0) << published << " at " << t;
      if (!covered) {
        EXPECT_EQ(published, Published(whole.value)) << "at " << t;
      }
    }
  }
}

// After a blank, a zone that was in doubt meanwhile (a distant board in doubt much of the time)
// may still show what made it blank, however long the blank lasted: a value that does not go on
// from the value lost waits as a lasting misreading waits (kSettleSeconds), or longer where it
// shows less light than the value lost (29 read 23), while a value that goes on from the value lost
// is back at once, also by the points the team can have scored meanwhile. A zone that was calm
// meanwhile (a field switched off) takes a board that went on one reading later.
TEST(ValueContinuity, AfterABlankAZoneInDoubtLatelyTakesNoMisreadingSooner) {
  const auto score = [](int64_t value) { return [=](double) { return Sized(ScoreRead(value, "ok"), 40); }; };
  const auto blank = [](const char* word) {
    return [=](int i) { return i >= 10 && i < 90 ? word : nullptr; };
  };
  const struct {
    const char* name;
    BoardSet play;
    std::optional<double> taken;
  } cases[] = {
      {"in doubt for 8 s, then the next points", {"guest_score", "guest", score(29), score(30), 9.0, blank("unknown")},
       0.0},
      {"in doubt for 8 s, then what the team can have scored meanwhile",
       {"guest_score", "guest", score(29), score(35), 9.0, blank("unknown")}, 0.0},
      {"in doubt for 8 s, then a jump", {"guest_score", "guest", score(29), score(45), 9.0, blank("unknown")},
       kSettleSeconds},
      {"in doubt for 8 s, then less light than 29", {"guest_score", "guest", score(29), score(23), 9.0, blank("unknown")},
       kLessLightSeconds},
      {"faint ink for 8 s, then a jump", {"guest_score", "guest", score(29), score(45), 9.0, blank("faint_ink")},
       kSettleSeconds},
      {"switched off for 8 s, then a jump", {"guest_score", "guest", score(29), score(45), 9.0, blank("empty")}, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSet play = c.play;
    play.length = play.set_at + kLessLightSeconds + 1.0;
    const std::optional<double> taken = play.TakenAfterSet();
    ASSERT_TRUE(taken.has_value()) << "never on air";
    EXPECT_NEAR(*taken, *c.taken, 0.15);
  }
}

// A value short of the leading digits of the value on air or of the value lost (a distant board's
// thin 1 lost: 10 read 0, 12 read 2, 105 read 5, 10:44 read 0:44; a cover in the board's colour over
// a tens digit for 10 s) is never a reset, a correction or the next points, however long the field
// was blank before it and at any size: it never reaches air while read alike for less than
// kLessLightSeconds. The board read right again is back at once. A real reset reaches air once read
// alike for kLessLightSeconds on a board read clean at 40 px; on a distant one, whose readings short
// of the value lost are in doubt while it holds them back, that much after.
TEST(ValueContinuity, AValueShortOfTheLeadingDigitsIsNeverAResetACorrectionOrTheNextPoints) {
  const auto score = [](int64_t value, int32_t rows) {
    return [=](double) { return Sized(ScoreRead(value, "ok"), rows); };
  };
  const auto clock = [](const char* text, int32_t rows) {
    return [=](double) { return Sized(Time(text), rows); };
  };
  // The loss lasts 10 s, then the board reads right again.
  constexpr double kLoss = 10.0;
  const auto lost = [](std::function<ZoneValue(double)> short_of, std::function<ZoneValue(double)> whole) {
    return [=](double t) { return t < kLoss ? short_of(t) : whole(t); };
  };
  // Blank before the loss: in doubt for 2 s (the hold over), or for 8 s (past the lost value's
  // bound), or switched off for 8 s.
  const auto blank = [](const char* word, double seconds) {
    return [=](int i) { return i >= 20 && i < 20 + static_cast<int>(std::lround(seconds * 10)) ? word : nullptr; };
  };
  const BoardSet losses[] = {
      {"home_score", "home", score(10, 24), lost(score(0, 24), score(10, 24))},
      {"home_score", "home", score(12, 24), lost(score(2, 24), score(12, 24))},
      {"home_score", "home", score(105, 24), lost(score(5, 24), score(105, 24))},
      {"home_score", "home", score(12, 64), lost(score(2, 64), score(12, 64))},
      {"clock", "clock", clock("10:44", 24), lost(clock("0:44", 24), clock("10:44", 24))},
      {"clock", "clock", clock("12:00", 80), lost(clock("2:00", 80), clock("12:00", 80))},
      {"home_score", "home", score(10, 24), lost(score(0, 24), score(10, 24)), 4.0, blank("unrecognized", 2.0)},
      {"home_score", "home", score(10, 24), lost(score(0, 24), score(10, 24)), 10.0, blank("unrecognized", 8.0)},
      {"home_score", "home", score(16, 40), lost(score(6, 40), score(16, 40)), 10.0, blank("empty", 8.0)},
  };
  for (const BoardSet& play : losses) {
    SCOPED_TRACE(std::string(play.role) + " " + Published(play.before(0.0).value) + " loss at " +
                 std::to_string(play.set_at));
    OneZone zone(play.role);
    zone.key = play.key;
    const double start = zone.now;
    for (int i = 0; zone.now - start < play.set_at + kLoss + 2.0; ++i, zone.now += 0.1) {
      const double t = zone.now - start;
      const ZoneValue board = t >= play.set_at ? play.after(t - play.set_at) : play.before(t);
      const char* word = play.doubt(i);
      const std::string published = Published(zone.Read(word != nullptr ? Doubt(word) : board));
      EXPECT_TRUE(published.empty() || published == Published(play.before(0.0).value)) << published << " at " << t;
      if (t >= play.set_at + kLoss) {
        EXPECT_EQ(published, Published(play.before(0.0).value)) << "back at once at " << t;
      }
    }
  }

  for (const auto& [rows, wait] : {std::pair<int32_t, double>{40, kLessLightSeconds},
                                   {24, kDoubtHoldSeconds + kLostValueSeconds + kLessLightSeconds}}) {
    SCOPED_TRACE(rows);
    BoardSet reset{"home_score", "home", score(10, rows), score(0, rows)};
    reset.length = 2 * wait;
    const std::optional<double> taken = reset.TakenAfterSet();
    ASSERT_TRUE(taken.has_value()) << "a real reset never on air";
    EXPECT_NEAR(*taken, wait, 0.2);
  }
}

// The value a hold ended holds readings back for a bounded time only: a board switched off while it
// was set (11:15 to 13:04) and back later than that shows its running clock one reading later,
// where within the bound a small board's value no game shows next waits the settle time; one set
// to seconds no one fault makes of where it has run to (11:25 to 10:14, the 2 of 11:24 read 1) is
// taken at its next tick. A value that goes on from the lost one is back at once, however late.
TEST(ValueContinuity, AValueLostLongAgoNoLongerHoldsBackABoardThatWentOn) {
  const auto running = [](int from) {
    return [from](double t) { return Sized(Time(ClockText(from - static_cast<int>(t)).c_str()), 24); };
  };
  // Switched off from the second second on, for `off` seconds.
  const auto switched_off = [](double off) {
    return [off](int i) { return i >= 10 && i < 10 + static_cast<int>(std::lround(off * 10)) ? "empty" : nullptr; };
  };
  const struct {
    const char* standing;
    int set_to;
    double off;
    double taken;
  } cases[] = {{"11:15", 784, 3.0, kSettleSeconds},
               {"11:15", 784, kDoubtHoldSeconds + kLostValueSeconds + 0.5, 0.1},
               {"11:25", 614, 3.0, 1.1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.standing << " set to " << c.set_to << " after " << c.off << " s");
    const char* standing = c.standing;
    const BoardSet play{"clock", "clock", [standing](double) { return Sized(Time(standing), 24); },
                        running(c.set_to), 1.0 + c.off, switched_off(c.off)};
    const std::optional<double> taken = play.TakenAfterSet();
    ASSERT_TRUE(taken.has_value()) << "never on air";
    EXPECT_NEAR(*taken, c.taken, 0.15);
  }
  const BoardSet back{"clock", "clock", running(685), running(675), 11.0, switched_off(10.0)};
  const std::optional<double> taken = back.TakenAfterSet();
  ASSERT_TRUE(taken.has_value()) << "never on air";
  EXPECT_NEAR(*taken, 0.0, 0.05);
}

}  // namespace
}  // namespace tessvark
