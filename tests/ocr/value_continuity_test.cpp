#include "ocr/value_continuity.h"

#include <cmath>
#include <optional>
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
// and what no game shows next needs more; a time's next ticks depend on the time passed between
// the pictures.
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
      {"clock", "9:59", "9:57", 0.1, Continuity::kRepeat},
      {"clock", "8:06", "8:30", 0.1, Continuity::kRepeat},
      {"clock", "0:00", "12:00", 0.1, Continuity::kRepeat},
      {"clock", "0:01", "20:00", 0.1, Continuity::kRepeat},
      {"clock", "0.0", "20:00", 0.1, Continuity::kRepeat},
      {"home_penalty_1", "0:01", "2:00", 4.0, Continuity::kRepeat},
      // A leading digit lost or gained, minutes jumped, the other format away from a minute.
      {"clock", "10:44", "0:44", 0.1, Continuity::kNeedsMore},
      {"clock", "0:44", "10:44", 0.1, Continuity::kNeedsMore},
      {"clock", "8:06", "6:06", 0.1, Continuity::kNeedsMore},
      {"clock", "9:29", "3:29", 0.1, Continuity::kNeedsMore},
      {"clock", "4:09", "0:09", 0.1, Continuity::kNeedsMore},
      {"clock", "11:09", "11.1", 0.1, Continuity::kNeedsMore},
      {"clock", "0:22", "0.2", 0.1, Continuity::kNeedsMore},
      {"clock", "12.3", "2.3", 0.1, Continuity::kNeedsMore},
      {"clock", "12:34", "20:34", 0.1, Continuity::kNeedsMore},
      {"clock", "0.0", "19:59", 0.1, Continuity::kNeedsMore},
      // A score's next points, then the jumps a game makes, then what none makes.
      {"home_score", "9", "10", 0.1, Continuity::kFollows},
      {"home_score", "99", "100", 0.1, Continuity::kFollows},
      {"guest_score", "17", "20", 0.1, Continuity::kFollows},
      {"guest_score", "17", "24", 0.1, Continuity::kRepeat},
      {"guest_score", "17", "15", 0.1, Continuity::kRepeat},
      {"guest_score", "17", "0", 0.1, Continuity::kRepeat},
      {"guest_score", "3", "13", 0.1, Continuity::kRepeat},
      {"guest_score", "13", "4", 0.1, Continuity::kNeedsMore},
      {"guest_score", "17", "7", 0.1, Continuity::kNeedsMore},
      {"home_shots", "4", "5", 0.1, Continuity::kFollows},
      {"home_shots", "4", "6", 0.1, Continuity::kRepeat},
      // A shot clock ticks down or is reset up; it never falls faster than it ticks.
      {"shot_clock", "10", "09", 0.1, Continuity::kFollows},
      {"shot_clock", "10", " 9", 0.1, Continuity::kFollows},
      {"shot_clock", "16", "11", 4.5, Continuity::kFollows},
      {"shot_clock", "05", "24", 0.1, Continuity::kRepeat},
      {"shot_clock", "16", "11", 0.1, Continuity::kNeedsMore},
      {"shot_clock", "09", "05", 0.1, Continuity::kNeedsMore},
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
  EXPECT_EQ(WeighContinuity("", seventeen, seven), Continuity::kNeedsMore);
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
      {{"home_score", "home", {ScoreRead(17, "ok"), ScoreRead(0, "ok"), ScoreRead(0, "ok")}}, "0"},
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
       {ScoreRead(9, "ok"), Doubt("empty"), Doubt("empty"), ScoreRead(0, "ok"), ScoreRead(0, "ok")},
       {"9", "9", "9", "9", "0"}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> published = Play({"home_score", "home", c.readings});
    for (size_t i = 0; i < published.size(); ++i) EXPECT_EQ(published[i], c.published[i]) << c.name << " " << i;
  }
}

// A value no game shows next, read alike reading after reading (light over a panel puts guest 13
// out as 4 for as long as it lasts), is taken only once it has been read so for kSettleSeconds: the
// value before it stands, marked, for the hold's bound, then the field is blank; it never shows the
// value meanwhile, and the value before it is back at once where the board shows it again.
TEST(ValueContinuity, AValueNoGameShowsNextIsTakenOnlyOnceReadAlikeForTheSettleTime) {
  for (const double lasting : {3.0, kSettleSeconds + 1.0}) {
    SCOPED_TRACE(lasting);
    OneZone zone("guest_score");
    zone.key = "guest";
    ASSERT_EQ(Published(zone.Read(ScoreRead(13, "ok"))), "13");
    zone.now += 0.1;
    const double start = zone.now;
    std::optional<double> taken;
    for (; zone.now - start < lasting - 1e-9; zone.now += 0.1) {
      const std::string published = Published(zone.Read(ScoreRead(4, "ok")));
      const double since = zone.now - start;
      if (since < kSettleSeconds - 0.05) {
        // The frame at the hold's bound may fall either side of it.
        if (std::fabs(since - kDoubtHoldSeconds) > 0.05) {
          EXPECT_EQ(published, since < kDoubtHoldSeconds ? "13" : "") << since;
        }
        EXPECT_NE(published, "4") << since;
        EXPECT_EQ(zone.core.Readings().front().status, kUnconfirmedStatus);
      } else if (!taken && published == "4") {
        taken = zone.now - start;
      }
    }
    if (lasting < kSettleSeconds) {
      EXPECT_EQ(Published(zone.Read(ScoreRead(13, "ok"))), "13") << "back at once";
    } else {
      ASSERT_TRUE(taken.has_value());
      EXPECT_NEAR(*taken, kSettleSeconds, 0.1);
    }
  }
}

// Waiting values are read alike without a break: a reading of anything else (the value that
// stood, another misreading, no value at all) starts the wait again, so a misreading that comes
// and goes under a moving hand or pumping light never adds up to the settle time.
TEST(ValueContinuity, AnInterruptedWaitStartsAgain) {
  OneZone zone("guest_score");
  zone.key = "guest";
  zone.Read(ScoreRead(13, "ok"));
  const ZoneValue interruptions[] = {ScoreRead(13, "ok"), ScoreRead(3, "ok"), Doubt("unrecognized")};
  const double start = zone.now;
  for (int i = 0; zone.now - start < 3 * kSettleSeconds; ++i) {
    zone.now += 0.1;
    const ZoneValue& reading = i % 30 == 29 ? interruptions[(i / 30) % 3] : ScoreRead(4, "ok");
    EXPECT_NE(Published(zone.Read(reading)), "4") << zone.now - start;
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

}  // namespace
}  // namespace tessvark
