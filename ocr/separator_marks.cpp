/*
 * Finds a colon or a point between two digits in a binary upright picture. MarkColumnAt splits one
 * column's ink into runs and shapes it ":" or "." by their number and place. MarksBetweenInk
 * shapes every column and returns the first run of like-shaped columns that has digit ink on both
 * sides.
 */
#include "ocr/separator_marks.h"

#include <algorithm>
#include <vector>

#include "ocr/digit_recognition.h"
#include "ocr/zone_geometry.h"

namespace tessvark {

MarkColumn MarkColumnAt(const cv::Mat& upright, int32_t x, int32_t top, int32_t bottom) {
  const double h = bottom - top + 1;
  // Runs parted by at most `join` blank rows merge: 40 rows give RoundHalfEven(1.2) = 1.
  const int32_t join = std::max(RoundHalfEven(0.03 * h), 1);
  std::vector<IndexRun> runs;
  for (int32_t y = top; y <= bottom; ++y) {
    if (upright.ptr<uchar>(y)[x] == 0) continue;
    if (!runs.empty() && y - runs.back().end - 1 <= join) {
      runs.back().end = y;
    } else {
      runs.push_back(IndexRun{y, y});
      // A third run means no mark; the empty column returned has no shape and longest 0.
      if (runs.size() > 2) return {};
    }
  }
  MarkColumn column;
  for (const IndexRun& run : runs) column.longest = std::max(column.longest, run.Length());
  // A run longer than kMarkHeight of the height is a stroke, not a dot.
  if (column.longest > kMarkHeight * h) return {};
  auto centre = [&](const IndexRun& run) { return ((run.start + run.end) / 2.0 - top) / h; };
  // A colon's dots lie one in each half; a point is a single run low, centred at 0.72 of the
  // height or below.
  if (runs.size() == 2 && centre(runs[0]) >= 0.1 && centre(runs[0]) <= 0.48 && centre(runs[1]) >= 0.52 &&
      centre(runs[1]) <= 0.9) {
    column.shape = ":";
  } else if (runs.size() == 1 && centre(runs[0]) >= 0.72) {
    column.shape = ".";
  }
  return column;
}

std::optional<MarkRun> MarksBetweenInk(const cv::Mat& upright, int32_t left, int32_t right, int32_t top,
                                       int32_t bottom) {
  // Ink in a column that shows no mark: a stroke or a bar of a digit.
  auto digit_ink = [&](int32_t x, const MarkColumn& column) {
    if (!column.shape.empty()) return false;
    for (int32_t y = top; y <= bottom; ++y) {
      if (upright.ptr<uchar>(y)[x] != 0) return true;
    }
    return false;
  };
  std::vector<MarkColumn> columns;
  for (int32_t x = left; x <= right; ++x) columns.push_back(MarkColumnAt(upright, x, top, bottom));
  const int32_t n = static_cast<int32_t>(columns.size());
  // Starting at 1 and requiring end < n leave a column on each side to test for digit ink.
  for (int32_t i = 1; i < n; ++i) {
    if (columns[i].shape.empty()) continue;
    int32_t end = i;
    int32_t longest = 0;
    while (end < n && columns[end].shape == columns[i].shape) longest = std::max(longest, columns[end++].longest);
    const int32_t width = end - i;
    // At least two columns wide, and no taller than kMarkAspect times its width.
    if (end < n && width >= 2 && longest <= kMarkAspect * width && digit_ink(left + i - 1, columns[i - 1]) &&
        digit_ink(left + end, columns[end])) {
      return MarkRun{columns[i].shape, left + i, left + end - 1, longest};
    }
    i = end;
  }
  return std::nullopt;
}

}  // namespace tessvark
