// A cover over a neighbouring field (a hand on a light panel, glare or a graphic on an LED board)
// that reaches into a zone through its edge: beside the digits, in the zone's margin, it is left
// out and the digits are read as they are; over a place where a digit may stand, the reading is in
// doubt, never another value. Zones cut tight round their digits read as before.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include <opencv2/imgproc.hpp>

#include "ocr/role_readers.h"
#include "rendered_zone.h"

namespace tessvark {
namespace {

enum class Reader { kNumber, kClock };

// Where the box lies on the zone: from its left or right edge to `to` (a column), over rows
// top..bottom (bottom exclusive); the zone's size is known only once it is drawn.
struct Box {
  bool from_left = false;
  // The box's inner side, from the zone's digits and margin: the column it ends at (from the left)
  // or starts at (from the right).
  std::function<int(const cv::Mat& zone, int margin, const BoardField& field)> to;
  bool to_foot = true;  // from the zone's top edge down to the digits' foot, else the zone's whole height
};

struct Case {
  const char* name;
  const char* shown;  // what the board draws
  Reader reader;
  bool light_board;
  Box box;
  std::optional<std::string> expected;  // none: the reading is in doubt
  double slant = 0.0;
};

constexpr int kHeight = 48;
constexpr int kGap = 3;  // pixels the box leaves of what it stands beside

// The zone of the field as an operator draws it (a margin of a fifth of the digits' height round
// them), with the box of the digits' colour drawn over it; and its processing.
cv::Mat CoveredZone(const Case& c, ZoneProcessing& processing) {
  BoardField field = SevenSegmentField(c.shown, kHeight);
  field.slant = c.slant;
  if (c.light_board) field.lit_colour = kDarkDigits;
  cv::Mat zone = RenderedFieldZone(field, c.light_board ? kLightBoard : kDarkBoard);
  const int margin = static_cast<int>(field.margin * kHeight);
  const int to = c.box.to(zone, margin, field);
  const int bottom = c.box.to_foot ? zone.rows - margin : zone.rows;
  const cv::Rect box = c.box.from_left ? cv::Rect(0, 0, to, bottom) : cv::Rect(to, 0, zone.cols - to, bottom);
  cv::rectangle(zone, box, field.lit_colour, cv::FILLED);
  processing = c.light_board ? Inverted() : ZoneProcessing{};
  return zone;
}

// Columns of the field's characters, from the zone's left edge.
int PlaceLeft(int margin, const BoardField& field, int place) {
  return margin + static_cast<int>(place * (field.digit_width + field.cell_gap) * field.digit_height);
}
int OnesInk(int margin, const BoardField& field) {
  return PlaceLeft(margin, field, 0) + static_cast<int>((field.digit_width - field.thickness) * field.digit_height);
}

// Beside the last digit, in the zone's right margin.
const Box kAfterDigits{false,
                       [](const cv::Mat& zone, int margin, const BoardField&) { return zone.cols - margin + kGap; }};
// Before the first place, in the zone's left margin.
const Box kBeforeFirstPlace{true, [](const cv::Mat&, int margin, const BoardField&) { return margin - kGap; }};
// Over the first place up to 3 pixels of the second's digit: the measured hand.
const Box kBeforeDigit{true, [](const cv::Mat&, int margin, const BoardField& field) {
                         return PlaceLeft(margin, field, 1) - kGap;
                       }};
// Over the first place, up to the middle of the gap before the second: its digit (or its blank)
// lies under the box.
const Box kOverFirstPlace{true, [](const cv::Mat&, int margin, const BoardField& field) {
                            return PlaceLeft(margin, field, 1) - static_cast<int>(field.cell_gap * field.digit_height / 2);
                          }};
// Over the first place of a clock up to its 1's stroke, the zone's whole height.
const Box kBesideFirstOne{
    true, [](const cv::Mat&, int margin, const BoardField& field) { return OnesInk(margin, field) - kGap; }, false};

std::optional<std::string> Read(const Case& c, std::string& status) {
  ZoneProcessing processing;
  const cv::Mat zone = CoveredZone(c, processing);
  const ReaderResult r = c.reader == Reader::kClock ? ReadClock(zone, "clock", processing, ClockFormat::Auto)
                                                    : ReadNumber(zone, "home_score", processing);
  status = r.status;
  if (!r.ok) return std::nullopt;
  return c.reader == Reader::kClock ? r.text : std::to_string(r.number);
}

// The faults measured on air: a dark box over the clock reaching to a few pixels of each score's
// digits read home 6 as 8 and 5 as 9 and took the guest off air; a box over the home score reaching
// beside the clock's first digit took the clock off air.
TEST(OcrEdgeInk, ACoverBesideTheDigitsIsLeftOutAndTheDigitsReadAsTheyAre) {
  const Case cases[] = {
      {"a 5 beside a box on a light panel", " 5", Reader::kNumber, true, kAfterDigits, "5"},
      {"a 6 beside a box on a light panel", " 6", Reader::kNumber, true, kAfterDigits, "6"},
      {"a 5 beside a box on an LED board", " 5", Reader::kNumber, false, kAfterDigits, "5"},
      {"a 6 beside a box on an LED board", " 6", Reader::kNumber, false, kAfterDigits, "6"},
      {"17 beside a box", "17", Reader::kNumber, true, kAfterDigits, "17"},
      {"a leaning 5 beside a box", " 5", Reader::kNumber, true, kAfterDigits, "5", 0.15},
      {"a 3 after a box in the margin", " 3", Reader::kNumber, true, kBeforeFirstPlace, "3"},
      {"a 3 after a box in the margin of an LED board", " 3", Reader::kNumber, false, kBeforeFirstPlace, "3"},
      {"a clock beside a box before its 1", "10:02", Reader::kClock, true, kBesideFirstOne, "10:02"},
      {"a clock with a blank first place beside the same box", " 9:59", Reader::kClock, true, kBesideFirstOne, "9:59"},
      {"the same on an LED board", " 9:59", Reader::kClock, false, kBesideFirstOne, "9:59"},
      {"a clock beside a box after its seconds", "10:02", Reader::kClock, false, kAfterDigits, "10:02"},
  };
  for (const Case& c : cases) {
    std::string status;
    EXPECT_EQ(Read(c, status), c.expected) << c.name << " (" << status << ")";
    EXPECT_TRUE(status == "ok" || status == "raw") << c.name << ": " << status;
  }
}

// A box over a place where a digit may stand hides what the place shows: " 3" may be 13 under it,
// and 13 with its 1 under the box shows the same. The value read without the hidden place carries
// the word that solid ink covers the zone, for the analysis to weigh against what the zone showed.
TEST(OcrEdgeInk, ACoverOverADigitPlaceSaysSoWithTheValueReadWithoutIt) {
  const Case cases[] = {
      {"a blank tens place under a box", " 3", Reader::kNumber, true, kOverFirstPlace, "3"},
      {"a blank tens place under a box on an LED board", " 3", Reader::kNumber, false, kOverFirstPlace, "3"},
      {"a 1 under a box", "13", Reader::kNumber, true, kOverFirstPlace, "3"},
      {"a clock's 1 under a box", "10:02", Reader::kClock, true, kOverFirstPlace, "0:02"},
      {"a clock's blank place under a box", " 9:59", Reader::kClock, false, kOverFirstPlace, "9:59"},
      {"the measured hand: to the digit beside a blank place", " 5", Reader::kNumber, true, kBeforeDigit, "5"},
  };
  for (const Case& c : cases) {
    std::string status;
    EXPECT_EQ(Read(c, status), c.expected) << c.name;
    EXPECT_EQ(status, "all_ink") << c.name;
  }
}

// Digits that reach the zone's edge where it is cut tight are the zone's own: a 1 at the left edge,
// a tenths point at the bottom one.
TEST(OcrEdgeInk, DigitsAtTheEdgeOfATightZoneAreRead) {
  const struct {
    const char* name;
    const char* shown;
    Reader reader;
    FieldMargins margins;
    const char* expected;
  } cases[] = {
      {"a 1 at the left edge", "17", Reader::kNumber, {0.0, 0.2, 0.2, 0.2}, "17"},
      {"a 1 at the right edge", "71", Reader::kNumber, {0.2, 0.2, 0.0, 0.2}, "71"},
      {"a point at the bottom edge", "15.9 ", Reader::kClock, {0.2, 0.2, 0.2, 0.0}, "15.9"},
      {"a clock's 1 at the top edge", "12:31", Reader::kClock, {0.2, 0.0, 0.0, 0.2}, "12:31"},
  };
  for (const auto& c : cases) {
    BoardField field = SevenSegmentField(c.shown, kHeight);
    field.side_margins = c.margins;
    const cv::Mat zone = RenderedFieldZone(field, kDarkBoard);
    const ReaderResult r = c.reader == Reader::kClock ? ReadClock(zone, "clock", std::nullopt, ClockFormat::Auto)
                                                      : ReadNumber(zone, "home_score", std::nullopt);
    EXPECT_EQ(c.reader == Reader::kClock ? r.text : std::to_string(r.number), c.expected) << c.name << ": " << r.status;
  }
}

// Glare over the next field that reaches over a place of an LED board fades into the board round
// it, where a hand's edge stands sharp: the place is in doubt as under a hand (light fading out of
// it may be a digit's), and the reading's word names the light. A 1 clear of it is read.
TEST(OcrEdgeInk, GlareOverAPlaceIsNamedAsLight) {
  const struct {
    const char* name;
    const char* shown;
    bool value;
    const char* status;
  } cases[] = {
      {"a blank tens place under glare", " 3", false, "light_over"},
      {"a 1 beside glare", "13", true, "ok"},
  };
  for (const auto& c : cases) {
    const BoardField field = SevenSegmentField(c.shown, kHeight);
    cv::Mat zone = RenderedFieldZone(field, kDarkBoard);
    // Light from beyond the zone's left edge, fading out before the units' digit.
    cv::Mat glare(zone.size(), CV_32FC3);
    const double spread = 0.3 * kHeight;
    for (int x = 0; x < zone.cols; ++x) {
      glare.col(x).setTo(cv::Scalar::all(230.0 * std::exp(-x * x / (2 * spread * spread))));
    }
    cv::Mat lit;
    zone.convertTo(lit, CV_32FC3);
    lit += glare;
    lit.convertTo(zone, CV_8UC3);
    const ReaderResult r = ReadNumber(zone, "home_score", std::nullopt);
    EXPECT_EQ(r.ok, c.value) << c.name << " read " << r.number;
    if (c.value) {
      EXPECT_EQ(std::to_string(r.number), c.shown) << c.name;
    }
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

}  // namespace
}  // namespace tessvark
