#include "ocr/mask_fit.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace tessvark {
namespace {

// One row of an element: its offset from the anchor's row and its set columns' offsets from the
// anchor's column.
struct ElementRow {
  int32_t dy = 0;
  int32_t from = 0;
  int32_t to = 0;
};

}  // namespace

bool FitsSomewhere(const cv::Mat& mask, const cv::Mat& element) {
  if (mask.empty()) return false;
  const cv::Point anchor(element.cols / 2, element.rows / 2);
  std::vector<ElementRow> rows;
  bool runs = mask.type() == CV_8UC1 && element.type() == CV_8UC1;
  for (int32_t y = 0; y < element.rows && runs; ++y) {
    const uchar* e = element.ptr<uchar>(y);
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t x = 0; x < element.cols; ++x) {
      if (e[x] == 0) continue;
      // A row whose set pixels are not one run is not looked up at once.
      if (last >= 0 && last != x - 1) runs = false;
      if (first < 0) first = x;
      last = x;
    }
    if (first >= 0) rows.push_back(ElementRow{y - anchor.y, first - anchor.x, last - anchor.x});
  }
  if (!runs) {
    cv::Mat core;
    cv::erode(mask, core, element);
    return cv::countNonZero(core) > 0;
  }
  // The widest row first: most places fail there.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ElementRow& a, const ElementRow& b) { return a.to - a.from > b.to - b.from; });
  // Per row of the mask, how many of its pixels before each column are set.
  const int32_t cols = mask.cols;
  std::vector<int32_t> before(static_cast<size_t>(mask.rows) * (cols + 1), 0);
  for (int32_t y = 0; y < mask.rows; ++y) {
    const uchar* m = mask.ptr<uchar>(y);
    int32_t* count = before.data() + static_cast<size_t>(y) * (cols + 1);
    for (int32_t x = 0; x < cols; ++x) count[x + 1] = count[x] + (m[x] != 0 ? 1 : 0);
  }
  // Where the element holds its anchor, a place that is not set itself fits nothing.
  const bool anchor_set = element.at<uchar>(anchor) != 0;
  for (int32_t y = 0; y < mask.rows; ++y) {
    const uchar* m = mask.ptr<uchar>(y);
    for (int32_t x = 0; x < cols; ++x) {
      if (anchor_set && m[x] == 0) continue;
      bool fits = true;
      for (const ElementRow& row : rows) {
        const int32_t at = y + row.dy;
        const int32_t from = std::max(x + row.from, 0);
        const int32_t to = std::min(x + row.to, cols - 1);
        // What lies beyond the picture counts as set.
        if (at < 0 || at >= mask.rows || from > to) continue;
        const int32_t* count = before.data() + static_cast<size_t>(at) * (cols + 1);
        if (count[to + 1] - count[from] != to - from + 1) {
          fits = false;
          break;
        }
      }
      if (fits) return true;
    }
  }
  return false;
}

}  // namespace tessvark
