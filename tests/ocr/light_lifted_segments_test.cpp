#include <gtest/gtest.h>

#include "stored_zone.h"

namespace tessvark {
namespace {

// An LED board lit by a gradient from its left side: the light lifts the board left of a 3 over
// the threshold from the zone's top to its bottom, where its e and f segments lie, and the 3 read
// 8. The place is in doubt under the light. A 6 and an 8 under the same light keep their reading:
// their left strokes stand above the light beyond the digit's ends.
TEST(OcrLightLiftedSegments, ASegmentLitOnlyByLightOverTheBoardLeavesThePlaceInDoubt) {
  const struct {
    const char* file;
    int threshold;
    bool value;
    const char* read;
  } zones[] = {
      {"drawn/side_light_3_134.png", 124, false, "light_over"},
      {"drawn/side_light_3_141.png", 128, false, "light_over"},
      {"drawn/side_light_3_285.png", 49, false, "light_over"},
      {"drawn/side_light_6_85.png", 118, true, "6"},
      {"drawn/side_light_8_109.png", 129, true, "8"},
  };
  for (const auto& z : zones) {
    ExpectStoredReading(z.file, "period", StoredProcessing(z.threshold, false), z.value, z.read);
  }
}

}  // namespace
}  // namespace tessvark
