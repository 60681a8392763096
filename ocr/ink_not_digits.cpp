#include "ocr/ink_not_digits.h"

#include <cmath>

#include "ocr/segment_windows.h"
#include "ocr/zone_geometry.h"

namespace tessvark {
namespace {

// A box at least this share of its height wide may hold a whole digit and its counters; a
// narrower one may be a fat 1's.
constexpr double kWholeDigitBoxShare = 0.45;
// A counter whose window is inked over at least this share is filled: a digit's counters stay
// dark but for noise and the blur of thin faces. A box or a zone inked over this share is solid.
constexpr double kFilledCounter = 0.9;
// Read the wrong way round, a side segment is a column dark over at least this share of its rows
// from this share of the box's width on.
constexpr double kDarkStroke = 0.7;
constexpr double kRightPart = 0.55;
// A zone whose outermost pixels are ink over this share has the board for its ink: digits reach
// the zone's edge only where the zone is cut through their strokes.
constexpr double kInkedEdge = 0.9;
// Dark digits on a light board read the wrong way round leave at least this share of the zone
// dark (a thin 1 in a wide margin); solid ink leaves specks.
constexpr double kDarkDigits = 0.02;

bool MostlyInk(const cv::Mat& picture) {
  return cv::countNonZero(picture) >= kFilledCounter * static_cast<double>(picture.total());
}

}  // namespace

std::string BoxInkIsNoDigit(const cv::Mat& box_image) {
  const cv::Mat& b = box_image;
  if (b.rows < 8 || b.cols < 5 || b.cols < kWholeDigitBoxShare * b.rows) return {};
  // The middle of each counter, clear of the bars and side strokes even of bold faces.
  auto filled = [&](double y0, double y1) {
    const PixelWindow win = SampleWindow(b, 0.38 * b.cols, y0 * b.rows, 0.62 * b.cols, y1 * b.rows);
    if (win.Empty()) return false;
    const int32_t ink = cv::countNonZero(b(cv::Range(win.y0, win.y1), cv::Range(win.x0, win.x1)));
    return ink >= kFilledCounter * (win.x1 - win.x0) * (win.y1 - win.y0);
  };
  if (!filled(0.25, 0.36) || !filled(0.64, 0.75)) return {};
  // Read the wrong way round, the digit's strokes are dark lines in the ink, and every digit
  // lights a segment at its right side (b or c): a dark column over most of that segment's rows in
  // the right part of the box (which may reach past the digit). A fat 1 filling the counters'
  // windows is ink there, and so is a bold digit whose counters a blur closed.
  const std::array<SegmentWindow, 7> windows = SegmentWindows(b.rows, b.cols);
  for (size_t i : {1u, 2u}) {
    const PixelWindow rows = SampleWindow(b, 0.0, windows[i].y0, b.cols, windows[i].y1);
    const int32_t least = static_cast<int32_t>(std::ceil(kDarkStroke * (rows.y1 - rows.y0)));
    for (int32_t x = RoundHalfEven(kRightPart * b.cols); x < b.cols && !rows.Empty(); ++x) {
      if (rows.y1 - rows.y0 - cv::countNonZero(b(cv::Range(rows.y0, rows.y1), cv::Range(x, x + 1))) >= least) {
        return "inverted";
      }
    }
  }
  return MostlyInk(b) ? "all_ink" : "";
}

bool FillsDigitCounters(const cv::Mat& box_image) { return BoxInkIsNoDigit(box_image) == "all_ink"; }

std::string ZoneInkIsNoDigits(const cv::Mat& binary) {
  if (binary.rows < 8 || binary.cols < 4) return {};
  const cv::Mat edges[] = {binary.row(0), binary.row(binary.rows - 1), binary.col(0), binary.col(binary.cols - 1)};
  double ink = 0.0;
  double pixels = 0.0;
  for (const cv::Mat& edge : edges) {
    ink += cv::countNonZero(edge);
    pixels += static_cast<double>(edge.total());
  }
  if (ink < kInkedEdge * pixels) return {};
  // Dark strokes in the ink are digits read the wrong way round; without them the zone is solid.
  const double dark = static_cast<double>(binary.total()) - cv::countNonZero(binary);
  return dark >= kDarkDigits * static_cast<double>(binary.total()) ? "inverted" : "all_ink";
}

}  // namespace tessvark
