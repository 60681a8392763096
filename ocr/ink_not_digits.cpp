#include "ocr/ink_not_digits.h"

#include "ocr/segment_windows.h"

namespace tessvark {
namespace {

// A box at least this share of its height wide may hold a whole digit and its counters; a
// narrower one may be a fat 1's.
constexpr double kWholeDigitBoxShare = 0.45;
// A counter whose window is inked over at least this share is filled: a digit's counters stay
// dark but for noise and the blur of thin faces.
constexpr double kFilledCounter = 0.9;

}  // namespace

bool FillsDigitCounters(const cv::Mat& box_image) {
  const cv::Mat& b = box_image;
  if (b.rows < 8 || b.cols < 5 || b.cols < kWholeDigitBoxShare * b.rows) return false;
  // The middle of each counter, clear of the bars and side strokes even of bold faces.
  auto filled = [&](double y0, double y1) {
    const PixelWindow win = SampleWindow(b, 0.38 * b.cols, y0 * b.rows, 0.62 * b.cols, y1 * b.rows);
    if (win.Empty()) return false;
    const int32_t ink = cv::countNonZero(b(cv::Range(win.y0, win.y1), cv::Range(win.x0, win.x1)));
    return ink >= kFilledCounter * (win.x1 - win.x0) * (win.y1 - win.y0);
  };
  // The box as a whole is ink too: a fat stroke fills the counters' windows of a narrow box.
  const bool mostly_ink = cv::countNonZero(b) >= kFilledCounter * static_cast<double>(b.total());
  return mostly_ink && filled(0.25, 0.36) && filled(0.64, 0.75);
}

}  // namespace tessvark
