#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

#include "ocr/digit_recognition.h"

namespace tessvark {

// Where a digit's seven segments are looked for in its box: the windows every test of a box
// samples, so that they all look at the same places.

// A window of whole pixels: columns x0..x1 - 1, rows y0..y1 - 1.
struct PixelWindow {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
};

// The window over x0..x1, y0..y1 of a picture, each bound rounded half to even and clamped to it.
PixelWindow SampleWindow(const cv::Mat& picture, double x0, double y0, double x1, double y1);

// The rectangle a slot reads of a picture: its bounds clamped to the picture and put the right way
// round.
cv::Rect SlotPlace(const cv::Mat& picture, const DigitSlot& slot);

struct SegmentWindow {
  double x0, y0, x1, y1;
};

// The seven sampling windows of an h by w box, in segment order.
std::array<SegmentWindow, 7> SegmentWindows(double h, double w);

// b, c, e and f stand upright at the sides; a, d and g are bars across.
bool IsSideSegment(size_t segment);

// The pattern of a digit drawn in one of its forms, or none.
const DigitPattern* PatternOf(int32_t digit, int32_t variant);

}  // namespace tessvark
