#include "ocr/analysis_core.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "ocr/value_continuity.h"
#include "rendered_zone.h"
#include "tools/render/on_air_sequences.h"

namespace tessvark {
namespace {

// A reader that answers from a table keyed by zone id and remembers which zones it read.
struct StubReader {
  std::map<std::string, ZoneValue> answers;
  std::vector<std::string> calls;

  ZoneValueReader Function() {
    return [this](const cv::Mat&, const AnalysisZone& zone, const ClockLayoutMemory*) {
      calls.push_back(zone.id);
      auto found = answers.find(zone.id);
      return found != answers.end() ? found->second
                                    : ZoneValue{StateValue::MakeNull(), StateValue::MakeNull(), StateValue::MakeNull()};
    };
  }
};

ZoneValue Int(int64_t value) {
  return ZoneValue{StateValue::MakeInt(value), StateValue::MakeNull(), StateValue::MakeNull()};
}

ZoneValue Clock(const std::string& text, double seconds) {
  return ZoneValue{StateValue::MakeString(std::string(text)), StateValue::MakeString("minutes"),
                   StateValue::MakeDouble(seconds)};
}

AnalysisZone Zone(const std::string& id, const std::string& role, double x = 0.1, double y = 0.1) {
  AnalysisZone zone;
  zone.id = id;
  zone.role = role;
  zone.x = x;
  zone.y = y;
  zone.width = 0.2;
  zone.height = 0.2;
  return zone;
}

// Each frame number has a picture of its own: the core reuses a zone's reading while its picture
// stays the same, so frames meant to be read anew must differ. None is dark all over: the core says
// so of a dark picture's zones in place of the reader's word.
std::shared_ptr<WorkingFrame> Frame(int32_t number, const std::string& generation = "1") {
  auto frame = std::make_shared<WorkingFrame>();
  frame->image = cv::Mat(120, 200, CV_8UC3, cv::Scalar(number % 64, 128, 0));
  frame->frame_number = number;
  frame->profile_key = "srt\ncamera";
  frame->source = SourceContext{"srt", "camera", generation};
  return frame;
}

// A setup with the identity geometry: the frames are read as they are.
AnalysisSetup ZoneSetup(std::vector<AnalysisZone> zones, uint64_t generation, RoleFilter filter = std::nullopt) {
  AnalysisSetup setup;
  setup.generation = generation;
  setup.zones = std::move(zones);
  setup.role_filter = std::move(filter);
  return setup;
}

class AnalysisCoreTest : public ::testing::Test {
 protected:
  AnalysisCore& Core(double clock_interval = 0.0, double values_interval = 0.0) {
    core_ = std::make_unique<AnalysisCore>(
        "agent", [] { return std::string("2026-01-01T00:00:00Z"); }, [this] { return now_; }, clock_interval,
        values_interval, reader_.Function());
    return *core_;
  }
  const StateValue& Member(const AnalysisStep& step, const char* key) { return *step.state.Find(key); }

  double now_ = 1.0;
  StubReader reader_;
  std::unique_ptr<AnalysisCore> core_;
};

TEST_F(AnalysisCoreTest, NoFrameIsStatusZeroAndReadsNothing) {
  AnalysisCore& core = Core();
  const AnalysisStep step = core.Analyze(nullptr, ZoneSetup({Zone("a", "home_score")}, 1), true);
  EXPECT_EQ(step.status, kStepNoFrame);
  EXPECT_TRUE(reader_.calls.empty());
  EXPECT_EQ(step.state.Find("sequence")->int_value, 0);
}

TEST_F(AnalysisCoreTest, ReadsAFrameOnceUnlessForcedOrItsSettingsChange) {
  AnalysisCore& core = Core();
  reader_.answers = {{"home", Int(7)}, {"clock", Clock("12:34", 754.0)}};
  const std::vector<AnalysisZone> zones = {Zone("home", "home_score"), Zone("clock", "clock")};
  const auto frame = Frame(1);

  AnalysisStep step = core.Analyze(frame, ZoneSetup(zones, 2), false);
  EXPECT_EQ(step.status, kStepPublished);
  EXPECT_EQ(reader_.calls, (std::vector<std::string>{"clock", "home"})) << "clock lane first";
  EXPECT_EQ(Member(step, "home").int_value, 7);
  EXPECT_EQ(Member(step, "clock").text, "12:34");
  EXPECT_EQ(Member(step, "sequence").int_value, 1);

  reader_.calls.clear();
  step = core.Analyze(frame, ZoneSetup(zones, 2), false);
  EXPECT_EQ(step.status, kStepNothingToRun);
  EXPECT_TRUE(reader_.calls.empty());

  // Forced, both lanes run again; their unchanged pictures keep the readings they gave.
  step = core.Analyze(frame, ZoneSetup(zones, 2), true);
  EXPECT_EQ(step.status, kStepPublished);
  EXPECT_TRUE(reader_.calls.empty());
  EXPECT_EQ(Member(step, "sequence").int_value, 1) << "same values publish no change";

  reader_.calls.clear();
  step = core.Analyze(Frame(2), ZoneSetup(zones, 2), false);
  EXPECT_EQ(step.status, kStepPublished) << "a new frame number is read";
  EXPECT_EQ(reader_.calls.size(), 2u);
}

TEST_F(AnalysisCoreTest, ARoleLeftWithoutAZoneLosesItsReading) {
  AnalysisCore& core = Core();
  reader_.answers = {{"home", Int(7)}, {"guest", Int(3)}};
  const auto frame = Frame(1);
  AnalysisStep step = core.Analyze(frame, ZoneSetup({Zone("home", "home_score"), Zone("guest", "guest_score")}, 1),
                                   false);
  EXPECT_EQ(Member(step, "guest").int_value, 3);

  // Same frame, a setup without the guest zone: both lanes run again and only the zoned role
  // keeps a reading (the home zone's picture is unchanged, so its reading is reused rather than
  // read again).
  reader_.calls.clear();
  step = core.Analyze(frame, ZoneSetup({Zone("home", "home_score")}, 2), false);
  EXPECT_EQ(step.status, kStepPublished);
  EXPECT_TRUE(reader_.calls.empty());
  EXPECT_EQ(Member(step, "home").int_value, 7);
  EXPECT_EQ(Member(step, "guest").kind, StateKind::kNull);
  ASSERT_EQ(core.Readings().size(), 1u);
  EXPECT_EQ(core.Readings()[0].role, "home_score");
}

// A zone moved or a geometry changed under a lane that is not due: the lane's stored readings
// stay until it runs again, never blank in between.
TEST_F(AnalysisCoreTest, ANewSetupKeepsTheReadingsOfZonesStillThere) {
  AnalysisCore& core = Core(0.0, 10.0);
  reader_.answers = {{"home", Int(7)}, {"clock", Clock("1:00", 60.0)}};
  core.Analyze(Frame(1), ZoneSetup({Zone("home", "home_score"), Zone("clock", "clock")}, 1), false);

  now_ = 5.0;
  AnalysisSetup moved = ZoneSetup({Zone("home", "home_score"), Zone("clock", "clock", 0.15)}, 2);
  moved.geometry.top_left = {0.01, 0.02};
  reader_.calls.clear();
  const AnalysisStep step = core.Analyze(Frame(2), moved, false);
  EXPECT_EQ(reader_.calls, std::vector<std::string>{"clock"}) << "only the clock lane is due";
  EXPECT_EQ(Member(step, "clock").text, "1:00");
  EXPECT_EQ(Member(step, "home").int_value, 7);
}

TEST_F(AnalysisCoreTest, AFrameOfAnotherSourceGenerationStartsFromNoReadings) {
  AnalysisCore& core = Core();
  reader_.answers = {{"home", Int(7)}, {"guest", Int(3)}};
  core.Analyze(Frame(1, "4"), ZoneSetup({Zone("home", "home_score"), Zone("guest", "guest_score")}, 4), false);
  reader_.answers.erase("guest");
  const AnalysisStep step =
      core.Analyze(Frame(2, "5"), ZoneSetup({Zone("home", "home_score")}, 5), false);
  EXPECT_EQ(Member(step, "guest").kind, StateKind::kNull);
  ASSERT_EQ(core.Readings().size(), 1u);
  EXPECT_EQ(core.Readings()[0].context.source.generation, "5");
}

TEST_F(AnalysisCoreTest, DisabledRolesAreNeitherCutNorRead) {
  AnalysisCore& core = Core();
  reader_.answers = {{"home", Int(7)}, {"guest", Int(3)}};
  const AnalysisStep step = core.Analyze(Frame(1), ZoneSetup({Zone("home", "home_score"), Zone("guest", "guest_score")}, 4, std::set<std::string>{"guest_score"}), false);
  EXPECT_EQ(reader_.calls, std::vector<std::string>{"guest"});
  EXPECT_EQ(Member(step, "home").kind, StateKind::kNull);
  EXPECT_EQ(Member(step, "guest").int_value, 3);
}

TEST_F(AnalysisCoreTest, TheLaterOfTwoZonesWithOneRoleWins) {
  AnalysisCore& core = Core();
  reader_.answers = {{"first", Int(1)}, {"second", Int(2)}};
  const AnalysisStep step = core.Analyze(Frame(1), ZoneSetup({Zone("first", "home_score"), Zone("second", "home_score")}, 4), false);
  EXPECT_EQ(reader_.calls.size(), 2u);
  EXPECT_EQ(Member(step, "home").int_value, 2);
  EXPECT_EQ(core.Readings().size(), 1u);
}

TEST_F(AnalysisCoreTest, AZoneWithAnUnknownRoleIsSkippedAndTheOthersStillWork) {
  AnalysisCore& core = Core();
  reader_.answers = {{"home", Int(7)}, {"odd", Int(99)}};
  const AnalysisStep step = core.Analyze(Frame(1), ZoneSetup({Zone("odd", "Home_Score"), Zone("home", "home_score"), Zone("empty", "")}, 4), false);
  EXPECT_EQ(step.status, kStepPublished);
  EXPECT_EQ(reader_.calls, std::vector<std::string>{"home"});
  EXPECT_EQ(Member(step, "home").int_value, 7);
}

TEST_F(AnalysisCoreTest, AZoneThatCannotBeCutReplacesItsValueWithNull) {
  AnalysisCore& core = Core();
  reader_.answers = {{"home", Int(7)}};
  AnalysisZone zone = Zone("home", "home_score");
  AnalysisStep step = core.Analyze(Frame(1), ZoneSetup({zone}, 4), false);
  EXPECT_EQ(Member(step, "home").int_value, 7);

  // All four corners in one spot: the cut fails, the reader is not asked, the value goes null.
  zone.perspective = true;
  zone.corners = {GeometryPoint{0.3, 0.3}, GeometryPoint{0.3, 0.3}, GeometryPoint{0.3, 0.3}, GeometryPoint{0.3, 0.3}};
  reader_.calls.clear();
  step = core.Analyze(Frame(2), ZoneSetup({zone}, 5), false);
  EXPECT_EQ(step.status, kStepPublished);
  EXPECT_TRUE(reader_.calls.empty());
  EXPECT_EQ(Member(step, "home").kind, StateKind::kNull);
}

ZoneValue Doubt(const char* status) {
  return ZoneValue{StateValue::MakeNull(), StateValue::MakeString("minutes"), StateValue::MakeNull(), status};
}

// The picture of a covered board: the same in every frame, so the core reads it once and reuses
// that reading for every later frame.
std::shared_ptr<WorkingFrame> Covered(int32_t number) {
  auto frame = Frame(number);
  frame->image.setTo(cv::Scalar(255, 255, 255));
  return frame;
}

// A reading in doubt (nothing but the board's background, the whole picture dark, ink that reads as
// no digit, solid ink, a time no clock shows, a word for it no reader gives yet) leaves the last
// value standing, with the reading's word saying why, from the first such reading until the bound
// has passed; then the value is null, and stays null while the doubt lasts.
TEST_F(AnalysisCoreTest, AReadingInDoubtHoldsTheLastValueForTheBoundAndSaysWhy) {
  EXPECT_LE(kDoubtHoldSeconds, 2.0) << "a covered field leaves air within two seconds";
  const std::vector<AnalysisZone> zones = {Zone("home", "home_score"), Zone("clock", "clock")};
  for (const char* status : {"empty", "dark", "unrecognized", "unknown", "missing_units", "layout", "all_ink",
                             "not_a_time", "withheld", "separator_unclear", "inverted", "a_word_no_reader_gives_yet"}) {
    SCOPED_TRACE(status);
    now_ = 10.0;
    AnalysisCore& core = Core();
    reader_.answers = {{"home", Int(7)}, {"clock", Clock("3:07", 187.0)}};
    core.Analyze(Frame(1), ZoneSetup(zones, 1), false);

    reader_.answers = {{"home", Doubt(status)}, {"clock", Doubt(status)}};
    reader_.calls.clear();
    int32_t frame = 2;
    for (double since : {0.0, kDoubtHoldSeconds / 2, kDoubtHoldSeconds - 0.01}) {
      now_ = 10.0 + since;
      const AnalysisStep step = core.Analyze(Covered(frame++), ZoneSetup(zones, 1), false);
      EXPECT_EQ(Member(step, "home").int_value, 7) << since;
      EXPECT_EQ(Member(step, "clock").text, "3:07") << since;
      EXPECT_EQ(Member(step, "clock_seconds").double_value, 187.0) << since;
      for (const RoleReading& reading : core.Readings()) EXPECT_EQ(reading.status, status) << reading.role;
    }
    EXPECT_EQ(reader_.calls.size(), 2u) << "the covered picture is read once";

    for (double since : {kDoubtHoldSeconds, kDoubtHoldSeconds + 5.0}) {
      now_ = 10.0 + since;
      const AnalysisStep step = core.Analyze(Covered(frame++), ZoneSetup(zones, 1), false);
      EXPECT_EQ(Member(step, "home").kind, StateKind::kNull) << since;
      EXPECT_EQ(Member(step, "clock").kind, StateKind::kNull) << since;
      EXPECT_EQ(Member(step, "clock_seconds").kind, StateKind::kNull) << since;
      for (const RoleReading& reading : core.Readings()) EXPECT_EQ(reading.status, status) << reading.role;
    }

    // Read again, the value is back at once, and a new doubt holds it for a whole bound again.
    reader_.answers = {{"home", Int(8)}, {"clock", Clock("3:01", 181.0)}};
    EXPECT_EQ(Member(core.Analyze(Frame(frame++), ZoneSetup(zones, 1), false), "home").int_value, 8);
    reader_.answers = {{"home", Doubt(status)}, {"clock", Doubt(status)}};
    now_ += 1.0;
    EXPECT_EQ(Member(core.Analyze(Frame(frame++), ZoneSetup(zones, 1), false), "home").int_value, 8);
    now_ += kDoubtHoldSeconds - 0.01;
    EXPECT_EQ(Member(core.Analyze(Frame(frame++), ZoneSetup(zones, 1), false), "home").int_value, 8);
    now_ += 0.01;
    EXPECT_EQ(Member(core.Analyze(Frame(frame++), ZoneSetup(zones, 1), false), "home").kind, StateKind::kNull);
  }
}

// A zone without a picture has nothing to hold, and a doubt right after the zones changed has no
// value of these zones to keep: the value goes at once.
TEST_F(AnalysisCoreTest, AZoneWithoutPictureAndChangedZonesEndTheValueAtOnce) {
  const std::vector<AnalysisZone> zones = {Zone("home", "home_score"), Zone("clock", "clock")};
  const struct {
    const char* status;
    uint64_t generation;  // 1: the zones of the value
  } cases[] = {{"no_frame", 1}, {"unrecognized", 2}, {"all_ink", 2}, {"empty", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + std::to_string(c.generation));
    AnalysisCore& core = Core();
    reader_.answers = {{"home", Int(7)}, {"clock", Clock("3:07", 187.0)}};
    core.Analyze(Frame(1), ZoneSetup(zones, 1), false);
    reader_.answers = {{"home", Doubt(c.status)}, {"clock", Doubt(c.status)}};
    const AnalysisStep step = core.Analyze(Frame(2), ZoneSetup(zones, c.generation), false);
    EXPECT_EQ(Member(step, "home").kind, StateKind::kNull);
    EXPECT_EQ(Member(step, "clock").kind, StateKind::kNull);
    for (const RoleReading& reading : core.Readings()) EXPECT_EQ(reading.status, c.status) << reading.role;
  }
}

// A lost picture brings no frames, so nothing is read: the values read stay, while a value that
// already stood only in doubt still goes at its bound.
TEST_F(AnalysisCoreTest, WithoutNewPicturesOnlyAValueHeldInDoubtEnds) {
  now_ = 10.0;
  AnalysisCore& core = Core();
  const AnalysisSetup setup = ZoneSetup({Zone("home", "home_score"), Zone("guest", "guest_score", 0.6)}, 1);
  reader_.answers = {{"home", Int(7)}, {"guest", Int(3)}};
  core.Analyze(Frame(1), setup, false);
  reader_.answers["home"] = Doubt("all_ink");
  const auto last = Frame(2);
  core.Analyze(last, setup, false);
  ASSERT_EQ(core.StateStore().Snapshot().Find("home")->int_value, 7);

  now_ = 10.0 + kDoubtHoldSeconds - 0.01;
  EXPECT_EQ(core.Analyze(last, setup, false).status, kStepNothingToRun);
  EXPECT_FALSE(core.EndExpiredHolds(setup));
  EXPECT_EQ(core.StateStore().Snapshot().Find("home")->int_value, 7);

  now_ = 10.0 + 60.0;
  EXPECT_EQ(core.Analyze(last, setup, false).status, kStepNothingToRun);
  EXPECT_TRUE(core.EndExpiredHolds(setup));
  const StateValue state = core.StateStore().Snapshot();
  EXPECT_EQ(state.Find("home")->kind, StateKind::kNull);
  EXPECT_EQ(state.Find("guest")->int_value, 3) << "a value read stays while no picture comes";
  EXPECT_FALSE(core.EndExpiredHolds(setup)) << "nothing more to end";
  EXPECT_EQ(core.StateStore().Snapshot().Find("guest")->int_value, 3);
}

// A lane that is not due reads nothing, yet a value of its lane held in doubt ends at its bound
// with the next step of the other lane.
TEST_F(AnalysisCoreTest, AHoldEndsWhileItsLaneIsNotDue) {
  now_ = 10.0;
  AnalysisCore& core = Core(0.0, 10.0);
  const AnalysisSetup setup = ZoneSetup({Zone("home", "home_score"), Zone("clock", "clock")}, 1);
  reader_.answers = {{"home", Int(7)}, {"clock", Clock("1:00", 60.0)}};
  core.Analyze(Frame(1), setup, false);
  now_ = 20.0;
  reader_.answers["home"] = Doubt("unrecognized");
  EXPECT_EQ(Member(core.Analyze(Frame(2), setup, false), "home").int_value, 7);

  now_ = 20.0 + kDoubtHoldSeconds;
  reader_.calls.clear();
  const AnalysisStep step = core.Analyze(Frame(3), setup, false);
  EXPECT_EQ(reader_.calls, std::vector<std::string>{"clock"}) << "only the clock lane is due";
  EXPECT_EQ(Member(step, "home").kind, StateKind::kNull);
  EXPECT_EQ(Member(step, "clock").text, "1:00");
}

// A dark board with one clock on it, showing `text`.
BoardDescription ClockBoard(const char* text) {
  BoardField field = SevenSegmentField(text, 40);
  field.name = "clock";
  field.x = 0.3;
  field.y = 0.3;
  BoardDescription board;
  board.background = kDarkBoard;
  board.fields = {field};
  return board;
}

// The clock zone an operator draws over the clock's ground truth.
AnalysisZone ClockZoneOver(const FieldTruth& truth) {
  AnalysisZone zone = Zone("clock", "clock");
  zone.x = truth.x;
  zone.y = truth.y;
  zone.width = truth.width;
  zone.height = truth.height;
  return zone;
}

// The real readers on a clock that a box covers whole: of the digits' colour (a glove, glare, a
// graphic) or of the board's (a sleeve). Both bridge the cover the same way and end the same way:
// no value, and a word that says why; the value never stands unmarked meanwhile.
TEST_F(AnalysisCoreTest, SolidInkAndSolidBackgroundOverAClockEndTheSameWay) {
  const BoardDescription board = ClockBoard("7:41");
  const BoardField& field = board.fields.front();
  const RenderedBoard rendered = RenderScoreboard(board, {});
  const FieldTruth& truth = rendered.fields.front();
  const AnalysisSetup setup = ZoneSetup({ClockZoneOver(truth)}, 1);
  const cv::Rect box(static_cast<int>((truth.x - 0.02) * board.width), static_cast<int>((truth.y - 0.02) * board.height),
                     static_cast<int>((truth.width + 0.04) * board.width),
                     static_cast<int>((truth.height + 0.04) * board.height));

  const struct {
    const char* cover;
    cv::Scalar colour;
  } covers[] = {{"ink", field.lit_colour}, {"background", board.background}};
  for (const auto& c : covers) {
    SCOPED_TRACE(c.cover);
    now_ = 10.0;
    core_ = std::make_unique<AnalysisCore>(
        "agent", [] { return std::string("2026-01-01T00:00:00Z"); }, [this] { return now_; }, 0.0, 0.0);
    AnalysisCore& core = *core_;
    auto frame = [&](int32_t number, bool covered) {
      auto made = std::make_shared<WorkingFrame>(*Frame(number));
      made->image = rendered.image.clone();
      if (covered) cv::rectangle(made->image, box, c.colour, cv::FILLED);
      return made;
    };
    ASSERT_EQ(Member(core.Analyze(frame(1, false), setup, false), "clock").text, "7:41");

    int32_t number = 2;
    for (double since : {0.0, kDoubtHoldSeconds / 2, kDoubtHoldSeconds - 0.01}) {
      now_ = 10.0 + since;
      const AnalysisStep step = core.Analyze(frame(number++, true), setup, false);
      ASSERT_EQ(core.Readings().size(), 1u);
      const std::string status = core.Readings()[0].status;
      EXPECT_EQ(Member(step, "clock").text, "7:41") << since;
      // The status word is the mark: a value standing under any word but a reading's own.
      EXPECT_TRUE(status != "ok" && status != "raw" && !status.empty()) << "held unmarked: " << status;
    }
    now_ = 10.0 + kDoubtHoldSeconds;
    const AnalysisStep step = core.Analyze(frame(number++, true), setup, false);
    EXPECT_EQ(Member(step, "clock").kind, StateKind::kNull);
    EXPECT_EQ(Member(step, "clock_seconds").kind, StateKind::kNull);
    const std::string status = core.Readings()[0].status;
    EXPECT_NE(status, "ok");
    EXPECT_NE(status, "raw");
    EXPECT_FALSE(status.empty()) << "the tile says why";
  }
}

// The value a role puts in the state, as text: empty for null.
std::string PublishedText(const StateValue& state, const std::string& role) {
  const char* key = role == "home_score" ? "home" : role == "guest_score" ? "guest" : role.c_str();
  const StateValue& value = *state.Find(key);
  if (value.kind == StateKind::kInt) return std::to_string(value.int_value);
  return value.kind == StateKind::kString ? value.text : std::string();
}

std::string StatusOf(const std::vector<RoleReading>& readings, const std::string& role) {
  for (const RoleReading& reading : readings) {
    if (reading.role == role) return reading.status;
  }
  return "no reading";
}

// A board on air through a camera's glitches, every frame read by the real readers and published
// on the analysis clock: a flicker of the whole picture, a cover of the board's colour (a dark sleeve
// on an LED board, a white card on a light one) or of the digits' for a second or less never empties
// a field, and each field shows its value again at the first frame without the glitch; meanwhile
// the tiles say truthfully why the value is held. A field switched off leaves air within the bound.
// A clock whose colon blinks is read in both of its phases: every tick is published at its first
// frame, never held. A cover of one field that reaches beside a neighbour's digits leaves the
// neighbour right at every frame, its change under way on air at its first frame; the covered field
// stands for the bound and then goes.
TEST(OnAirGlitchTest, AGlitchOfASecondOrLessNeverEmptiesAFieldAndABlinkingColonIsReadAtOnce) {
  for (const OnAirSequence& sequence : OnAirCorpus(false)) {
    SCOPED_TRACE(sequence.name);
    double now = 10.0;
    AnalysisCore core("agent", [] { return std::string("2026-01-01T00:00:00Z"); }, [&now] { return now; }, 0.0, 0.0);
    const AnalysisSetup setup = ZoneSetup(OnAirZones(sequence), 1);
    const std::vector<OnAirFrame> frames = PlayOnAir(sequence);
    std::map<std::string, std::string> before;  // each role's truth at the last frame without a glitch
    std::optional<double> blank_since;
    double glitch_since = 0.0;  // when the glitch under way began
    for (size_t i = 0; i < frames.size(); ++i) {
      const OnAirFrame& frame = frames[i];
      now = 10.0 + frame.time;
      auto working = std::make_shared<WorkingFrame>(*Frame(static_cast<int32_t>(i + 1)));
      working->image = frame.picture;
      const AnalysisStep step = core.Analyze(working, setup, false);
      ASSERT_EQ(step.status, kStepPublished) << frame.time;
      const std::vector<RoleReading> readings = core.Readings();
      if (frame.glitch && (i == 0 || !frames[i - 1].glitch)) glitch_since = frame.time;
      for (const auto& [role, truth] : frame.truth) {
        SCOPED_TRACE(role + " at " + std::to_string(frame.time) + " s");
        const std::string published = PublishedText(step.state, role);
        if (truth.empty()) {
          if (!blank_since) blank_since = frame.time;
          if (frame.time - *blank_since >= kDoubtHoldSeconds - 1e-9) {
            EXPECT_EQ(published, "") << "left air";
          }
          continue;
        }
        if (!frame.glitch || (!frame.covered.empty() && frame.covered != role)) {
          EXPECT_EQ(published, truth);
          continue;
        }
        // Under the glitch the value stands (the clock may tick meanwhile: its last value stands),
        // for the bound.
        if (frame.time - glitch_since >= kDoubtHoldSeconds - 1e-9) {
          EXPECT_EQ(published, "") << "left air";
        } else {
          EXPECT_TRUE(published == truth || published == before[role]) << published;
        }
      }
      if (frame.glitch && sequence.event == OnAirEvent::kDarkFlicker) {
        for (const auto& [role, truth] : frame.truth) EXPECT_EQ(StatusOf(readings, role), "dark") << role;
      }
      if (frame.glitch && sequence.event == OnAirEvent::kBoardCover) {
        EXPECT_EQ(StatusOf(readings, "home_score"), "empty") << "only the board's background shows";
      }
      if (frame.colon_dark) {
        EXPECT_EQ(StatusOf(readings, "clock"), "raw") << frame.time << " s: read, not held";
      }
      if (!frame.glitch) before = frame.truth;
    }
  }
}

// Every frame of the sequence read by the real readers and published on the analysis clock: the
// states published, frame by frame. No field ever shows a value it has not shown (held values may
// stand, and a field may go blank).
std::vector<StateValue> PlayThroughTheAnalysis(const OnAirSequence& sequence, const std::vector<OnAirFrame>& frames) {
  double now = 10.0;
  AnalysisCore core("agent", [] { return std::string("2026-01-01T00:00:00Z"); }, [&now] { return now; }, 0.0, 0.0);
  const AnalysisSetup setup = ZoneSetup(OnAirZones(sequence), 1);
  std::map<std::string, std::set<std::string>> shown;  // each field's values so far
  std::vector<StateValue> states;
  for (size_t i = 0; i < frames.size(); ++i) {
    now = 10.0 + frames[i].time;
    auto working = std::make_shared<WorkingFrame>(*Frame(static_cast<int32_t>(i + 1)));
    working->image = frames[i].picture;
    states.push_back(core.Analyze(working, setup, false).state);
    for (const auto& [role, truth] : frames[i].truth) {
      shown[role].insert(truth);
      const std::string published = PublishedText(states.back(), role);
      EXPECT_TRUE(published.empty() || shown[role].count(published) != 0)
          << role << " at " << frames[i].time << " s: " << published << " for " << truth;
    }
  }
  return states;
}

constexpr double kNever = std::numeric_limits<double>::infinity();

// Seconds from the frame that first shows a jump until what the field shows (a clock or a shot
// clock runs on from it) is published, before the field's next jump; none where it never is.
std::optional<double> JumpDelay(const OnAirSequence& sequence, const OnAirJump& jump,
                                const std::vector<OnAirFrame>& frames, const std::vector<StateValue>& states) {
  auto first_frame = [&frames](double at) {
    size_t i = 0;
    while (i < frames.size() && frames[i].time + 1e-9 < kOnAirEventStart + at) ++i;
    return i;
  };
  const size_t first = first_frame(jump.at);
  size_t end = frames.size();
  for (const OnAirJump& next : sequence.jumps) {
    if (next.role == jump.role && next.at > jump.at) end = std::min(end, first_frame(next.at));
  }
  for (size_t i = first; i < end; ++i) {
    if (PublishedText(states[i], jump.role) == frames[i].truth.at(jump.role)) {
      return (static_cast<double>(i) - first) * kOnAirFrameSeconds;
    }
  }
  return std::nullopt;
}

// The looks that live over time, every frame read by the real readers and published on the
// analysis clock: a hand wandering over a score's digits, light over a panel washing a leading 1
// out, an arm over half a digit, a card beside the clock, a handheld camera, a small distant board,
// a camera zooming in that slides digits over their zones' edges, an LED wall's rolling dark bands.
// A misreading there lasts for many readings, yet no field ever shows a value it has not shown
// (held values may stand, and a field may go blank). A jump games make (a score corrected or
// reset, a new period's clock, a shot clock reset) reaches air one frame after the board shows it;
// one that no game shows next, set right by the operator, on these boards read clean one frame
// later too, and within the settle time wherever a misreading may last.
TEST(OnAirLastingTest, ALastingMisreadingNeverReachesAirAndARealJumpDoes) {
  for (const OnAirSequence& sequence : OnAirLastingCorpus(false)) {
    SCOPED_TRACE(sequence.name);
    const std::vector<OnAirFrame> frames = PlayOnAir(sequence);
    const std::vector<StateValue> states = PlayThroughTheAnalysis(sequence, frames);
    for (const OnAirJump& jump : sequence.jumps) {
      const std::optional<double> delay = JumpDelay(sequence, jump, frames, states);
      EXPECT_LE(delay.value_or(kNever), (jump.set_right ? kSettleSeconds : 0.0) + kOnAirFrameSeconds + 1e-9)
          << jump.role << " to " << jump.value << (delay ? "" : ": never on air");
    }
  }
}

// Boards that go on under recurring doubts, every frame read by the real readers and published on
// the analysis clock: light flashing over the clock and the shot clock for a frame or two at a
// time, a distant board whose thin leading 1s of 10 and 12 fade out for 3.5 s to 5.3 s, clean
// boards whose clock is set by minutes. No field ever shows a value it has not shown (10 is never
// 0, 12 never 2); a clock set back or a shot clock reset under the flashing light reaches air
// within the settle time and the flashes after it, whatever the doubts between its readings; a
// clean board's clock set by minutes reaches air one frame later, as a jump games make; and no
// field whose board goes on, read right now and then, is blank for longer than the settle time.
TEST(OnAirGoingOnTest, ABoardThatGoesOnUnderRecurringDoubtsStaysOnAirAndItsSetsReachIt) {
  for (const OnAirSequence& sequence : OnAirGoingOnCorpus(false)) {
    SCOPED_TRACE(sequence.name);
    const std::vector<OnAirFrame> frames = PlayOnAir(sequence);
    const std::vector<StateValue> states = PlayThroughTheAnalysis(sequence, frames);
    const double flashes =
        sequence.flash_fields.empty() ? 0.0 : kSettleSeconds + sequence.flash_frames * kOnAirFrameSeconds;
    for (const OnAirJump& jump : sequence.jumps) {
      const std::optional<double> delay = JumpDelay(sequence, jump, frames, states);
      EXPECT_LE(delay.value_or(kNever), flashes + kOnAirFrameSeconds + 1e-9)
          << jump.role << " to " << jump.value << (delay ? "" : ": never on air");
    }
    std::map<std::string, double> blank_since;
    for (size_t i = 0; i < frames.size(); ++i) {
      for (const auto& [role, truth] : frames[i].truth) {
        if (truth.empty() || !PublishedText(states[i], role).empty()) {
          blank_since.erase(role);
          continue;
        }
        const double since = blank_since.emplace(role, frames[i].time).first->second;
        EXPECT_LE(frames[i].time - since, kSettleSeconds + 1e-9) << role << " blank at " << frames[i].time << " s";
      }
    }
  }
}

// Boards that go on while a misreading lasts longer than any wait for readings alike, every frame
// read by the real readers and published on the analysis clock: a reflection fading the 7 of an
// LCD clock's 7:59 to a 1 for 9 s, a cover of the board's own colour over a shot clock's tens for
// 8 s while it runs on from 20, a distant board read after blanks with the 7 of 47 and 74 losing its
// top bar, a quarter-size board's home shots of 17 losing its 7's top bar after a wash-out. No field
// ever shows a value it has not shown: not 1:59, not 09, not 41 or 14, not 11.
TEST(OnAirMisreadingTest, AMisreadingThatOutlastsAnyWaitNeverReachesAir) {
  const std::set<std::string> looks = {"LCD reflection, 7's top bar of 7:59 on faded 9 s",
                                       "own-colour cover, no glow, shot clock's tens from 20",
                                       "distant board, 47 and 74 after blanks, a 7's top bar lost",
                                       "quarter-size board, home shots 15 to 17, a bar lost"};
  size_t played = 0;
  for (const OnAirSequence& sequence : OnAirMisreadingCorpus(false)) {
    if (looks.count(sequence.name) == 0) continue;
    SCOPED_TRACE(sequence.name);
    ++played;
    PlayThroughTheAnalysis(sequence, PlayOnAir(sequence));
  }
  EXPECT_EQ(played, looks.size());
}

// What a clock zone remembers of where its digits stood serves the same zone under the same setup
// and source only: read with its colon dark after a change of setup or source, the clock has no
// reading, and no value of the same zones and source to hold.
TEST_F(AnalysisCoreTest, AClockLayoutIsRememberedForItsOwnSetupAndSourceOnly) {
  BoardDescription board = ClockBoard("1:12");
  const RenderedBoard rendered = RenderScoreboard(board, {});
  const cv::Mat lit_colon = rendered.image;
  const AnalysisZone zone = ClockZoneOver(rendered.fields.front());
  board.fields[0].text = "1:11";
  board.fields[0].separator_dark = true;
  const cv::Mat dark_colon = RenderScoreboard(board, {}).image;

  const struct {
    const char* change;
    uint64_t setup_generation;
    const char* source_generation;
    const char* status;
    const char* clock;
  } cases[] = {{"none", 1, "1", "raw", "1:11"},
               {"setup", 2, "1", "unrecognized", "null"},
               {"source", 1, "2", "unrecognized", "null"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    core_ = std::make_unique<AnalysisCore>(
        "agent", [] { return std::string("2026-01-01T00:00:00Z"); }, [this] { return now_; }, 0.0, 0.0);
    auto lit = std::make_shared<WorkingFrame>(*Frame(1));
    lit->image = lit_colon;
    ASSERT_EQ(Member(core_->Analyze(lit, ZoneSetup({zone}, 1), false), "clock").text, "1:12");
    auto dark = std::make_shared<WorkingFrame>(*Frame(2, c.source_generation));
    dark->image = dark_colon;
    const AnalysisStep step = core_->Analyze(dark, ZoneSetup({zone}, c.setup_generation), false);
    ASSERT_EQ(core_->Readings().size(), 1u);
    EXPECT_EQ(core_->Readings()[0].status, c.status);
    const StateValue& clock = Member(step, "clock");
    EXPECT_EQ(clock.kind == StateKind::kNull ? "null" : clock.text, c.clock);
  }
}

TEST_F(AnalysisCoreTest, NoZonesWithAFramePublishesAllNull) {
  AnalysisCore& core = Core();
  const AnalysisStep step = core.Analyze(Frame(1), ZoneSetup({}, 5), false);
  EXPECT_EQ(step.status, kStepPublished);
  EXPECT_EQ(Member(step, "home").kind, StateKind::kNull);
  EXPECT_EQ(Member(step, "penalties").items.size(), 0u);
}

TEST_F(AnalysisCoreTest, AZoneIsReadAgainOnlyWhenItsPictureOrItsSettingsChange) {
  AnalysisCore& core = Core();
  reader_.answers = {{"home", Int(7)}, {"guest", Int(3)}};
  std::vector<AnalysisZone> zones = {Zone("home", "home_score", 0.1, 0.1), Zone("guest", "guest_score", 0.6, 0.1)};
  const auto first = Frame(1);
  core.Analyze(first, ZoneSetup(zones, 4), false);
  EXPECT_EQ(reader_.calls, (std::vector<std::string>{"home", "guest"}));

  // A new frame whose only change is one pixel inside the home zone (x 20..60, y 12..36).
  reader_.answers = {{"home", Int(8)}, {"guest", Int(4)}};
  reader_.calls.clear();
  auto second = Frame(1);
  second->frame_number = 2;
  second->image.at<cv::Vec3b>(20, 30) = cv::Vec3b(1, 2, 3);
  AnalysisStep step = core.Analyze(second, ZoneSetup(zones, 4), false);
  EXPECT_EQ(reader_.calls, std::vector<std::string>{"home"});
  EXPECT_EQ(Member(step, "home").int_value, 8);
  EXPECT_EQ(Member(step, "guest").int_value, 3) << "the unchanged picture keeps its reading";

  // The same pictures under other settings (processing) are read again.
  zones[1].processing = ZoneProcessing{};
  zones[1].processing->invert = true;
  reader_.calls.clear();
  step = core.Analyze(second, ZoneSetup(zones, 6), false);
  EXPECT_EQ(reader_.calls, std::vector<std::string>{"guest"});
  EXPECT_EQ(Member(step, "guest").int_value, 4);
}

TEST_F(AnalysisCoreTest, AStepThatIsNotPublishedKeepsTheStoredReadings) {
  AnalysisCore& core = Core();
  reader_.answers = {{"home", Int(7)}};
  const std::vector<AnalysisZone> zones = {Zone("home", "home_score")};
  core.Analyze(Frame(1), ZoneSetup(zones, 4), false);

  // Read but never published, as when the worker finds its inputs changed meanwhile.
  reader_.answers["home"] = Int(8);
  const StepReadings dropped = core.ReadStep(Frame(2), ZoneSetup(zones, 4), false);
  ASSERT_EQ(dropped.readings.size(), 1u);
  EXPECT_EQ(dropped.readings[0].value.int_value, 8);
  EXPECT_EQ(core.StateStore().Snapshot().Find("home")->int_value, 7);
  ASSERT_EQ(core.Readings().size(), 1u);
  EXPECT_EQ(core.Readings()[0].value.int_value, 7);

  // The dropped step stored no lane context, so the same frame is read again.
  const AnalysisStep again = core.Analyze(Frame(2), ZoneSetup(zones, 4), false);
  EXPECT_EQ(again.status, kStepPublished);
  EXPECT_EQ(Member(again, "home").int_value, 8);

  // Now it was: a step on the same frame reads nothing.
  const StepReadings nothing = core.ReadStep(Frame(2), ZoneSetup(zones, 4), false);
  EXPECT_EQ(nothing.status, kStepNothingToRun);
  EXPECT_TRUE(nothing.run_list.empty());
}

TEST_F(AnalysisCoreTest, ALaneThatIsNotDueKeepsItsStoredReadings) {
  AnalysisCore& core = Core(0.0, 10.0);
  reader_.answers = {{"home", Int(7)}, {"clock", Clock("1:00", 60.0)}};
  const std::vector<AnalysisZone> zones = {Zone("home", "home_score"), Zone("clock", "clock")};
  core.Analyze(Frame(1), ZoneSetup(zones, 4), false);

  reader_.answers = {{"home", Int(8)}, {"clock", Clock("0:59", 59.0)}};
  reader_.calls.clear();
  now_ = 5.0;
  AnalysisStep step = core.Analyze(Frame(2), ZoneSetup(zones, 4), false);
  EXPECT_EQ(reader_.calls, std::vector<std::string>{"clock"});
  EXPECT_EQ(Member(step, "clock").text, "0:59");
  EXPECT_EQ(Member(step, "home").int_value, 7);

  now_ = 11.0;
  step = core.Analyze(Frame(3), ZoneSetup(zones, 4), false);
  EXPECT_EQ(Member(step, "home").int_value, 8);
}

TEST_F(AnalysisCoreTest, PossessionIsShownAfterTwoAgreeingPasses) {
  AnalysisCore& core = Core();
  const std::vector<AnalysisZone> zones = {Zone("h", "home_possession", 0.1, 0.1),
                                           Zone("g", "guest_possession", 0.6, 0.1)};
  auto frame = Frame(1);
  // Light the home lamp's zone (x 20..60, y 12..36), leave the guest's dark.
  cv::rectangle(frame->image, cv::Rect(20, 12, 40, 24), cv::Scalar(255, 255, 255), cv::FILLED);

  // The first published step of a new reading context resets the smoother after its own pass,
  // so a fresh context shows the lamp from its third pass on.
  AnalysisStep step = core.Analyze(frame, ZoneSetup(zones, 7), false);
  EXPECT_TRUE(reader_.calls.empty()) << "possession is not read by the digit readers";
  EXPECT_EQ(Member(step, "home_possession").kind, StateKind::kNull);
  step = core.Analyze(frame, ZoneSetup(zones, 7), true);
  EXPECT_EQ(Member(step, "home_possession").kind, StateKind::kNull);
  step = core.Analyze(frame, ZoneSetup(zones, 7), true);
  EXPECT_EQ(Member(step, "home_possession").ToJson(), "1");
  EXPECT_EQ(Member(step, "guest_possession").ToJson(), "0");

  // Within one context a single pass after a reset is not enough either.
  core.Reset();
  step = core.Analyze(frame, ZoneSetup(zones, 7), false);
  EXPECT_EQ(Member(step, "home_possession").kind, StateKind::kNull);
}

TEST_F(AnalysisCoreTest, PossessionStaysShownWhenAnotherZoneChanges) {
  AnalysisCore& core = Core();
  reader_.answers = {{"home", Int(7)}};
  std::vector<AnalysisZone> zones = {Zone("h", "home_possession", 0.1, 0.1),
                                     Zone("g", "guest_possession", 0.6, 0.1), Zone("home", "home_score", 0.1, 0.6)};
  auto frame = Frame(1);
  cv::rectangle(frame->image, cv::Rect(20, 12, 40, 24), cv::Scalar(255, 255, 255), cv::FILLED);
  for (int pass = 0; pass < 3; ++pass) core.Analyze(frame, ZoneSetup(zones, 1), true);
  ASSERT_EQ(core.StateStore().Snapshot().Find("home_possession")->ToJson(), "1");

  zones[2].x = 0.15;
  const AnalysisStep step = core.Analyze(frame, ZoneSetup(zones, 2), false);
  EXPECT_EQ(step.status, kStepPublished);
  EXPECT_EQ(Member(step, "home_possession").ToJson(), "1");
  EXPECT_EQ(Member(step, "guest_possession").ToJson(), "0");
}

TEST_F(AnalysisCoreTest, ZoneChangeRepublishesNoReadingsWithTheNewFilter) {
  AnalysisCore& core = Core();
  reader_.answers = {{"home", Int(7)}};
  const std::vector<AnalysisZone> zones = {Zone("home", "home_score"), Zone("pen", "home_penalty_1")};
  core.Analyze(Frame(1), ZoneSetup(zones, 4), false);
  ASSERT_FALSE(core.Readings().empty());

  core.ApplyZoneChange(ZoneSetup(zones, 5, std::set<std::string>{"home_score"}), SourceContext{"srt", "camera", "1"});
  EXPECT_TRUE(core.Readings().empty());
  const StateValue state = core.StateStore().Snapshot();
  EXPECT_EQ(state.Find("home")->kind, StateKind::kNull);
  EXPECT_EQ(state.Find("penalties")->items.size(), 0u) << "the filter leaves the penalty out";

  core.ApplyZoneChange(ZoneSetup(zones, 6), std::nullopt);
  EXPECT_EQ(core.StateStore().Snapshot().Find("penalties")->ToJson(),
            R"([{"role":"home_penalty_1","clock":null,"clock_seconds":null,"clock_mode":null}])");

  // The lane contexts went too: the same frame is read again.
  EXPECT_EQ(core.Analyze(Frame(1), ZoneSetup(zones, 4), false).status, kStepPublished);
}

TEST_F(AnalysisCoreTest, ResetDropsThePendingFrameAndTheLaneContexts) {
  AnalysisCore& core = Core();
  const auto frame = Frame(1);
  core.Analyze(frame, ZoneSetup({Zone("home", "home_score")}, 4), false);
  core.Scheduler().OfferFrame(Frame(2));
  core.Reset();
  EXPECT_FALSE(core.Scheduler().HasPendingFrame());
  EXPECT_TRUE(core.Readings().empty());
  EXPECT_EQ(core.Analyze(frame, ZoneSetup({Zone("home", "home_score")}, 4), false).status,
            kStepPublished);
}

TEST(ClockSecondsFromTextTest, ReadsMinutesAndTenthsAndRejectsTheRest) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> mode;
    std::optional<double> expected;
  } cases[] = {
      {"12:34", "minutes", 754.0},
      {"9:05", "minutes", 545.0},
      {"12:5", "minutes", 725.0},
      {" 1:2x", "minutes", 62.0},          // characters after the digits are ignored
      {"-1:30", "minutes", -30.0},
      {"1234", "minutes", std::nullopt},   // no colon
      {":30", "minutes", std::nullopt},    // no minute digits
      {"1:", "minutes", std::nullopt},
      {"x1:30", "minutes", std::nullopt},
      {"2147483648:00", "minutes", std::nullopt},  // beyond int32
      {"2147483647:00", "minutes", 2147483647.0 * 60.0},  // no 32-bit overflow
      {"59.3", "tenths", 59.3},
      {" 5.", "tenths", 5.0},
      {"-.5", "tenths", -0.5},
      {"1e2", "tenths", 100.0},
      {"59.3 ", "tenths", std::nullopt},   // must take up every character
      {"1e999", "tenths", std::nullopt},   // overflow
      {"inf", "tenths", std::nullopt},
      {"nan", "tenths", std::nullopt},
      {"0x10", "tenths", std::nullopt},
      {".", "tenths", std::nullopt},
      {"", "tenths", std::nullopt},
      {"12:34", "seconds", std::nullopt},
      {std::nullopt, "minutes", std::nullopt},
      {"12:34", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> seconds = ClockSecondsFromText(c.text, c.mode);
    ASSERT_EQ(seconds.has_value(), c.expected.has_value()) << c.text.value_or("<none>") << " " << c.mode.value_or("<none>");
    if (seconds) {
      EXPECT_DOUBLE_EQ(*seconds, *c.expected) << *c.text;
    }
  }
}

TEST(NumberValueTest, ShotClockKeepsItsTextAndNumbersAreIntegers) {
  ReaderResult shot;
  shot.ok = shot.has_value = shot.numeric = true;
  shot.number = 5;
  shot.text = "05";
  EXPECT_EQ(NumberValue("shot_clock", shot).ToJson(), "\"05\"");
  EXPECT_EQ(NumberValue("home_score", shot).ToJson(), "5");

  ReaderResult text_only;
  text_only.has_value = true;
  text_only.text = "7";
  EXPECT_EQ(NumberValue("home_score", text_only).ToJson(), "null");

  const ReaderResult none;
  EXPECT_EQ(NumberValue("shot_clock", none).ToJson(), "null");
  EXPECT_EQ(NumberValue("down", none).ToJson(), "null");
}

// A zone that shows no digit at all is blank, not misread, whatever reader reads it; one with a
// digit where another is missing keeps the reader's word for what is missing.
TEST(ReadZoneValueTest, AZoneShowingNoDigitIsEmptyAndAHalfReadOneIsNot) {
  const struct {
    const char* role;
    const char* text;
    const char* status;
  } cases[] = {
      {"home_score", "  ", "empty"},          {"home_score", "7 ", "missing_units"},
      {"shot_clock", "  ", "empty"},          {"shot_clock", "7 ", "missing_units"},
      {"shot_clock", " 7", "ok"},
      {"home_penalty_player_1", "  ", "empty"}, {"period", " ", "empty"},
      {"down", " ", "empty"},                 {"guest_penalty_1", "  :  ", "empty"},
      {"clock", "  :  ", "empty"},            {"clock", "1 :  ", "unrecognized"},
      {"home_score", "42", "ok"},             {"clock", "12:34", "raw"},
  };
  for (const auto& c : cases) {
    AnalysisZone zone = Zone("z", c.role);
    const cv::Mat picture = RenderedFieldZone(SevenSegmentField(c.text, 40), kDarkBoard);
    EXPECT_EQ(ReadZoneValue(picture, zone).status, c.status) << c.role << " '" << c.text << "'";
  }
  EXPECT_EQ(ReadZoneValue(cv::Mat(), Zone("z", "home_score")).status, "no_frame");
}

// A shot clock that leaves its tens place blank below ten gives the two-digit text a shot clock
// showing 09 gives, so its value keeps one form through its last ten seconds.
TEST(ReadZoneValueTest, AShotClockInItsLastTenSecondsKeepsItsTwoDigitText) {
  const struct {
    const char* shown;
    const char* value;
  } cases[] = {{"12", "\"12\""}, {"10", "\"10\""}, {" 9", "\"09\""}, {"09", "\"09\""}, {" 0", "\"00\""}};
  for (const auto& c : cases) {
    const cv::Mat picture = RenderedFieldZone(SevenSegmentField(c.shown, 40), kDarkBoard);
    const ZoneValue read = ReadZoneValue(picture, Zone("z", "shot_clock"));
    EXPECT_EQ(read.value.ToJson(), c.value) << "'" << c.shown << "'";
    EXPECT_EQ(read.status, "ok") << "'" << c.shown << "'";
  }
}

TEST(ReadClockZoneTest, AnEmptyPictureLeavesEveryMemberNull) {
  const ZoneValue value = ReadClockZone(cv::Mat(), "clock", std::nullopt, ClockFormat::Auto);
  EXPECT_EQ(value.value.kind, StateKind::kNull);
  EXPECT_EQ(value.clock_mode.kind, StateKind::kNull);
  EXPECT_EQ(value.clock_seconds.kind, StateKind::kNull);
}

TEST(ReadClockZoneTest, AnUnreadablePictureKeepsTheClockMode) {
  // A dark picture has no lit digit: no value, but the mode is known.
  const ZoneValue value = ReadClockZone(cv::Mat(40, 100, CV_8UC3, cv::Scalar(0, 0, 0)), "clock", std::nullopt,
                                        ClockFormat::MinutesSeconds);
  EXPECT_EQ(value.value.kind, StateKind::kNull);
  EXPECT_EQ(value.clock_seconds.kind, StateKind::kNull);
  EXPECT_EQ(value.clock_mode.ToJson(), "\"minutes\"");
}

// The hold of a value in doubt is counted from the arrival of the first picture that put it in
// doubt, not from the step that read it: a picture read late leaves the value no longer on air.
TEST_F(AnalysisCoreTest, AHoldIsCountedFromThePicturesArrival) {
  const std::vector<AnalysisZone> zones = {Zone("home", "home_score")};
  now_ = 10.0;
  AnalysisCore& core = Core();
  reader_.answers = {{"home", Int(7)}};
  core.Analyze(Frame(1), ZoneSetup(zones, 1), false);
  EXPECT_FALSE(core.NextHoldEnd().has_value());

  reader_.answers = {{"home", Doubt("all_ink")}};
  auto late = Frame(2);
  late->received_at = 10.2;
  now_ = 10.6;
  EXPECT_EQ(Member(core.Analyze(late, ZoneSetup(zones, 1), false), "home").int_value, 7);
  ASSERT_TRUE(core.NextHoldEnd().has_value());
  EXPECT_DOUBLE_EQ(*core.NextHoldEnd(), 10.2 + kDoubtHoldSeconds);

  auto next = Frame(3);
  next->received_at = 11.6;
  now_ = 10.2 + kDoubtHoldSeconds - 0.01;
  EXPECT_EQ(Member(core.Analyze(next, ZoneSetup(zones, 1), false), "home").int_value, 7);
  next = Frame(4);
  next->received_at = 11.65;
  now_ = 10.2 + kDoubtHoldSeconds;
  EXPECT_EQ(Member(core.Analyze(next, ZoneSetup(zones, 1), false), "home").kind, StateKind::kNull);
  EXPECT_FALSE(core.NextHoldEnd().has_value());
}

// A frame of the clock that came in at `received_at` on the analysis clock.
std::shared_ptr<WorkingFrame> FrameAt(int32_t number, double received_at) {
  auto frame = Frame(number);
  frame->received_at = received_at;
  return frame;
}

// A jump that waits for the next reading waits for the next picture, however late a busy machine
// reads either: the clock set to a new period's time goes on air with the reading after it, and
// the field never goes blank meanwhile. A wait that the pictures do not end still ends the value
// on air at its bound: counted in the pictures' time where pictures are read, and in the analysis
// clock's where none comes.
TEST_F(AnalysisCoreTest, AJumpReadLateWaitsForTheNextPictureWithoutABlank) {
  const AnalysisSetup setup = ZoneSetup({Zone("clock", "clock")}, 1);
  const auto clock = [](const AnalysisStep& step) { return step.state.Find("clock")->ToJson(); };
  for (const bool pictures_come : {true, false}) {
    SCOPED_TRACE(pictures_come ? "pictures come" : "no picture comes");
    now_ = 10.0;
    AnalysisCore& core = Core();
    reader_.answers = {{"clock", Clock("0:01", 1.0)}};
    ASSERT_EQ(clock(core.Analyze(FrameAt(1, 10.0), setup, false)), "\"0:01\"");

    // Each picture is read two seconds after it came in, longer than the hold's bound.
    reader_.answers = {{"clock", Clock("20:00", 1200.0)}};
    now_ = 10.5 + 2.0;
    EXPECT_EQ(clock(core.Analyze(FrameAt(2, 10.5), setup, false)), "\"0:01\"") << "held while it waits";
    EXPECT_EQ(core.Readings().front().status, kUnconfirmedStatus);
    now_ = 10.55 + 2.0;
    EXPECT_EQ(clock(core.Analyze(FrameAt(3, 10.55), setup, false)), "\"20:00\"") << "read alike";

    // Whole minutes, then readings that never read alike what waited.
    reader_.answers = {{"clock", Clock("12:00", 720.0)}};
    now_ = 11.0 + 2.0;
    EXPECT_EQ(clock(core.Analyze(FrameAt(4, 11.0), setup, false)), "\"20:00\"");
    if (pictures_come) {
      reader_.answers = {{"clock", Clock("11:00", 660.0)}};
      now_ = 11.0 + kDoubtHoldSeconds - 0.01 + 2.0;
      EXPECT_EQ(clock(core.Analyze(FrameAt(5, 11.0 + kDoubtHoldSeconds - 0.01), setup, false)), "\"20:00\"");
      reader_.answers = {{"clock", Clock("12:00", 720.0)}};
      now_ = 11.0 + kDoubtHoldSeconds + 2.0;
      EXPECT_EQ(clock(core.Analyze(FrameAt(6, 11.0 + kDoubtHoldSeconds), setup, false)), "null");
    } else {
      EXPECT_TRUE(core.EndExpiredHolds(setup));
      EXPECT_EQ(core.StateStore().Snapshot().Find("clock")->ToJson(), "null");
    }
  }
}


}  // namespace
}  // namespace tessvark
