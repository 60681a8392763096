/*
 * Turns a box's fractional coordinates into whole-pixel windows and rectangles clamped to a
 * picture, and gives the seven segment windows the box tests sample. SampleWindow and SlotPlace
 * differ in clamping: an exclusive bound may reach the picture's edge, while a slot's inclusive
 * bounds stop at its last pixel.
 */
#include "ocr/segment_windows.h"

#include <algorithm>

#include "ocr/zone_geometry.h"

namespace tessvark {

// A window lying wholly off the picture collapses to an empty one.
PixelWindow SampleWindow(const cv::Mat& picture, double x0, double y0, double x1, double y1) {
  auto clamp_to = [](int32_t value, int32_t limit) { return std::max(std::min(value, limit), 0); };
  return PixelWindow{clamp_to(RoundHalfEven(x0), picture.cols), clamp_to(RoundHalfEven(y0), picture.rows),
                     clamp_to(RoundHalfEven(x1), picture.cols), clamp_to(RoundHalfEven(y1), picture.rows)};
}

cv::Rect SlotPlace(const cv::Mat& picture, const DigitSlot& slot) {
  auto clamp_to = [](int32_t value, int32_t last) { return std::max(std::min(value, last), 0); };
  int32_t left = clamp_to(slot.left, picture.cols - 1);
  int32_t right = clamp_to(slot.right, picture.cols - 1);
  int32_t top = clamp_to(slot.top, picture.rows - 1);
  int32_t bottom = clamp_to(slot.bottom, picture.rows - 1);
  // Reversed bounds are swapped, so the rectangle is at least one pixel each way.
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  return cv::Rect(left, top, right - left + 1, bottom - top + 1);
}

std::array<SegmentWindow, 7> SegmentWindows(double h, double w) {
  // Bar thickness and side width never fall below two pixels: a box 10 high gives th = max(1.1, 2)
  // = 2.
  const double th = std::max(0.11 * h, 2.0);
  const double tw = std::max(0.2 * w, 2.0);
  return {{
      {0.25 * w, 0.0, 0.75 * w, th},
      {w - tw, 0.15 * h, w, 0.42 * h},
      {w - tw, 0.58 * h, w, 0.85 * h},
      {0.25 * w, 0.98 * h - th, 0.75 * w, 0.98 * h},
      {0.0, 0.58 * h, tw, 0.85 * h},
      {0.0, 0.15 * h, tw, 0.42 * h},
      {0.25 * w, 0.5 * h - th / 2.0, 0.75 * w, 0.5 * h + th / 2.0},
  }};
}

bool IsSideSegment(size_t segment) { return segment == 1 || segment == 2 || segment == 4 || segment == 5; }

const DigitPattern* PatternOf(int32_t digit, int32_t variant) {
  for (const DigitPattern& p : DigitPatterns()) {
    if (p.digit == digit && p.variant == variant) return &p;
  }
  return nullptr;
}

}  // namespace tessvark
