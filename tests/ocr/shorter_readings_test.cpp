#include "ocr/shorter_readings.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ocr/analysis_core.h"

namespace tessvark {
namespace {

RoleReading Reading(StateValue value, const std::string& status, bool clock = false) {
  RoleReading r;
  r.role = clock ? "clock" : "guest_score";
  r.value = std::move(value);
  r.clock_mode = clock ? StateValue::MakeString("minutes") : StateValue::MakeNull();
  r.status = status;
  return r;
}

RoleReading Score(int64_t value, const std::string& status) { return Reading(StateValue::MakeInt(value), status); }
RoleReading Time(const char* text, const std::string& status) {
  return Reading(StateValue::MakeString(text), status, true);
}

// A value read with a place left empty that holds faint ink is taken only where it is no shorter
// than what the zone showed, and not while the zone's value was lost to a doubt.
TEST(ShorterReadings, AShorterValueWithFaintInkIsInDoubt) {
  const RoleReading null_in_doubt = Reading(StateValue::MakeNull(), "faint_ink");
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
      {"18:02 then 8:02", Time("18:02", "raw"), Time("8:02", "faint_ink"), false, "faint_ink"},
      {"7 then 7", Score(7, "ok"), Score(7, "faint_ink"), true, "ok"},
      {"17 held then 17", Score(17, "faint_ink"), Score(17, "faint_ink"), true, "ok"},
      {"9:59 then 9:58", Time("9:59", "raw"), Time("9:58", "faint_ink"), true, "raw"},
      {"nothing before", std::nullopt, Score(7, "faint_ink"), true, "ok"},
      {"lost to the doubt", null_in_doubt, Score(7, "faint_ink"), false, "faint_ink"},
      {"a blank before", blank, Score(7, "faint_ink"), true, "ok"},
      {"a plain reading", Score(17, "ok"), Score(7, "ok"), true, "ok"},
  };
  for (const auto& c : cases) {
    RoleReading read = c.read;
    WeighShorterReading(c.last ? &*c.last : nullptr, read);
    EXPECT_EQ(read.value.kind != StateKind::kNull, c.taken) << c.name;
    EXPECT_EQ(read.status, c.status) << c.name;
    if (!c.taken) EXPECT_EQ(read.clock_seconds.kind, StateKind::kNull) << c.name;
  }
}

std::shared_ptr<WorkingFrame> Frame(int32_t number) {
  auto frame = std::make_shared<WorkingFrame>();
  frame->image = cv::Mat(120, 200, CV_8UC3, cv::Scalar(number % 64, 0, 0));
  frame->frame_number = number;
  frame->profile_key = "srt\ncamera";
  frame->source = SourceContext{"srt", "camera", "1"};
  return frame;
}

// Through the analysis: 17 stands, marked, while its 1 is faint, goes after the bound and does not
// come back as 7 while the 1 stays faint; read clearly again it is back.
TEST(ShorterReadings, TheAnalysisHoldsAScoreWhoseTensFadedAndNeverShowsItShort) {
  ZoneValue answer{StateValue::MakeInt(17), StateValue::MakeNull(), StateValue::MakeNull(), "ok"};
  double now = 10.0;
  AnalysisCore core(
      "agent", [] { return std::string("2026-01-01T00:00:00Z"); }, [&] { return now; }, 0.0, 0.0,
      [&](const cv::Mat&, const AnalysisZone&) { return answer; });
  AnalysisZone zone;
  zone.id = "away";
  zone.role = "guest_score";
  zone.x = zone.y = 0.1;
  zone.width = zone.height = 0.2;
  AnalysisSetup setup;
  setup.generation = 1;
  setup.zones = {zone};
  auto guest = [&](int32_t frame) { return *core.Analyze(Frame(frame), setup, false).state.Find("guest"); };
  EXPECT_EQ(guest(1).int_value, 17);
  answer = ZoneValue{StateValue::MakeInt(7), StateValue::MakeNull(), StateValue::MakeNull(), "faint_ink"};
  now = 10.5;
  EXPECT_EQ(guest(2).int_value, 17);
  EXPECT_EQ(core.Readings().front().status, "faint_ink");
  now = 10.5 + kDoubtHoldSeconds;
  EXPECT_EQ(guest(3).kind, StateKind::kNull);
  now += 5.0;
  EXPECT_EQ(guest(4).kind, StateKind::kNull);
  answer = ZoneValue{StateValue::MakeInt(17), StateValue::MakeNull(), StateValue::MakeNull(), "ok"};
  EXPECT_EQ(guest(5).int_value, 17);
}

}  // namespace
}  // namespace tessvark
