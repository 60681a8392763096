/*
 * Checks the role readers against seven-segment zones rendered on a dark board. Zone renders one
 * field at a given digit height, and ClockWithoutSeparator builds a two-field board instead. Each
 * test hands a zone to a reader, or to the layout detection, and compares the ReaderResult's
 * status word, value, text, separator record and slot list with what the drawn text should give.
 * Empty pictures check the "no_frame" path. The slot helpers DigitTexts, ConcatTexts and
 * TrimLeadingSpace are checked on hand-built SlotReading lists that need no picture.
 */
#include "ocr/role_readers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "rendered_zone.h"

namespace tessvark {
namespace {

// The default height of 40 px is the digit height the readers see in most tests here.
cv::Mat Zone(const char* text, int height = 40) {
  return RenderedFieldZone(SevenSegmentField(text, height), kDarkBoard);
}

// A clock without any separator mark: "12" and "34" drawn a colon's width apart.
cv::Mat ClockWithoutSeparator() {
  BoardDescription board;
  board.width = 400;
  board.height = 120;
  board.background = kDarkBoard;
  BoardField minutes = SevenSegmentField("12", 40);
  minutes.x = 0.1;
  minutes.y = 40.0 / 120.0;
  BoardField seconds = minutes;
  seconds.text = "34";
  // Field positions are shares of the board, so the gap in pixels is divided by the 400 px width:
  // at height 40 it is 0.18 * 40 * 2 + 0.2 * 40 = 22.4 px past the minutes' text width.
  seconds.x = minutes.x + (FieldTextWidth(minutes) + 0.18 * 40 * 2 + 0.2 * 40) / 400.0;
  board.fields = {minutes, seconds};
  const RenderedBoard rendered = RenderScoreboard(board);
  const FieldTruth& a = rendered.fields[0];
  const FieldTruth& b = rendered.fields[1];
  // Both fields share y and height, so one crop from a's left edge to b's right edge covers both
  // digit pairs and the dark gap between them.
  return CropNormalizedRect(rendered.image, a.x, a.y, b.x + b.width - a.x, a.height);
}

// Builds a slot reading of kind "digit" directly, so DigitTexts can be tested without rendering or
// reading a picture.
SlotReading Reading(const char* status, std::optional<int32_t> digit = std::nullopt) {
  SlotReading r;
  r.kind = "digit";
  r.status = status;
  r.digit = digit;
  return r;
}

TEST(OcrRoleReaders, DigitTextsTurnBlanksIntoEmptyTextsAndUnknownsIntoNothing) {
  const std::vector<SlotReading> readings = {Reading("empty"), Reading("digit", 9), Reading("digit", 0),
                                             Reading("unknown")};
  const auto first = DigitTexts(readings, 0, 3);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (std::vector<std::string>{"", "9", "0"}));
  // The range 2 to 4 takes in the "unknown" reading at index 3, and one unknown slot makes the
  // whole range give nothing.
  EXPECT_FALSE(DigitTexts(readings, 2, 4).has_value());
  const std::vector<SlotReading> known(readings.begin(), readings.begin() + 3);
  // An end past the list is cut to its size: from 1 with three readings this leaves indices 1 and
  // 2, so two texts.
  EXPECT_EQ(DigitTexts(known, 1, 99)->size(), 2u);
  // A start past the end gives an empty list rather than no value.
  EXPECT_EQ(DigitTexts(readings, 3, 2)->size(), 0u);
  EXPECT_FALSE(DigitTexts({Reading("digit")}, 0, 1).has_value());  // a digit status without a digit
  EXPECT_EQ(ConcatTexts({"", "9", "0"}), "90");
  EXPECT_EQ(TrimLeadingSpace(" \t 9"), "9");
  EXPECT_EQ(NoFrameReading().status, "no_frame");
}

TEST(OcrRoleReaders, NumberReaderAcceptsABlankTensDigit) {
  const struct {
    const char* text;
    const char* role;
    const char* status;
    int number;
  } cases[] = {
      {" 7", "home_score", "ok", 7},          {"42", "guest_score", "ok", 42},
      {"07", "home_shots", "ok", 7},          {"7 ", "home_score", "missing_units", 0},
      {"  ", "to_go", "missing_units", 0},    {"42", "period", "layout", 0},
      {"42", "", "ok", 42},
  };
  // Number readers leave text empty and still return the zone image. "7 " gives "missing_units"
  // because its units place is blank, and role "period" gives "layout" for a two-digit zone.
  for (const auto& c : cases) {
    const ReaderResult r = ReadNumber(Zone(c.text), c.role, std::nullopt);
    EXPECT_EQ(r.status, c.status) << c.text << " " << c.role;
    // ok and has_value both follow the status: only "ok" counts as a reading.
    EXPECT_EQ(r.ok, r.status == std::string("ok")) << c.text;
    EXPECT_EQ(r.has_value, r.ok);
    EXPECT_EQ(r.number, c.number) << c.text;
    EXPECT_TRUE(r.text.empty());
    EXPECT_FALSE(r.image.empty());
  }
}

// A shot clock in its last ten seconds leaves its tens place blank, as most do: " 9" reads 9, given
// in the two-digit text a board showing 09 gives.
TEST(OcrRoleReaders, ShotClockReadsABlankTensPlaceAsTheScoresDo) {
  // The text is always two digits, so a blank tens place is written as 0. A blank units place
  // gives an empty text and the number 0.
  const struct {
    const char* shown;
    const char* status;
    int number;
    const char* text;
  } cases[] = {
      {"05", "ok", 5, "05"},   {" 7", "ok", 7, "07"},  {" 9", "ok", 9, "09"},
      {" 0", "ok", 0, "00"},   {"24", "ok", 24, "24"}, {"10", "ok", 10, "10"},
      {"7 ", "missing_units", 0, ""}, {"  ", "missing_units", 0, ""},
  };
  for (const auto& c : cases) {
    const ReaderResult r = ReadShotClock(Zone(c.shown), std::nullopt);
    EXPECT_EQ(r.status, c.status) << "'" << c.shown << "'";
    EXPECT_EQ(r.has_value, r.status == std::string("ok")) << "'" << c.shown << "'";
    EXPECT_EQ(r.number, c.number) << "'" << c.shown << "'";
    EXPECT_EQ(r.text, c.text) << "'" << c.shown << "'";
  }
  EXPECT_EQ(ReadShotClock(cv::Mat(), std::nullopt).status, "no_frame");
}

// A single-digit field; the blank case checks that its one slot is present but not scored.
TEST(OcrRoleReaders, PeriodAndCountReadOneDigit) {
  const ReaderResult period = ReadPeriod(Zone("3"), std::nullopt);
  EXPECT_EQ(period.status, "ok");
  EXPECT_EQ(period.number, 3);
  EXPECT_TRUE(period.numeric);
  const ReaderResult blank = ReadPeriod(Zone(" "), std::nullopt);
  EXPECT_EQ(blank.status, "empty");
  EXPECT_FALSE(blank.has_value);
  ASSERT_EQ(blank.slots.size(), 1u);
  EXPECT_FALSE(blank.slots[0].scored);

  EXPECT_EQ(ReadCount(Zone("4"), "down", std::nullopt).number, 4);
  EXPECT_EQ(ReadCount(Zone("2"), "guest_timeouts", std::nullopt).status, "ok");
  // The same empty picture gives "layout" for role "period" but "no_frame" for "down", so the role
  // is judged before the frame.
  EXPECT_EQ(ReadCount(cv::Mat(), "period", std::nullopt).status, "layout");
  EXPECT_EQ(ReadCount(cv::Mat(), "down", std::nullopt).status, "no_frame");
  EXPECT_EQ(ReadCount(Zone(" "), "home_timeouts", std::nullopt).status, "empty");
}

// With the format fixed as m:ss, the slots are cut without detection: four slots with the
// separator second, status "raw" and the text not numeric.
TEST(OcrRoleReaders, MinutesSecondsFormatReadsOneMinuteDigit) {
  BoardField field = SevenSegmentField("5:07", 40);
  const cv::Mat zone = RenderedFieldZone(field, kDarkBoard);
  const ReaderResult r = ReadClock(zone, "clock", std::nullopt, ClockFormat::MinutesSeconds);
  EXPECT_EQ(r.text, "5:07");
  EXPECT_EQ(r.status, "raw");
  EXPECT_TRUE(r.has_value);
  EXPECT_FALSE(r.numeric);
  EXPECT_EQ(r.separator, ":");
  EXPECT_EQ(r.mode, "minutes");
  EXPECT_FALSE(r.separator_x.has_value());  // no detection for "m:ss"
  ASSERT_EQ(r.slots.size(), 4u);
  EXPECT_EQ(r.slots[1].kind, "separator");
  EXPECT_EQ(r.slots[1].status, "separator");
  EXPECT_EQ(r.slots[1].separator_text, ":");
}

// In Auto the detected separator chooses the mode. A point gives tenths, and a fifth digit after
// it is dropped, so "59.38" reads "59.3".
TEST(OcrRoleReaders, AutoClockTakesSeparatorAndModeFromDetection) {
  const struct {
    const char* shown;
    const char* text;
    const char* separator;
    const char* mode;
  } cases[] = {
      {"12:34", "12:34", ":", "minutes"}, {" 9:05", "9:05", ":", "minutes"}, {"59.3 ", "59.3", ".", "tenths"},
      {"59.38", "59.3", ".", "tenths"},   {"12:5 ", "", ":", "minutes"},
  };
  for (const auto& c : cases) {
    const ReaderResult r = ReadClock(Zone(c.shown), "clock", std::nullopt, ClockFormat::Auto);
    EXPECT_EQ(r.text, c.text) << c.shown;
    // Seconds show two digits: one of them blank gives no time.
    EXPECT_EQ(r.status, *c.text != '\0' ? "raw" : "missing_units") << c.shown;
    EXPECT_EQ(r.separator, c.separator) << c.shown;
    EXPECT_EQ(r.mode, c.mode) << c.shown;
    EXPECT_TRUE(r.separator_x.has_value());
    // Every Auto reading here has five slots with the separator in the middle, whatever the mode.
    ASSERT_EQ(r.slots.size(), 5u);
    EXPECT_EQ(r.slots[2].status, "separator");
    EXPECT_EQ(r.slots[2].separator_text, c.separator);
  }
}

// No separator is detected, so separator and mode stay unset. The middle slot is "unknown" yet
// still carries ":", and the digits read as minutes and seconds.
TEST(OcrRoleReaders, AutoClockWithoutDetectionRecordsNoSeparator) {
  const ReaderResult r = ReadClock(ClockWithoutSeparator(), "", std::nullopt, ClockFormat::Auto);
  EXPECT_EQ(r.text, "12:34");
  EXPECT_EQ(r.status, "raw");
  EXPECT_FALSE(r.separator.has_value());
  EXPECT_FALSE(r.mode.has_value());
  ASSERT_EQ(r.slots.size(), 5u);
  EXPECT_EQ(r.slots[2].status, "unknown");
  EXPECT_EQ(r.slots[2].separator_text, ":");
}

// The fixed two-digit-minutes format replaces the detected point with a colon, while the detected
// position is still recorded.
TEST(OcrRoleReaders, FixedMinutesFormatOverridesADetectedPoint) {
  const ReaderResult r = ReadClock(Zone("59.3 "), "clock", std::nullopt, ClockFormat::TwoDigitMinutesSeconds);
  EXPECT_EQ(r.separator, ":");
  EXPECT_EQ(r.mode, "minutes");
  EXPECT_TRUE(r.separator_x.has_value());
  EXPECT_EQ(r.text, "");  // read as minutes, the blank fourth digit leaves one seconds digit
  EXPECT_EQ(r.status, "missing_units");
}

// A uniform grey of 10 lights no segment, which gives "unrecognized" rather than "no_frame"; only
// the empty Mat gives the latter.
TEST(OcrRoleReaders, ClockWithNothingLitIsUnrecognized) {
  const ReaderResult dark = ReadClock(cv::Mat(40, 140, CV_8UC3, cv::Scalar::all(10)), "clock", std::nullopt,
                                      ClockFormat::Auto);
  EXPECT_EQ(dark.status, "unrecognized");
  EXPECT_FALSE(dark.has_value);
  EXPECT_EQ(ReadClock(cv::Mat(), "clock", std::nullopt, ClockFormat::Auto).status, "no_frame");
}

TEST(OcrRoleReaders, ClockLayoutIsDetectedOnTheZoneAsItIsRead) {
  BoardField field = SevenSegmentField("59.3 ", 64);
  field.lit_colour = kDarkDigits;
  const cv::Mat light = RenderedFieldZone(field, kLightBoard);
  const ClockLayoutDetection seen = DetectZoneClockLayout(light, Inverted());
  ASSERT_TRUE(seen.detected);
  EXPECT_EQ(seen.separator, ".");
  // The point of "59.3 " lies near the zone's middle; the tolerance is 2 % of the zone's width.
  EXPECT_NEAR(seen.separator_x, light.cols / 2.0, light.cols * 0.02);
  // On the colour picture itself the board above and below the dark point makes a colon.
  EXPECT_EQ(DetectClockLayout(light).separator, ":");

  const cv::Mat dark = Zone("59.3 ", 64);
  // With no processing or with default processing, zone detection finds the same point and
  // position as detection on the raw picture.
  for (const std::optional<ZoneProcessing>& processing : {std::optional<ZoneProcessing>(), std::optional(ZoneProcessing{})}) {
    const ClockLayoutDetection d = DetectZoneClockLayout(dark, processing);
    EXPECT_EQ(d.separator, ".");
    EXPECT_EQ(d.separator_x, DetectClockLayout(dark).separator_x);
  }
}

TEST(OcrRoleReaders, InvertReadsDarkDigitsOnALightBoard) {
  BoardField field = SevenSegmentField("86", 40);
  field.lit_colour = cv::Scalar::all(25);
  const cv::Mat zone = RenderedFieldZone(field, cv::Scalar::all(225));
  ZoneProcessing processing;
  processing.invert = true;
  EXPECT_EQ(ReadNumber(zone, "home_score", processing).number, 86);
  // Without invert the light board itself is the ink: the ring of board around each dark digit
  // once read as a 0. It gives no value, and says that the board looks the other way round.
  const ReaderResult plain = ReadNumber(zone, "home_score", std::nullopt);
  // Without invert, the reader reports "inverted" and gives no value rather than reading the board
  // as ink.
  EXPECT_EQ(plain.status, "inverted");
  EXPECT_FALSE(plain.ok);
}

}  // namespace
}  // namespace tessvark
