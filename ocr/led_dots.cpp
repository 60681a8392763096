#include "ocr/led_dots.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "ocr/segment_windows.h"
#include "ocr/zone_geometry.h"

namespace tessvark {
namespace {

// A mark at most this share of a box's height in both directions may be one LED of a dotted
// segment; at least kLeastDots of them make a dotted digit (a 1 of three LEDs per segment).
constexpr double kDotShare = 0.25;
constexpr size_t kLeastDots = 6;
// Gaps between LEDs up to this many times their usual gap are closed.
constexpr double kDotGapSlack = 1.3;

// A digit's LEDs are no more than this many (a fine matrix's 8); beyond, the marks are noise.
constexpr size_t kMostDots = 300;
// A board's LEDs are alike and stand at one pitch along their segments: the areas of its marks
// (two LEDs touching at a corner make one), or the distances from each to its nearest neighbour,
// lie within these factors between their quartiles (small LEDs vary in area by a pixel or two,
// and corners set a few closer). Marks that
// noise leaves above a threshold are mostly single pixels and pairs with a long tail of larger
// clusters, and lie at random: about twice as far apart at the upper quartile as at the lower.
constexpr double kSizeSpread = 2.5;
constexpr double kPitchSpread = 1.5;
// LEDs in a bar's rows hold the bar where they reach from this share of the digit's width from its
// left side to as far from its right side.
constexpr double kHeldBarEnd = 0.45;
// An LED is at least this share of the digits' height across.
constexpr double kLeastLedShare = 0.015;

double QuartileSpread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() * 3 / 4] / std::max(values[values.size() / 4], 1.0);
}

bool LikeLeds(const std::vector<cv::Rect>& dots, std::vector<double> sizes, double height) {
  // Specks are a pixel or a few whatever the digits' size; LEDs grow with the digits.
  const double least = kLeastLedShare * height;
  std::sort(sizes.begin(), sizes.end());
  if (sizes[sizes.size() / 4] < least * least) return false;
  if (QuartileSpread(sizes) <= kSizeSpread) return true;
  std::vector<double> nearest;
  for (const cv::Rect& a : dots) {
    double best = -1.0;
    for (const cv::Rect& b : dots) {
      if (&a == &b) continue;
      const double dx = (b.x + b.width / 2.0) - (a.x + a.width / 2.0);
      const double dy = (b.y + b.height / 2.0) - (a.y + a.height / 2.0);
      const double d = std::hypot(dx, dy);
      if (best < 0.0 || d < best) best = d;
    }
    nearest.push_back(best);
  }
  return QuartileSpread(std::move(nearest)) <= kPitchSpread;
}

}  // namespace

std::vector<cv::Rect> LedsOf(const cv::Mat& box_image) {
  const double h = box_image.rows;
  std::vector<cv::Rect> dots;
  std::vector<double> sizes;
  int64_t ink = 0;
  int64_t dot_ink = 0;
  for (const InkComponent& c : InkComponents(box_image)) {
    if (c.size < 2) continue;  // a speck
    ink += c.size;
    if (c.box.height <= kDotShare * h && c.box.width <= kDotShare * h) {
      dots.push_back(c.box);
      sizes.push_back(static_cast<double>(c.size));
      dot_ink += c.size;
    }
  }
  // Segments of LEDs: many small marks alike in size, holding nearly all the ink; specks of noise
  // beside solid segments hold little of it.
  if (dots.size() < kLeastDots || dots.size() > kMostDots || 4 * dot_ink < 3 * ink) return {};
  return LikeLeds(dots, std::move(sizes), h) ? dots : std::vector<cv::Rect>{};
}

cv::Mat CloseDottedInk(const cv::Mat& box_image) { return CloseLedGaps(box_image, LedsOf(box_image)); }

cv::Mat CloseLedGaps(const cv::Mat& box_image, const std::vector<cv::Rect>& dots) {
  if (dots.empty()) return box_image;
  // The usual gap between an LED and its nearest neighbour, which lies along its segment; a
  // digit's inside is wider and stays open.
  std::vector<int32_t> gaps;
  for (size_t i = 0; i < dots.size(); ++i) {
    int32_t nearest = -1;
    for (size_t j = 0; j < dots.size(); ++j) {
      if (i == j) continue;
      const cv::Rect& a = dots[i];
      const cv::Rect& b = dots[j];
      const int32_t dx = std::max({b.x - (a.x + a.width), a.x - (b.x + b.width), 0});
      const int32_t dy = std::max({b.y - (a.y + a.height), a.y - (b.y + b.height), 0});
      const int32_t gap = std::max(dx, dy);
      if (nearest < 0 || gap < nearest) nearest = gap;
    }
    gaps.push_back(nearest);
  }
  std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
  const int32_t gap = RoundHalfEven(kDotGapSlack * gaps[gaps.size() / 2]);
  if (gap < 1) return box_image;
  cv::Mat closed = CloseVertically(box_image, gap);
  cv::Mat turned;
  cv::transpose(closed, turned);
  cv::transpose(CloseVertically(turned, gap), closed);
  return closed;
}

SegmentValues SegmentsHoldingLeds(const std::vector<cv::Rect>& dots, double h, double w) {
  SegmentValues held{};
  const std::array<SegmentWindow, 7> windows = SegmentWindows(h, w);
  for (size_t i = 0; i < 7; ++i) {
    const SegmentWindow& r = windows[i];
    // A bar's LEDs, in its rows, reach across the digit: one or two beside a side segment are the
    // corner or the joint of that segment (a 1's, a 7's), not a bar of their own.
    double left = w;
    double right = 0.0;
    bool inside = false;
    for (const cv::Rect& dot : dots) {
      const double x = dot.x + (dot.width - 1) / 2.0;
      const double y = dot.y + (dot.height - 1) / 2.0;
      if (y < r.y0 || y >= r.y1) continue;
      inside = inside || (x >= r.x0 && x < r.x1);
      left = std::min(left, static_cast<double>(dot.x));
      right = std::max(right, static_cast<double>(dot.x + dot.width));
    }
    if (inside && (IsSideSegment(i) || (left <= kHeldBarEnd * w && right >= (1.0 - kHeldBarEnd) * w))) held[i] = 1.0;
  }
  return held;
}

cv::Mat CloseVertically(const cv::Mat& mask, int32_t gap) {
  cv::Mat closed = mask.clone();
  for (int32_t x = 0; x < closed.cols; ++x) {
    int32_t last_ink = -1;
    for (int32_t y = 0; y < closed.rows; ++y) {
      if (closed.ptr<uchar>(y)[x] == 0) continue;
      if (last_ink >= 0 && y - last_ink - 1 <= gap) {
        for (int32_t fill = last_ink + 1; fill < y; ++fill) closed.ptr<uchar>(fill)[x] = 1;
      }
      last_ink = y;
    }
  }
  return closed;
}

}  // namespace tessvark
