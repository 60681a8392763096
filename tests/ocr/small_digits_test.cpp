// Digits a few tens of pixels high have strokes of two or three pixels: one that softening or
// motion takes just below the threshold turns an 8 into a 6, a 4 into a 1, a 10 into a 0. Such a
// digit is judged at its size: where a segment it leaves unlit holds light most of the way to the
// threshold and lit would make another digit, the place is in doubt ("too_small"), never read as
// the digit with fewer segments; faint glow of unlit segments leaves it read.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ocr/role_readers.h"
#include "rendered_zone.h"

namespace tessvark {
namespace {

enum class Reader { kPeriod, kNumber, kClock };

struct Case {
  const char* shown;   // what the board lights
  Reader reader;
  int digit_height;
  double unlit;        // the grey of the segments it leaves unlit (board 18, lit 230, threshold 150)
  std::optional<std::string> expected;  // none: in doubt
};

ReaderResult ReadCase(const Case& c) {
  BoardField field = SevenSegmentField(c.shown, c.digit_height);
  field.lit_colour = cv::Scalar::all(230);
  field.ghosts = true;
  field.ghost_colour = cv::Scalar::all(c.unlit);
  const cv::Mat zone = RenderedFieldZone(field, kDarkBoard);
  switch (c.reader) {
    case Reader::kPeriod: return ReadPeriod(zone, std::nullopt);
    case Reader::kNumber: return ReadNumber(zone, "home_score", std::nullopt);
    case Reader::kClock: return ReadClock(zone, "clock", std::nullopt, ClockFormat::Auto);
  }
  return {};
}

std::optional<std::string> ValueOf(const ReaderResult& r, Reader reader) {
  if (!r.has_value) return std::nullopt;
  return reader == Reader::kClock ? r.text : std::to_string(r.number);
}

TEST(OcrSmallDigits, AStrokeJustBelowTheThresholdLeavesASmallDigitInDoubt) {
  // 115 is 73 % of the way from the board to the threshold: a stroke softening took just below it.
  const Case cases[] = {
      {"6", Reader::kPeriod, 22, 115, std::nullopt},      // an 8 that lost its upper right bar
      {"0", Reader::kPeriod, 22, 115, std::nullopt},      // an 8 that lost its middle bar
      {"1", Reader::kPeriod, 20, 115, std::nullopt},      // a 4 (or a 7) that lost its strokes
      {"5", Reader::kPeriod, 26, 115, std::nullopt},      // a 9
      {"3", Reader::kPeriod, 18, 115, std::nullopt},      // a 9
      {" 4", Reader::kNumber, 24, 115, std::nullopt},     // 14 whose 1 faded: never 4
      {" 0:44", Reader::kClock, 24, 115, std::nullopt},  // 10:44 whose 1 faded: never 0:44
  };
  for (const Case& c : cases) {
    const ReaderResult r = ReadCase(c);
    EXPECT_EQ(ValueOf(r, c.reader), c.expected) << "'" << c.shown << "' at " << c.digit_height << " px";
    EXPECT_EQ(r.status, "too_small") << "'" << c.shown << "'";
  }
}

TEST(OcrSmallDigits, FaintlyGlowingUnlitSegmentsLeaveASmallDigitRead) {
  // 40 is a seventh of the way to the threshold: the glow of unlit LEDs, no stroke.
  const Case cases[] = {
      {"6", Reader::kPeriod, 22, 40, "6"},          {"0", Reader::kPeriod, 18, 40, "0"},
      {"5", Reader::kPeriod, 26, 40, "5"},
      {" 4", Reader::kNumber, 24, 40, "4"},         {"37", Reader::kNumber, 16, 40, "37"},
      {" 0:44", Reader::kClock, 24, 40, "0:44"},    {"12:09", Reader::kClock, 30, 40, "12:09"},
  };
  for (const Case& c : cases) {
    const ReaderResult r = ReadCase(c);
    EXPECT_EQ(ValueOf(r, c.reader), c.expected) << "'" << c.shown << "' at " << c.digit_height << " px: " << r.status;
  }
}

}  // namespace
}  // namespace tessvark
