#include "ocr/covered_readings.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "one_zone_core.h"

namespace tessvark {
namespace {

using testing::OneZone;
using testing::Reading;
using testing::Score;
using testing::ScoreRead;
using testing::Time;

// A value read with a place left blank under a hand or a graphic that came in over the zone's edge
// is taken only where it goes on from what the zone showed: under the box " 3" may be 13, and a 10
// after a 9 reads 0.
TEST(CoveredReadings, AValueReadBesideACoveredPlaceIsTakenOnlyWhereItGoesOnFromTheLastOne) {
  const RoleReading blank = Reading(StateValue::MakeNull(), "empty");
  const struct {
    const char* name;
    std::optional<RoleReading> last;
    RoleReading read;
    bool taken;
    const char* status;
  } cases[] = {
      {"3 then 3", Score(3, "ok"), Score(3, "all_ink"), true, "ok"},
      {"3 then 4", Score(3, "ok"), Score(4, "all_ink"), true, "ok"},
      {"3 held then 3", Score(3, "all_ink"), Score(3, "all_ink"), true, "ok"},
      {"9 then 0 (10 under the box)", Score(9, "ok"), Score(0, "all_ink"), false, "all_ink"},
      {"13 then 3 (its 1 under the box)", Score(13, "ok"), Score(3, "all_ink"), false, "all_ink"},
      {"nothing before", std::nullopt, Score(3, "all_ink"), false, "all_ink"},
      {"a blank before", blank, Score(3, "all_ink"), false, "all_ink"},
      {"9:59 then 9:58", Time("9:59", "raw"), Time("9:58", "all_ink"), true, "raw"},
      {"9:59 then 0:00 (10:00 under the box)", Time("9:59", "raw"), Time("0:00", "all_ink"), false, "all_ink"},
      {"10:02 then 0:01 (its 1 under the box)", Time("10:02", "raw"), Time("0:01", "all_ink"), false, "all_ink"},
      {"3 then 3 beside glare", Score(3, "ok"), Score(3, "light_over"), true, "ok"},
      {"9 then 0 under glare", Score(9, "ok"), Score(0, "light_over"), false, "light_over"},
      {"3 then 3 beside a label over a small digit's place", Score(3, "ok"), Score(3, "too_small"), true, "ok"},
      {"13 then 3 (its 1 under a label's strokes)", Score(13, "ok"), Score(3, "too_small"), false, "too_small"},
      {"10.2 then 9.9", Time("10.2", "raw", "tenths"), Time("9.9", "all_ink", "tenths"), true, "raw"},
      {"a plain reading", Score(13, "ok"), Score(3, "ok"), true, "ok"},
      {"a faint place is weighed by its own rule", Score(13, "ok"), Score(3, "faint_ink"), true, "faint_ink"},
  };
  for (const auto& c : cases) {
    RoleReading read = c.read;
    WeighCoveredReading(c.last ? &*c.last : nullptr, read);
    EXPECT_EQ(read.value.kind != StateKind::kNull, c.taken) << c.name;
    EXPECT_EQ(read.status, c.status) << c.name;
    if (!c.taken) {
      EXPECT_EQ(read.clock_seconds.kind, StateKind::kNull) << c.name;
    }
  }
}

// Through the analysis: a guest score of 3 stays on air while a hand hides its blank tens place;
// a 9 that becomes 10 under the hand never goes out as 0, but stands, marked, for the bound.
TEST(CoveredReadings, TheAnalysisKeepsAScoreBesideAHandAndNeverShowsItsTensLost) {
  OneZone zone("guest_score");
  zone.key = "guest";
  EXPECT_EQ(zone.Read(ScoreRead(3, "ok")).int_value, 3);
  zone.now += 1.0;
  EXPECT_EQ(zone.Read(ScoreRead(3, "all_ink")).int_value, 3);
  EXPECT_EQ(zone.core.Readings().front().status, "ok");

  OneZone nine("guest_score");
  nine.key = "guest";
  EXPECT_EQ(nine.Read(ScoreRead(9, "ok")).int_value, 9);
  nine.now += 1.0;
  EXPECT_EQ(nine.Read(ScoreRead(0, "all_ink")).int_value, 9);
  EXPECT_EQ(nine.core.Readings().front().status, "all_ink");
  nine.now += kDoubtHoldSeconds;
  EXPECT_EQ(nine.Read(ScoreRead(0, "all_ink")).kind, StateKind::kNull);
}

}  // namespace
}  // namespace tessvark
