#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/clock_layout.h"
#include "ocr/digit_layout.h"
#include "ocr/digit_recognition.h"
#include "ocr/ink_layout.h"
#include "ocr/role_readers.h"
#include "ocr/zone_preprocessing.h"

namespace tessvark {

// Where a clock zone's characters stood in a reading that found its separator on the picture
// itself. Many clocks blink their colon once a second; in the dark half the clock is read with the
// separator where it stood, and only where its digits still stand where they stood.
struct ClockLayoutMemory {
  ClockLayoutDetection separator;  // the separator and its column, as a detection would give them
  cv::Size picture;                // the zone picture's size
  double slant = 0.0;              // the lean the cells were found at, sheared upright
  // Each digit position's cell on the upright picture, left to right; none for a blank position.
  std::vector<std::optional<DigitCell>> cells;
};

// A clock zone read as ReadClock reads it, and its layout where it is one to remember.
struct RememberingClockReading {
  ReaderResult result;
  // The layout of a value read with the separator found on this picture; none otherwise, and for
  // a value read as remembered.
  std::optional<ClockLayoutMemory> layout;
};

// Reads a clock zone as ReadClock does. A picture that gives no value and shows no separator of
// its own, or that gives a value in the other format than the remembered one (seconds and tenths
// where minutes and seconds stood: a dark colon where something passes for a point), is read again
// with the separator where `remembered` has it; that reading stands only when it gives a value in
// the remembered format and its digits stand where the remembered ones stood. A picture whose digits
// moved, or that shows no clock any more, keeps the reading ReadClock alone gives it.
RememberingClockReading ReadClockRemembering(const cv::Mat& zone_image, const std::string& role,
                                             const std::optional<ZoneProcessing>& processing, ClockFormat format,
                                             const ClockLayoutMemory* remembered);

// Whether the digits placed in `layout` on a picture of size `picture` stand where the remembered
// ones stood: the same positions, each digit's cell ending in the same column and over the same
// rows, give or take a little; only the leading position may come or go (10:00 to 9:59).
bool DigitsStandAsRemembered(const ClockLayoutMemory& remembered, const cv::Size& picture, const InkLayout& layout);

}  // namespace tessvark
