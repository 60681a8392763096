// The causes of the wrong values and missing readings found on boards nobody here drew, each a
// table of rendered zones read with the processing the program estimates for a new zone. Every
// case must read right or give no value; where the right value is within reach the case asks
// for it.

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "board_kinds.h"
#include "ocr/role_readers.h"

namespace tessvark {
namespace {

double Degrees(double degrees) { return std::tan(degrees * CV_PI / 180.0); }

struct Look {
  FieldMargins margins{0.08, 0.08, 0.08, 0.08};  // shares of the zone
  std::optional<double> gap_before{};            // shares of a digit width
  std::optional<double> gap_after{};
  double slant = 0.0;
  double thickness = 0.13;
  double led_pitch = 0.0;
  double led_size = 1.0;
  double ghosts = -1.0;  // unlit segments at this share of the lit ones; below 0 none
  double blur = 0.0;     // share of the digit height
  cv::Scalar colour{30, 180, 255};
  bool light_board = false;
  int jpeg = 0;
  double noise = 0.0;  // the noise's standard deviation per channel
  uint32_t seed = 1;   // of the noise
};

struct Case {
  const char* shown;
  const char* role;  // "clock", "period" or a number role
  int height;
  Look look;
  const char* expected;  // the clock text or the number
  bool exact;            // the right value is required; otherwise no value is accepted too
};

cv::Mat Zone(const Case& c) {
  BoardField field = SevenSegmentField(c.shown, c.height);
  field.gap_before_separator = c.look.gap_before;
  field.gap_after_separator = c.look.gap_after;
  field.slant = c.look.slant;
  field.thickness = c.look.thickness;
  field.led_pitch = c.look.led_pitch;
  field.led_size = c.look.led_size;
  field.lit_colour = c.look.colour;
  cv::Scalar background = kDarkBoard;
  if (c.look.light_board) {
    background = kLightBoard;
    field.lit_colour = kDarkDigits;
  }
  if (c.look.ghosts >= 0.0) {
    field.ghosts = true;
    field.ghost_colour = background + (field.lit_colour - background) * c.look.ghosts;
  }
  const FieldMargins& m = c.look.margins;
  field.side_margins = MarginsAsZoneShares(field, m.left, m.top, m.right, m.bottom);
  BoardPerturbation p;
  p.blur_sigma = c.look.blur * c.height;
  p.jpeg_quality = c.look.jpeg;
  p.noise_sigma = c.look.noise;
  p.seed = c.look.seed;
  return RenderedFieldZone(field, background, p);
}

std::optional<std::string> Read(const cv::Mat& zone, const std::string& role,
                                const std::optional<ZoneProcessing>& processing) {
  if (role == "clock") {
    const ReaderResult r = ReadClock(zone, role, processing, ClockFormat::Auto);
    return r.ok ? std::optional<std::string>(r.text) : std::nullopt;
  }
  const ReaderResult r = role == "period" ? ReadPeriod(zone, processing) : ReadNumber(zone, role, processing);
  return r.ok ? std::optional<std::string>(std::to_string(r.number)) : std::nullopt;
}

void ExpectRightOrNone(const Case& c) {
  const cv::Mat zone = Zone(c);
  const std::optional<std::string> read = Read(zone, c.role, EstimateZoneProcessing(zone));
  const std::string label = std::string("'") + c.shown + "' at " + std::to_string(c.height) + " px";
  if (c.exact) {
    EXPECT_EQ(read, std::optional<std::string>(c.expected)) << label;
  } else if (read) {
    EXPECT_EQ(*read, c.expected) << label;
  }
}

// Slots cut at fixed fractions of the zone fell across the digits of a loosely or unevenly drawn
// zone, or of a colon set apart unevenly, and put the colon's marks into a digit slot: 14:21 read
// 4:21, 02:06 read 18:06, 20:13 read 10:13.
TEST(OcrOperatorBoards, SlotsStandOnTheInkNotOnFractionsOfTheZone) {
  const Look loose_left{.margins = {0.25, 0.1, 0.02, 0.1}};
  const Look loose_right{.margins = {0.02, 0.2, 0.25, 0.05}};
  const Look colon_left{.gap_before = 0.1, .gap_after = 0.7};
  const Look colon_right{.gap_before = 0.7, .gap_after = 0.1};
  const Case cases[] = {
      {"14:21", "clock", 64, loose_left, "14:21", true},   {"02:06", "clock", 64, loose_right, "02:06", true},
      {"20:13", "clock", 40, loose_left, "20:13", true},   {"14:21", "clock", 64, colon_left, "14:21", true},
      {"02:06", "clock", 40, colon_right, "02:06", true},  {" 9:05", "clock", 96, colon_left, "9:05", true},
      {"59.3 ", "clock", 64, colon_right, "59.3", true},   {"75", "home_score", 64, loose_right, "75", true},
      {" 7", "home_score", 64, loose_left, "7", true},     {"18", "guest_score", 40, loose_left, "18", true},
  };
  for (const Case& c : cases) ExpectRightOrNone(c);
}

// Characters leaning up to 12 degrees crossed the fixed cuts and set the colon's marks apart:
// 26:33 read 25:33, 7:17 read 7.1.
TEST(OcrOperatorBoards, SlantedCharactersAreReadUpright) {
  const Look twelve{.slant = Degrees(12)};
  const Look eight{.gap_before = 0.2, .gap_after = 0.5, .slant = Degrees(8)};
  const Case cases[] = {
      {"26:33", "clock", 64, twelve, "26:33", true}, {" 7:17", "clock", 64, twelve, "7:17", true},
      {"26:33", "clock", 40, eight, "26:33", true},  {" 7:17", "clock", 96, eight, "7:17", true},
      {"48.5 ", "clock", 64, twelve, "48.5", true},  {"18", "home_score", 64, twelve, "18", true},
      {"7", "period", 64, twelve, "7", true},        {"26:33", "clock", 24, twelve, "26:33", false},
  };
  for (const Case& c : cases) ExpectRightOrNone(c);
}

// Detection looks for the separator in a narrow strip; where a lean or an uneven gap sets the
// colon's marks apart it saw only the lower one and took it for a point: 0:51 read 0.5, 10:08
// read 10.8, 1:40 read 1.4. A colon has two marks about the middle, a point one at the bottom.
TEST(OcrOperatorBoards, AColonIsNotTakenForAPoint) {
  const Look leaning{.gap_before = 0.7, .gap_after = 0.3, .slant = Degrees(12)};
  const Look apart{.gap_before = 0.7, .gap_after = 0.1, .slant = Degrees(8)};
  const Look close{.gap_before = 0.1, .gap_after = 0.1};
  const Case cases[] = {
      {" 0:51", "clock", 64, leaning, "0:51", true}, {"10:08", "clock", 64, leaning, "10:08", true},
      {" 1:40", "clock", 64, leaning, "1:40", true}, {" 0:51", "clock", 40, apart, "0:51", true},
      {"10:08", "clock", 40, apart, "10:08", false}, {" 1:40", "clock", 24, apart, "1:40", false},
      {"10:08", "clock", 40, close, "10:08", true},  {"59.3 ", "clock", 64, leaning, "59.3", true},
      {"10.1 ", "clock", 40, close, "10.1", true},
  };
  for (const Case& c : cases) ExpectRightOrNone(c);
  // The reading says what it saw.
  const cv::Mat zone = Zone(cases[0]);
  const ReaderResult r = ReadClock(zone, "clock", EstimateZoneProcessing(zone), ClockFormat::Auto);
  EXPECT_EQ(r.separator, ":");
  EXPECT_EQ(r.mode, "minutes");
}

// Bars a fifth of the digit high reach into the side segments' windows with their tips: a 3 read
// 8 or 9 (23 read 28, 2:34 read 2:84), and a fat 1 fills the bars' windows.
TEST(OcrOperatorBoards, ThickBarsLightNoSideSegment) {
  const Look thick{.thickness = 0.2};
  const Look thickest{.thickness = 0.22};
  const Case cases[] = {
      {"23", "home_score", 64, thick, "23", true},     {" 2:34", "clock", 64, thick, "2:34", true},
      {"3", "period", 64, thickest, "3", true},        {"39", "home_score", 40, thickest, "39", true},
      {" 7", "home_score", 64, thickest, "7", true},   {"17", "home_score", 96, thickest, "17", true},
      {" 1", "home_score", 40, thickest, "1", true},   {"47:13", "clock", 40, thick, "47:13", true},
      {"33", "home_score", 32, thickest, "33", false},
  };
  for (const Case& c : cases) ExpectRightOrNone(c);
}

// Unlit segments glowing at half the lit ones' brightness pass the estimated threshold: the
// boards showing 21 and 18 read 88, 3 read 88 and 5 read 8. The ink they leave is far below the
// zone's lit segments: no digit.
TEST(OcrOperatorBoards, GhostsHalfAsBrightAsLitGiveNoDigit) {
  const Look green_half{.ghosts = 0.5, .colour = {90, 230, 60}};
  const Look amber_half{.ghosts = 0.5, .blur = 0.04};
  const Case cases[] = {
      {"21", "home_score", 64, green_half, "21", false}, {"18", "guest_score", 96, green_half, "18", false},
      {" 3", "home_score", 40, green_half, "3", false},  {"5", "period", 64, green_half, "5", false},
      {"30", "home_score", 40, amber_half, "30", false}, {"12:34", "clock", 64, green_half, "12:34", false},
  };
  for (const Case& c : cases) ExpectRightOrNone(c);
}

// Noise of a standard deviation of 60 to 80 passes the threshold in specks all over the zone,
// which were taken for LEDs lighting every segment, or for the digits' rows: 5 read 9 or 8, 13
// read 14, 18 read 84 and a blank tens digit 8. Read smoothed, the digits show.
TEST(OcrOperatorBoards, HeavyNoiseIsReadSmoothed) {
  auto noisy = [](double sigma, uint32_t seed) { return Look{.noise = sigma, .seed = seed}; };
  const Case cases[] = {
      {"5", "period", 48, noisy(80, 1), "5", true},          {"5", "period", 96, noisy(80, 3), "5", true},
      {"13", "home_score", 96, noisy(60, 2), "13", true},    {"18", "home_score", 96, noisy(80, 4), "18", true},
      {" 4", "guest_score", 96, noisy(80, 2), "4", true},    {"12:34", "clock", 96, noisy(80, 1), "12:34", true},
  };
  for (const Case& c : cases) ExpectRightOrNone(c);
}

// Segments of round LEDs break into dots at the threshold; with few, small LEDs the bars no
// longer sample as bars and digits read 1 (44 read 11).
TEST(OcrOperatorBoards, LedDigitsAreReadWhole) {
  const Look sparse{.thickness = 0.1, .led_pitch = 0.22, .led_size = 0.6};
  const Look dense{.thickness = 0.12, .led_pitch = 0.12};
  const Case cases[] = {
      {"44", "home_score", 96, sparse, "44", true},    {"14", "home_score", 120, sparse, "14", true},
      {"10.1 ", "clock", 120, sparse, "10.1", true},   {" 7:40", "clock", 96, sparse, "7:40", true},
      {"7", "period", 96, sparse, "7", true},          {"88", "home_score", 64, dense, "88", true},
      {"10:47", "clock", 64, dense, "10:47", true},    {"44", "home_score", 40, sparse, "44", false},
  };
  for (const Case& c : cases) ExpectRightOrNone(c);
}

// Unlit segments drawn at up to a third of the lit ones' brightness, blurred into their lit
// neighbours, passed the threshold: 48.5 read 68.5, 39.8 read 18.8.
TEST(OcrOperatorBoards, GhostsLitByBlurStayUnlit) {
  const Look ghosts{.ghosts = 0.35, .blur = 0.05};
  const Look faint{.ghosts = 0.2, .blur = 0.03, .jpeg = 70};
  const Case cases[] = {
      {"48.5 ", "clock", 64, ghosts, "48.5", true}, {"39.8 ", "clock", 64, ghosts, "39.8", true},
      {" 1", "home_score", 64, ghosts, "1", true},  {"11:11", "clock", 40, ghosts, "11:11", true},
      {"48.5 ", "clock", 40, faint, "48.5", true},  {"7", "period", 64, ghosts, "7", true},
      {" 1", "home_score", 40, ghosts, "1", false},
  };
  for (const Case& c : cases) ExpectRightOrNone(c);
}

// At 16 to 24 pixels a stroke is a pixel or two wide and one more or less changes the digit:
// 19:18 read 10:18.
TEST(OcrOperatorBoards, SmallDigitsGiveTheirDigitOrNone) {
  const Look plain{};
  const Look soft{.blur = 0.04, .jpeg = 80};
  const Case cases[] = {
      {"19:18", "clock", 24, plain, "19:18", true},   {"19:18", "clock", 20, plain, "19:18", false},
      {"19:18", "clock", 16, plain, "19:18", false},  {"19:18", "clock", 24, soft, "19:18", false},
      {"86", "home_score", 20, plain, "86", true},    {"47.9 ", "clock", 16, soft, "47.9", false},
  };
  for (const Case& c : cases) ExpectRightOrNone(c);
}

// The estimate for a new zone: red digits (grey 80 to 125) are below the default threshold, so a
// zone without processing reads nothing until the estimate gives it a threshold; a light board's
// zone filled by an 8 is more dark digit than board, and the estimate set no invert (the board
// then read 0).
TEST(OcrOperatorBoards, TheEstimateReadsRedDigitsAndLightBoards) {
  for (const cv::Scalar& red : {cv::Scalar(20, 0, 255), cv::Scalar(60, 70, 255)}) {
    const Case c{"47", "home_score", 64, Look{.colour = red}, "47", true};
    const cv::Mat zone = Zone(c);
    EXPECT_EQ(Read(zone, c.role, std::nullopt), std::nullopt) << "red reads nothing at the default threshold";
    ExpectRightOrNone(c);
  }
  const Look tight_light{.margins = {0.02, 0.02, 0.02, 0.02}, .light_board = true};
  const Case cases[] = {
      {"8", "period", 64, tight_light, "8", true},
      {"86", "home_score", 64, tight_light, "86", true},
      {"88:08", "clock", 40, tight_light, "88:08", true},  // 88:88 shows no time: its seconds pass 59
  };
  for (const Case& c : cases) {
    ExpectRightOrNone(c);
    const std::optional<ZoneProcessing> estimated = EstimateZoneProcessing(Zone(c));
    ASSERT_TRUE(estimated.has_value()) << c.shown;
    EXPECT_TRUE(estimated->invert) << c.shown;
  }
}

// The operator's board (amber digits 80 by 140 px with faintly visible unlit segments, a blank
// tens digit, the colon 17 px from the minutes and 39 px from the seconds, over SRT) gave no
// clock reading for about two readings in five: the fixed slots cut across the seconds.
TEST(OcrOperatorBoards, TheOperatorsClockIsReadEverySecond) {
  int read = 0;
  for (int seconds = 9 * 60 + 59; seconds >= 0; seconds -= 7) {
    const std::string text = " " + std::to_string(seconds / 60) + ":" + std::to_string(seconds % 60 / 10) +
                             std::to_string(seconds % 10);
    BoardField field = OperatorBoardField(text);
    field.side_margins = MarginsAsZoneShares(field, 0.06, 0.1, 0.12, 0.1);
    BoardPerturbation p;
    p.blur_sigma = 0.7;
    p.jpeg_quality = 80;
    const cv::Mat zone = RenderedFieldZone(field, cv::Scalar(20, 18, 18), p);
    const ReaderResult r = ReadClock(zone, "clock", EstimateZoneProcessing(zone), ClockFormat::Auto);
    EXPECT_EQ(r.text, text.substr(1)) << text;
    read += r.ok ? 1 : 0;
  }
  EXPECT_EQ(read, 86);
}

}  // namespace
}  // namespace tessvark
