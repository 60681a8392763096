// A clean board reads every tick. A 1 stands close before the next digit on boards of tight spacing
// (or fat strokes where the zone's threshold is low): before a digit that lights its own left side
// it is a 1, not what a dim frame left of that digit, and 10:00 to 10:59 read as 9:59 and 11:00 do.

#include <gtest/gtest.h>

#include <string>

#include "ocr/role_readers.h"
#include "ocr/zone_preprocessing.h"
#include "rendered_zone.h"

namespace tessvark {
namespace {

std::string ClockText(int seconds) {
  const int s = seconds % 60;
  return std::to_string(seconds / 60) + ":" + std::to_string(s / 10) + std::to_string(s % 10);
}

TEST(OcrCleanBoards, AOneCloseBeforeADigitReadsEveryTickOfTheMinute) {
  const struct {
    const char* name;
    cv::Scalar lit;
    double slant;
    double thickness;
    int height;
  } looks[] = {{"amber leaning", {40, 190, 255}, 0.1, 0.13, 32},   {"red leaning", {40, 40, 230}, 0.176, 0.13, 32},
               {"amber bold", {40, 190, 255}, 0.1, 0.16, 40},      {"amber upright bold", {40, 190, 255}, 0.0, 0.16, 28}};
  for (const auto& look : looks) {
    int unread = 0;
    std::string first;
    for (int seconds = 600; seconds < 660; ++seconds) {
      BoardField field = SevenSegmentField(ClockText(seconds).c_str(), look.height);
      field.lit_colour = look.lit;
      field.slant = look.slant;
      field.thickness = look.thickness;
      const cv::Mat zone = RenderedFieldZone(field, kDarkBoard);
      // The processing the operator's first zone gets, estimated on the board.
      const ReaderResult r = ReadClock(zone, "clock", EstimateZoneProcessing(zone), ClockFormat::Auto);
      if (r.has_value && r.text == ClockText(seconds)) continue;
      ++unread;
      if (first.empty()) first = ClockText(seconds) + " read " + (r.has_value ? r.text : r.status);
    }
    EXPECT_EQ(unread, 0) << look.name << ", first " << first;
  }
}

}  // namespace
}  // namespace tessvark
