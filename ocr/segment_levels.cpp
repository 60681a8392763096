#include "ocr/segment_levels.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ocr/level_counts.h"
#include "ocr/segment_windows.h"
#include "ocr/zone_geometry.h"

namespace tessvark {
namespace {

// An unlit segment at least this share of the way from the board's grey to the lit segments' is
// nearly lit; the digits' lit and unlit parts must differ by kLeastContrast levels for it to tell.
constexpr double kNearlyLit = 0.6;
constexpr double kLeastContrast = 20.0;
// A slot with no digit's ink holds one all the same when as many pixels as the emptiness test
// allows ink lie below the ink level but past this share of the way to it from the board's level
// (ghosts of unlit segments stay well below).
constexpr double kNearlyInk = 0.8;
constexpr double kEmptyInkShare = 0.024;
// Nearly lit rows above or below a digit's box count as its own up to this share of its height.
constexpr double kNearlyLitReach = 0.4;
// A lit level is that of the ink at this share from the dark end of it. A digit's brightest lit
// segment reaches at least kLitLikeZone of the way to the zone's lit level from the board's, and
// each of its lit segments kLitLikeDigit of the way to the brightest, while a ghost or noise past
// the threshold stays about half way.
constexpr double kLitRank = 0.9;
constexpr double kLitLikeZone = 0.6;
constexpr double kLitLikeDigit = 0.6;
// A window holding fewer ink pixels than this is not judged by them.
constexpr int32_t kLeastJudgedInk = 3;

}  // namespace

bool HoldsNearlyLitDigit(const cv::Mat& levels, int32_t ink_from) {
  if (levels.empty()) return false;
  LevelCounts histogram;
  histogram.AddPicture(levels);
  const double board = histogram.LevelAt(histogram.total / 2);
  if (ink_from - board < kLeastContrast) return false;
  const double nearly_ink = board + kNearlyInk * (ink_from - board);
  uint32_t nearly = 0;
  for (int level = 0; level < std::min(ink_from, 256); ++level) {
    if (level >= nearly_ink) nearly += histogram.counts[level];
  }
  return nearly >= kEmptyInkShare * static_cast<double>(histogram.total);
}

bool UnlitSegmentsStayDark(const cv::Mat& mask, const cv::Mat& levels, const DigitBox& box, int32_t digit,
                           int32_t variant) {
  if (box.image.empty() || mask.size() != levels.size()) return true;
  const DigitPattern* pattern = PatternOf(digit, variant);
  if (pattern == nullptr) return true;
  const cv::Range columns(box.left, box.right + 1);
  LevelCounts lit;
  LevelCounts dark;
  for (int32_t y = box.top; y <= box.bottom; ++y) {
    const uchar* level = levels.ptr<uchar>(y);
    const uchar* ink = mask.ptr<uchar>(y);
    for (int32_t x = columns.start; x < columns.end; ++x) (ink[x] != 0 ? lit : dark).Add(level[x]);
  }
  if (lit.total == 0 || dark.total == 0) return true;
  const double bright = lit.LevelAt(lit.total / 2);
  const double board = dark.LevelAt(dark.total / 2);
  if (bright - board < kLeastContrast) return true;
  const double nearly_lit = board + kNearlyLit * (bright - board);

  // The digit's rows as its nearly lit segments show them: a bar just below the threshold lies
  // above or below the rows its lit ink spans.
  auto nearly_lit_row = [&](int32_t y) {
    const uchar* level = levels.ptr<uchar>(y);
    return std::any_of(level + columns.start, level + columns.end, [&](uchar v) { return v >= nearly_lit; });
  };
  const int32_t reach = RoundHalfEven(kNearlyLitReach * (box.bottom - box.top + 1));
  int32_t top = box.top;
  int32_t bottom = box.bottom;
  while (top > 0 && box.top - top < reach && nearly_lit_row(top - 1)) --top;
  while (bottom + 1 < levels.rows && bottom - box.bottom < reach && nearly_lit_row(bottom + 1)) ++bottom;
  const cv::Mat b = levels(cv::Range(top, bottom + 1), columns);
  if (b.rows < 8 || b.cols < 5) return true;
  const cv::Mat ink = mask(cv::Range(top, bottom + 1), columns);

  const std::array<SegmentWindow, 7> windows = SegmentWindows(b.rows, b.cols);
  // A line is nearly lit when most of its measured pixels are: its median is; a line mostly on or
  // beside the lit ink is not measured.
  auto nearly_lit_line = [&](int32_t measured, int32_t bright, int32_t length) {
    return 2 * measured > length && 2 * bright >= measured;
  };
  // Ink and the pixels across from it (beside a side segment's column, above or below a bar's
  // row) are lit by the ink's own blur and edges: they tell nothing of the segment measured.
  auto inked = [&](int32_t y, int32_t x) {
    return y >= 0 && y < ink.rows && x >= 0 && x < ink.cols && ink.ptr<uchar>(y)[x] != 0;
  };
  for (size_t i = 0; i < 7; ++i) {
    if (pattern->lit[i]) continue;
    const SegmentWindow& r = windows[i];
    const PixelWindow win = SampleWindow(b, r.x0, r.y0, r.x1, r.y1);
    if (win.Empty()) continue;
    // A lit segment fills its window along its length: a bar a row of it, a side segment a column.
    bool lit_line = false;
    if (IsSideSegment(i)) {
      for (int32_t x = win.x0; x < win.x1 && !lit_line; ++x) {
        int32_t measured = 0;
        int32_t bright_pixels = 0;
        for (int32_t y = win.y0; y < win.y1; ++y) {
          if (inked(y, x - 1) || inked(y, x) || inked(y, x + 1)) continue;
          ++measured;
          bright_pixels += b.ptr<uchar>(y)[x] >= nearly_lit ? 1 : 0;
        }
        lit_line = nearly_lit_line(measured, bright_pixels, win.y1 - win.y0);
      }
    } else {
      for (int32_t y = win.y0; y < win.y1 && !lit_line; ++y) {
        int32_t measured = 0;
        int32_t bright_pixels = 0;
        for (int32_t x = win.x0; x < win.x1; ++x) {
          if (inked(y - 1, x) || inked(y, x) || inked(y + 1, x)) continue;
          ++measured;
          bright_pixels += b.ptr<uchar>(y)[x] >= nearly_lit ? 1 : 0;
        }
        lit_line = nearly_lit_line(measured, bright_pixels, win.x1 - win.x0);
      }
    }
    if (lit_line) return false;
  }
  return true;
}

std::optional<InkLevels> MeasureInkLevels(const cv::Mat& binary, const cv::Mat& levels) {
  if (binary.empty() || binary.size() != levels.size()) return std::nullopt;
  // Counted for board and ink side by side, in every other row and column: the levels' ranks tell
  // as well.
  std::array<std::array<uint32_t, 256>, 2> counts{};
  for (int32_t y = 0; y < binary.rows; y += 2) {
    const uchar* in = binary.ptr<uchar>(y);
    const uchar* level = levels.ptr<uchar>(y);
    for (int32_t x = 0; x < binary.cols; x += 2) ++counts[in[x] != 0 ? 1 : 0][level[x]];
  }
  LevelCounts board;
  LevelCounts ink;
  board.counts = counts[0];
  ink.counts = counts[1];
  for (int v = 0; v < 256; ++v) {
    board.total += board.counts[v];
    ink.total += ink.counts[v];
  }
  if (ink.total == 0 || board.total == 0) return std::nullopt;
  InkLevels out;
  out.board = board.LevelAt(board.total / 2);
  out.lit = ink.LevelAt(static_cast<uint64_t>(kLitRank * static_cast<double>(ink.total - 1)));
  if (out.lit - out.board < kLeastContrast) return std::nullopt;
  return out;
}

bool LitSegmentsStandOut(const cv::Mat& mask, const cv::Mat& levels, const DigitBox& box, int32_t digit,
                         int32_t variant, const InkLevels& zone) {
  if (box.image.empty() || mask.size() != levels.size()) return true;
  const DigitPattern* pattern = PatternOf(digit, variant);
  if (pattern == nullptr) return true;
  // Each lit segment's level: that of its brightest ink in its window, reaching a pixel further
  // across the segment (out of the box, in the slot), where a small digit's stroke may lie a pixel
  // off the window. The middle bar's window is taken as it is: ghosts there border on lit segments
  // all round.
  const std::array<SegmentWindow, 7> windows = SegmentWindows(box.image.rows, box.image.cols);
  std::vector<double> lit_levels;
  for (size_t i = 0; i < 7; ++i) {
    if (!pattern->lit[i]) continue;
    PixelWindow win = SampleWindow(box.image, windows[i].x0, windows[i].y0, windows[i].x1, windows[i].y1);
    if (win.Empty()) continue;
    const int32_t across_sides = IsSideSegment(i) ? 1 : 0;
    const int32_t across_bars = i == 0 || i == 3 ? 1 : 0;
    win.x0 += box.left - across_sides;
    win.x1 += box.left + across_sides;
    win.y0 += box.top - across_bars;
    win.y1 += box.top + across_bars;
    LevelCounts lit;
    for (int32_t y = std::max(win.y0, 0); y < std::min(win.y1, mask.rows); ++y) {
      const uchar* level = levels.ptr<uchar>(y);
      const uchar* in = mask.ptr<uchar>(y);
      for (int32_t x = std::max(win.x0, 0); x < std::min(win.x1, mask.cols); ++x) {
        if (in[x] != 0) lit.Add(level[x]);
      }
    }
    if (lit.total >= kLeastJudgedInk) {
      lit_levels.push_back(lit.LevelAt(static_cast<uint64_t>(kLitRank * static_cast<double>(lit.total - 1))));
    }
  }
  if (lit_levels.empty()) return true;
  // The digit is lit like the zone's other digits (a blank digit's ghosts are not), and each of its
  // lit segments like its brightest (small digits' strokes are all as dim, a ghost beside lit
  // segments is not).
  const double own = *std::max_element(lit_levels.begin(), lit_levels.end());
  if (own < zone.board + kLitLikeZone * (zone.lit - zone.board)) return false;
  return std::all_of(lit_levels.begin(), lit_levels.end(),
                     [&](double level) { return level >= zone.board + kLitLikeDigit * (own - zone.board); });
}

}  // namespace tessvark
