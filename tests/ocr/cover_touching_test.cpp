// A hand, an arm or a graphic that reaches a field's digits adds ink to them or takes ink from
// them: a hand at a 5's right side makes it a 9, an arm over the left half of a 2 leaves a 1.
// Such a digit is in doubt ("covered"); a cover that stops short of the digits' cells leaves them
// read.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <opencv2/imgproc.hpp>

#include "ocr/role_readers.h"
#include "rendered_zone.h"
#include "stored_zone.h"

namespace tessvark {
namespace {

constexpr int kHeight = 60;
const cv::Scalar kSkin{120, 160, 220};    // ink for a dark board's threshold
const cv::Scalar kSleeve{90, 100, 110};   // neither ink nor board

enum class Look { kHandFromRight, kArmOverLeftHalf, kHandShortOfTheDigit, kSleeveInTheMargin };

struct Case {
  const char* shown;
  Look look;
  bool light_board;
  std::optional<int> expected;  // none: in doubt
};

// The zone of the field (a margin of a fifth of its height) with the cover drawn over it. The
// field's digit starts at the zone's margin.
ReaderResult ReadCovered(const Case& c) {
  BoardField field = SevenSegmentField(c.shown, kHeight);
  if (c.light_board) field.lit_colour = kDarkDigits;
  cv::Mat zone = RenderedFieldZone(field, c.light_board ? kLightBoard : kDarkBoard);
  const int margin = static_cast<int>(field.margin * kHeight);
  const int digit_right = margin + static_cast<int>(field.digit_width * kHeight);
  const int middle = margin + static_cast<int>(0.3 * kHeight);
  const cv::Scalar hand = c.light_board ? kDarkDigits : kSkin;
  switch (c.look) {
    case Look::kHandFromRight:
      // A hand from beyond the zone's right edge, its edge eight pixels over the digit's upper right.
      cv::rectangle(zone, cv::Rect(digit_right - 8, middle - 14, zone.cols, 28), hand, cv::FILLED);
      break;
    case Look::kHandShortOfTheDigit:
      cv::rectangle(zone, cv::Rect(digit_right + 6, middle - 14, zone.cols, 28), hand, cv::FILLED);
      break;
    case Look::kArmOverLeftHalf:
      cv::rectangle(zone, cv::Rect(0, 0, margin + static_cast<int>(0.3 * kHeight), zone.rows), kSleeve, cv::FILLED);
      break;
    case Look::kSleeveInTheMargin:
      cv::rectangle(zone, cv::Rect(0, 0, margin - 5, zone.rows), kSleeve, cv::FILLED);
      break;
  }
  const std::optional<ZoneProcessing> processing =
      c.light_board ? std::optional<ZoneProcessing>(Inverted()) : std::nullopt;
  return std::string(c.shown).size() == 1 ? ReadPeriod(zone, processing) : ReadNumber(zone, "home_score", processing);
}

TEST(OcrCoverTouching, ACoverThatReachesADigitLeavesItInDoubt) {
  const Case cases[] = {
      {"5", Look::kHandFromRight, false, std::nullopt},   // read 9 with the hand's ink
      {"5", Look::kHandFromRight, true, std::nullopt},
      {"35", Look::kHandFromRight, false, std::nullopt},
      {"35", Look::kHandFromRight, true, std::nullopt},
      {"2", Look::kArmOverLeftHalf, false, std::nullopt},   // read 1 with its left half hidden
      {"8", Look::kArmOverLeftHalf, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const ReaderResult r = ReadCovered(c);
    EXPECT_FALSE(r.has_value) << "'" << c.shown << "' read " << r.number;
  }
}

TEST(OcrCoverTouching, ACoverClearOfTheDigitsLeavesThemRead) {
  const Case cases[] = {
      {"5", Look::kHandShortOfTheDigit, false, 5},
      {"5", Look::kHandShortOfTheDigit, true, 5},
      {"2", Look::kSleeveInTheMargin, false, 2},
      {"47", Look::kSleeveInTheMargin, false, 47},
  };
  for (const Case& c : cases) {
    const ReaderResult r = ReadCovered(c);
    ASSERT_TRUE(r.has_value) << "'" << c.shown << "': " << r.status;
    EXPECT_EQ(r.number, c.expected) << "'" << c.shown << "'";
  }
}

// A slanted board's zone is read sheared upright, its sides then slanting through the picture: a
// cover that comes in over a side reaches the zone's edge there, not the picture's, and the
// columns beyond the sides are no board a cover stands off. Stored zones of the polygon corpus's
// slanted boards, read with the processing estimated for them: each read a wrong value, or gave
// none, before.
TEST(OcrCoverTouching, ASlantedZonesSidesAreItsEdge) {
  const struct {
    const char* file;
    int threshold;
    bool invert;
    bool value;
    const char* expected;  // the value, or the status word where no value is right
  } cases[] = {
      {"hand_slanted_5.png", 109, true, false, "covered"},  // a fingertip at the 5's upper right read 9
      {"slanted_thin_1.png", 97, false, true, "1"},         // no cover: both read "covered"
      {"slanted_noisy_2.png", 103, false, true, "2"},
  };
  for (const auto& c : cases) {
    ZoneProcessing processing;
    processing.threshold = c.threshold;
    processing.invert = c.invert;
    ExpectStoredReading(std::string("drawn/") + c.file, "period", processing, c.value, c.expected);
  }
}

}  // namespace
}  // namespace tessvark
