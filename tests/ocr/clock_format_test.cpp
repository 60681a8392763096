#include "ocr/clock_format.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ocr/analysis_core.h"
#include "ocr/clock_memory.h"
#include "ocr/zone_geometry.h"
#include "rendered_zone.h"
#include "tools/render/on_air_sequences.h"

namespace tessvark {
namespace {

ZoneValue ClockValue(const std::string& text, const std::string& mode) {
  ZoneValue value{StateValue::MakeString(std::string(text)), StateValue::MakeString(std::string(mode)),
                  StateValue::MakeNull(), "raw"};
  if (const std::optional<double> seconds = ClockSecondsFromText(text, mode)) {
    value.clock_seconds = StateValue::MakeDouble(*seconds);
  }
  return value;
}

AnalysisSetup ClockSetup() {
  AnalysisSetup setup;
  setup.generation = 1;
  AnalysisZone zone;
  zone.id = "clock";
  zone.role = "clock";
  zone.x = 0.1;
  zone.y = 0.1;
  zone.width = 0.5;
  zone.height = 0.3;
  setup.zones = {zone};
  return setup;
}

// A clock zone read by a script of readings, each from a picture of its own, every 0.1 s.
class ScriptedClock {
 public:
  ScriptedClock()
      : core_("agent", [] { return std::string("t"); }, [this] { return now_; }, 0.0, 0.0,
              [this](const cv::Mat&, const AnalysisZone&, const ClockLayoutMemory*) { return answer_; }) {}

  // The published clock text ("" for none) after a reading of `text` in `mode` ("" for no value).
  std::string Read(const std::string& text, const std::string& mode) {
    answer_ = text.empty() ? ZoneValue{StateValue::MakeNull(), StateValue::MakeString("minutes"),
                                       StateValue::MakeNull(), "unrecognized"}
                           : ClockValue(text, mode);
    now_ += 0.1;
    auto frame = std::make_shared<WorkingFrame>();
    frame->image = cv::Mat(40, 80, CV_8UC3, cv::Scalar(++number_ % 200, 100, 50));
    frame->frame_number = number_;
    frame->source = SourceContext{"srt", "camera", "1"};
    const StateValue state = core_.Analyze(frame, setup_, false).state;
    const StateValue* clock = state.Find("clock");
    return clock != nullptr && clock->kind == StateKind::kString ? clock->text : std::string();
  }

  std::string Status() const {
    for (const RoleReading& reading : core_.Readings()) {
      if (reading.role == "clock") return reading.status;
    }
    return {};
  }

 private:
  double now_ = 10.0;
  int number_ = 0;
  ZoneValue answer_;
  AnalysisSetup setup_ = ClockSetup();
  AnalysisCore core_;
};

// A clock keeps the format it showed: a value in the other format that does not go on from the last
// one (a dark colon read as a point: " 0:22" as 0.2, "11:59" as 11.5) never reaches air; the last
// value stands, marked, until the clock reads in its format again. Where a clock passes a minute
// (1:00 to 59.9 counting down, 59.9 to 1:00 counting up) the other format goes on and is taken at
// once.
TEST(ClockFormatTest, AValueInTheOtherFormatStandsOnlyWhereItGoesOn) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> readings;  // text and mode, in order
    std::vector<const char*> published;                          // after each reading
    const char* status;                                          // of the last reading
  } cases[] = {
      {"a dark colon read as a point", {{"0:22", "minutes"}, {"0.2", "tenths"}, {"0.2", "tenths"}, {"0:21", "minutes"}},
       {"0:22", "0:22", "0:22", "0:21"}, "raw"},
      {"held while in doubt", {{"11:59", "minutes"}, {"11.5", "tenths"}}, {"11:59", "11:59"}, kOtherFormatStatus},
      {"counting down past a minute", {{"1:01", "minutes"}, {"1:00", "minutes"}, {"59.9", "tenths"}, {"59.8", "tenths"}},
       {"1:01", "1:00", "59.9", "59.8"}, "raw"},
      {"counting up past a minute", {{"59.8", "tenths"}, {"59.9", "tenths"}, {"1:00", "minutes"}},
       {"59.8", "59.9", "1:00"}, "raw"},
      {"near zero a point is no minute's end", {{"0:01", "minutes"}, {"0.0", "tenths"}}, {"0:01", "0:01"},
       kOtherFormatStatus},
      {"a tenths clock read with a colon", {{"45.3", "tenths"}, {"45:31", "minutes"}}, {"45.3", "45.3"},
       kOtherFormatStatus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClock clock;
    for (size_t i = 0; i < c.readings.size(); ++i) {
      EXPECT_EQ(clock.Read(c.readings[i].first, c.readings[i].second), c.published[i]) << i;
    }
    EXPECT_EQ(clock.Status(), c.status);
  }
}

// A clock that really changed its format (a tenths clock at 0.0, then a new period's 20:00) shows
// the new format once the next reading reads it alike, without going blank in between; a reading
// without a value meanwhile changes nothing of that.
TEST(ClockFormatTest, ANewPeriodInTheOtherFormatIsTakenOnceReadAlike) {
  ScriptedClock clock;
  EXPECT_EQ(clock.Read("0.0", "tenths"), "0.0");
  EXPECT_EQ(clock.Read("", ""), "0.0");
  EXPECT_EQ(clock.Read("20:00", "minutes"), "0.0") << "not taken at once";
  EXPECT_EQ(clock.Status(), kOtherFormatStatus);
  EXPECT_EQ(clock.Read("20:00", "minutes"), "20:00") << "never blank between the two formats";
  EXPECT_EQ(clock.Status(), "raw");
}

// A clock whose colon goes fully dark, on a compressed green graphic with outlined digits leaning
// 10 degrees and a blank minutes' tens place: in the dark half the picture alone reads seconds and
// tenths where something in the colon's place passes for a point. Read with what the lit half
// showed, the time is read at its places, or held: no value of the other format reaches air.
TEST(ClockFormatTest, AColonGoingFullyDarkNeverPutsSecondsAndTenthsOnAir) {
  int dark_frames = 0;
  int dark_read = 0;
  for (const OnAirSequence& sequence : OnAirCorpus(true)) {
    if (!sequence.green_outlined || sequence.event != OnAirEvent::kColonDarkFirst) continue;
    SCOPED_TRACE(sequence.name + " at " + std::to_string(sequence.digit_height) + " px, noise " +
                 std::to_string(sequence.noise_sigma));
    double now = 10.0;
    AnalysisCore core("agent", [] { return std::string("t"); }, [&now] { return now; }, 0.0, 0.0);
    AnalysisSetup setup;
    setup.generation = 1;
    setup.zones = OnAirZones(sequence);
    const std::vector<OnAirFrame> frames = PlayOnAir(sequence);
    for (size_t i = 0; i < frames.size(); ++i) {
      now = 10.0 + frames[i].time;
      auto working = std::make_shared<WorkingFrame>();
      working->image = frames[i].picture;
      working->frame_number = static_cast<int32_t>(i + 1);
      working->source = SourceContext{"srt", "camera", "1"};
      const StateValue state = core.Analyze(working, setup, false).state;
      const StateValue* published = state.Find("clock");
      ASSERT_NE(published, nullptr);
      if (published->kind != StateKind::kString) continue;
      const std::string& truth = frames[i].truth.at("clock");
      const std::string& last_second = OnAirClockText(sequence.clock_start - static_cast<int>(frames[i].time) + 1);
      EXPECT_TRUE(published->text == truth || published->text == last_second)
          << frames[i].time << " s: " << published->text << " for " << truth;
      if (frames[i].colon_dark) {
        ++dark_frames;
        dark_read += published->text == truth ? 1 : 0;
      }
    }
  }
  // Most of the dark halves are read at once; the rest hold the last second.
  EXPECT_GT(dark_read, dark_frames * 3 / 4) << dark_read << " of " << dark_frames;
}

// Seconds always show two digits: a clock whose seconds place reads blank (light washing a digit
// out of a light panel: " 3:07" read " 3:0 ") gives no value, never a time of one seconds digit; a
// value stands again with both digits.
TEST(ClockFormatTest, AClockIsNeverReadWithOneSecondsDigit) {
  const struct {
    const char* shown;
    ClockFormat format;
    const char* expected;  // "" for no value
  } cases[] = {{" 3:0 ", ClockFormat::Auto, ""},          {"12:5 ", ClockFormat::Auto, ""},
               {"3:0 ", ClockFormat::MinutesSeconds, ""},
               {" 3:07", ClockFormat::Auto, "3:07"},      {"3:07", ClockFormat::MinutesSeconds, "3:07"},
               {"12:50", ClockFormat::TwoDigitMinutesSeconds, "12:50"}};
  for (const bool light : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(light ? "light panel '" : "dark board '") + c.shown + "'");
      BoardField field = SevenSegmentField(c.shown, 48);
      if (light) field.lit_colour = kDarkDigits;
      const std::optional<ZoneProcessing> processing = light ? std::optional<ZoneProcessing>(Inverted()) : std::nullopt;
      const ReaderResult r =
          ReadClock(RenderedFieldZone(field, light ? kLightBoard : kDarkBoard), "clock", processing, c.format);
      EXPECT_EQ(r.has_value ? r.text : std::string(), c.expected) << r.status;
      if (std::string(c.expected).empty()) {
        EXPECT_EQ(r.status, "missing_units");
      }
    }
  }
}

// The reader's half of the rule: a picture whose colon went fully dark, read alone as seconds and
// tenths, is read at the places its digits stood with the colon lit, and gives the time there.
TEST(ClockFormatTest, AReadingInTheOtherFormatIsReadAgainWhereTheDigitsStood) {
  for (const char* shown : {" 1:05", " 0:07"}) {
    SCOPED_TRACE(shown);
    auto zone = [&](bool colon_dark) {
      BoardField field = SevenSegmentField(shown, 32);
      field.slant = std::tan(10.0 * CV_PI / 180.0);
      field.lit_colour = cv::Scalar(90, 220, 70);
      field.outline = 0.015;
      field.diamond_separator = true;
      field.margin = 0.4;
      field.separator_dark = colon_dark;
      BoardPerturbation compressed;
      compressed.noise_sigma = 4.0;
      compressed.jpeg_quality = 85;
      compressed.seed = 7;
      return RenderedFieldZone(field, cv::Scalar(55, 55, 55), compressed);
    };
    const RememberingClockReading lit = ReadClockRemembering(zone(false), "clock", std::nullopt, ClockFormat::Auto, nullptr);
    ASSERT_TRUE(lit.layout.has_value()) << lit.result.status;
    const ReaderResult alone = ReadClock(zone(true), "clock", std::nullopt, ClockFormat::Auto);
    ASSERT_EQ(alone.mode, std::optional<std::string>("tenths")) << "the fixture reads the other format alone";
    const RememberingClockReading dark =
        ReadClockRemembering(zone(true), "clock", std::nullopt, ClockFormat::Auto, &*lit.layout);
    EXPECT_EQ(dark.result.text, std::string(shown).substr(1)) << dark.result.status;
    EXPECT_EQ(dark.result.mode, std::optional<std::string>("minutes"));
    EXPECT_FALSE(dark.layout.has_value());
  }
}

}  // namespace
}  // namespace tessvark
