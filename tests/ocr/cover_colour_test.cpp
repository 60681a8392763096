// A hand or an arm over a field shows in colour where its grey does not: a fingertip thresholded as
// ink is no thicker than a segment, and an arm a little darker than a light board stands off it
// by no sharp step. Its skin or sleeve lies off the colours the board and its ink span (with white
// and black), and a digit it touches is in doubt ("covered"). The digits of a coloured board, its
// clipped LED cores and light over it lie on that span and keep their values. Stored zones of the
// polygon corpus, read with the processing estimated for them.

#include <gtest/gtest.h>

#include <string>

#include <opencv2/imgcodecs.hpp>

#include "ocr/role_readers.h"
#include "stored_zone.h"

namespace tessvark {
namespace {

struct StoredCase {
  const char* file;
  const char* reader;
  int threshold;
  bool invert;
  bool value;
  const char* expected;  // the value, or the status word where no value is right
};

void ExpectStored(const StoredCase& c) {
  ExpectStoredReading(std::string("drawn/") + c.file, c.reader, StoredProcessing(c.threshold, c.invert), c.value,
                      c.expected);
}

TEST(OcrCoverColour, ACoverOffTheBoardsColoursLeavesTheDigitItTouchesInDoubt) {
  const StoredCase cases[] = {
      {"hand_touching_19.png", "number", 120, true, false, "covered"},   // skin fingertips: 98 read 33
      {"hand_touching_80.png", "clock", 124, true, false, "covered"},    // a red sleeve: 45:57 read 45:58
      {"hand_touching_158.png", "period", 94, false, false, "covered"},  // green digits: 5 read 9
      {"hand_touching_268.png", "number", 100, false, false, "covered"}, // green digits: 8 read 6
      {"arm_over_half_11.png", "number", 108, true, false, "covered"},   // a skin arm: 61 read 11
      {"arm_over_half_86.png", "period", 128, true, false, "covered"},   // 7 read 1
      {"arm_over_half_109.png", "period", 132, true, false, "covered"},  // the arm most of the zone: 9 read 3
      {"arm_over_half_215.png", "shot", 105, true, false, "covered"},    // a blue sleeve: 15 read 5
  };
  for (const StoredCase& c : cases) ExpectStored(c);
}

TEST(OcrCoverColour, AColouredBoardsOwnColoursAreNoCover) {
  const StoredCase cases[] = {
      {"colour_guard_small_red_1.png", "clock", 57, false, true, "2:03"},    // a yellow label's blur at the top, JPEG
      {"colour_guard_small_red_2.png", "clock", 58, false, true, "57:32"},
      {"colour_guard_amber_dots.png", "period", 118, false, true, "4"},      // amber cores clipped toward yellow
      {"colour_guard_amber_light.png", "number", 98, false, true, "84"},     // light over one digit
      {"colour_guard_green_small.png", "clock", 95, false, true, "6:52"},
  };
  for (const StoredCase& c : cases) ExpectStored(c);
}

// The colours are weighed on a picture of their own: the zone's picture, which the readers read
// more than once (a clock in both formats, a zone the other way round), stays as it was.
TEST(OcrCoverColour, ReadingAZoneLeavesItsPictureAsItWas) {
  const cv::Mat zone =
      cv::imread(TESSVARK_SOURCE_DIR "/tests/ocr/drawn/colour_guard_small_red_1.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(zone.empty());
  const cv::Mat before = zone.clone();
  ReadClock(zone, "clock", StoredProcessing(57, false), ClockFormat::Auto);
  EXPECT_EQ(cv::norm(zone, before, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace tessvark
