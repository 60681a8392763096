#include "ocr/small_digits.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ocr/level_counts.h"
#include "ocr/segment_windows.h"

namespace tessvark {
namespace {

// A segment holding light along its middle this share of the way from the board to the threshold
// may be lit or unlit, whichever the threshold made of it.
constexpr double kNearThreshold = 0.7;
// ... and stands at least this share of the way from the board to the threshold above the zone's
// other unlit segments (their glow).
constexpr double kAboveGlow = 0.3;
// A whole digit is about this share of its height wide; a 1's strokes stop about kOneShortOfBars
// of their height short of its bars' outer edges.
constexpr double kDigitWidth = 0.56;
constexpr double kOneShortOfBars = 0.15;
// The rows of a side segment's middle and the columns of a bar's, as shares of the box: clear of
// the segments beside them.
constexpr std::pair<double, double> kUpperMiddle{0.22, 0.4};
constexpr std::pair<double, double> kLowerMiddle{0.6, 0.78};
constexpr std::pair<double, double> kBarMiddle{0.3, 0.7};
// A stroke is about this share of its digit's height wide.
constexpr double kStrokeShare = 0.12;

int32_t Round(double v) { return static_cast<int32_t>(std::lround(v)); }

// The light along the middle of each segment of a digit box in the slot's levels. Across the
// segment, in each of a side segment's middle rows (each of a bar's middle columns), its brightest
// over its window a pixel wider each side (`peak`), and how far that stands above the brighter of
// the two pixels a stroke's width beyond (`rise`): light spilling in from beside the segment (a label above
// the digits, a neighbour's glow) rises towards one side and stands above neither. The median of
// each along the segment.
struct SegmentLight {
  std::array<double, 7> peak{};
  std::array<double, 7> rise{};
};

SegmentLight MeasureSegmentLight(const cv::Mat& levels, const cv::Rect& box) {
  SegmentLight out;
  const std::array<SegmentWindow, 7> windows = SegmentWindows(box.height, box.width);
  // Beyond the window by a stroke's width, clear of the edges of a stroke wider than the window.
  const int32_t beyond = std::max(Round(kStrokeShare * box.height), 1) + 1;
  // The profile across a segment at one place along it: `at(k)` for k from `first` to `last`
  // inclusive, the window's pixels from first + 1 to last - 1.
  auto measure = [&](auto at, int32_t first, int32_t last, LevelCounts& peaks, LevelCounts& rises) {
    uchar peak = 0;
    for (int32_t k = first + 1; k < last; ++k) peak = std::max(peak, at(k));
    const uchar beside = std::max(at(first), at(last));
    peaks.Add(peak);
    rises.Add(static_cast<uchar>(peak > beside ? peak - beside : 0));
  };
  for (size_t i = 0; i < 7; ++i) {
    const SegmentWindow& w = windows[i];
    LevelCounts peaks;
    LevelCounts rises;
    if (IsSideSegment(i)) {
      const bool upper = i == 1 || i == 5;
      const auto rows = upper ? kUpperMiddle : kLowerMiddle;
      const int32_t first = std::max(box.x + Round(w.x0) - 1 - beyond, 0);
      const int32_t last = std::min(box.x + Round(w.x1) + beyond, levels.cols - 1);
      for (int32_t y = box.y + Round(rows.first * box.height); y < box.y + Round(rows.second * box.height); ++y) {
        if (y < 0 || y >= levels.rows || last - first < 2) continue;
        const uchar* row = levels.ptr<uchar>(y);
        measure([&](int32_t x) { return row[x]; }, first, last, peaks, rises);
      }
    } else {
      const int32_t first = std::max(box.y + Round(w.y0) - 1 - beyond, 0);
      const int32_t last = std::min(box.y + Round(w.y1) + beyond, levels.rows - 1);
      for (int32_t x = box.x + Round(kBarMiddle.first * box.width); x < box.x + Round(kBarMiddle.second * box.width);
           ++x) {
        if (x < 0 || x >= levels.cols || last - first < 2) continue;
        measure([&](int32_t y) { return levels.ptr<uchar>(y)[x]; }, first, last, peaks, rises);
      }
    }
    if (peaks.total > 0) {
      out.peak[i] = peaks.LevelAt(peaks.total / 2);
      out.rise[i] = rises.LevelAt(rises.total / 2);
    }
  }
  return out;
}

// Whether some digit lights what `lit` lights with segments it leaves unlit turned on or off, all
// of them among the `doubtful` ones: the picture may show that digit as well.
bool AnotherDigitFits(const std::array<bool, 7>& lit, const std::array<bool, 7>& doubtful) {
  for (const DigitPattern& other : DigitPatterns()) {
    if (other.lit == lit) continue;
    bool fits = true;
    for (size_t i = 0; i < 7 && fits; ++i) fits = other.lit[i] == lit[i] || doubtful[i];
    if (fits) return true;
  }
  return false;
}

}  // namespace

void JudgeSmallDigits(const InkLayout& layout, const std::optional<InkLevels>& zone_levels,
                      const std::vector<cv::Rect>& places, const std::vector<DigitResult>& results,
                      std::vector<SlotReading>& readings) {
  if (!zone_levels || layout.levels.size() != layout.picture.size()) return;
  const double board = zone_levels->board;
  const double threshold = layout.ink_from;
  if (threshold <= board) return;
  const double faint = board + kNearThreshold * (threshold - board);
  // The height of the zone's digits, from the cells the layout found them in.
  int32_t digit_rows = 0;
  for (const std::optional<DigitCell>& cell : layout.cells) {
    if (cell) digit_rows = std::max(digit_rows, cell->bottom - cell->top + 1);
  }
  // Each judged place: its reading, the segments its digit lights and the light along them.
  struct Judged {
    size_t index = 0;
    std::array<bool, 7> lit{};
    SegmentLight light;
  };
  std::vector<Judged> judged;
  for (size_t i = 0; i < readings.size() && i < places.size() && i < results.size(); ++i) {
    SlotReading& reading = readings[i];
    const bool digit = reading.status == "digit" && reading.digit;
    if (!digit && reading.status != "empty") continue;
    const cv::Rect& place = places[i];
    cv::Rect box;
    if (i < layout.cells.size() && layout.cells[i]) {
      const DigitCell& c = *layout.cells[i];
      box = cv::Rect(c.left - place.x, c.top - place.y, c.right - c.left + 1, c.bottom - c.top + 1);
    } else if (digit) {
      const DigitResult& r = results[i];
      box = cv::Rect(r.box_left, r.box_top, r.box_width, r.box_height);
      if (*reading.digit == 1) {
        // A 1's own strokes stop short of where the bars of a whole digit lie.
        const int32_t pad = Round(kOneShortOfBars * box.height);
        box.y -= pad;
        box.height += 2 * pad;
      }
    } else if (digit_rows > 0) {
      // A blank place: a digit as high as the zone's others at its right side, over the slot's
      // middle rows.
      const int32_t top = std::max((place.height - digit_rows) / 2, 0);
      box = cv::Rect(0, top, place.width, std::min(digit_rows, place.height));
    } else {
      continue;
    }
    if (box.height >= kSmallDigitRows || box.height < 8) continue;
    // A digit narrower than a whole one (a 1's own box) stands at the right of its cell.
    const int32_t whole = Round(kDigitWidth * box.height);
    if (box.width < whole) {
      const int32_t right = box.x + box.width;
      box.x = right - whole;
      box.width = whole;
    }
    if (box.width > whole + whole / 2) {
      box.x += box.width - whole;  // a blank slot wider than a digit: its digit stands at the right
      box.width = whole;
    }
    box &= cv::Rect(0, 0, place.width, place.height);
    if (box.width < 5) continue;
    const cv::Mat levels = layout.levels(place);
    const SegmentLight light = MeasureSegmentLight(levels, box);
    const std::array<double, 7>& level = light.peak;
    std::array<bool, 7> lit{};
    if (digit) {
      // The form of the digit (a 9 with or without its bottom bar) its segments show best.
      const DigitPattern* pattern = nullptr;
      int32_t best = -1;
      for (const DigitPattern& p : DigitPatterns()) {
        if (p.digit != *reading.digit) continue;
        int32_t agree = 0;
        for (size_t s = 0; s < 7; ++s) agree += p.lit[s] == (level[s] >= threshold) ? 1 : 0;
        if (agree > best) {
          best = agree;
          pattern = &p;
        }
      }
      if (pattern == nullptr) continue;
      lit = pattern->lit;
    }
    judged.push_back(Judged{i, lit, light});
  }
  // What the zone's unlit segments show of themselves (their glow, the board's light): a segment
  // standing no higher than the others of the zone is unlit like them.
  std::vector<double> unlit_rises;
  for (const Judged& j : judged) {
    for (size_t s = 0; s < 7; ++s) {
      if (!j.lit[s]) unlit_rises.push_back(j.light.rise[s]);
    }
  }
  for (const Judged& j : judged) {
    std::array<bool, 7> doubtful{};
    for (size_t s = 0; s < 7; ++s) {
      if (j.lit[s]) {
        // Passed the threshold only at its edges.
        doubtful[s] = j.light.peak[s] < faint;
        continue;
      }
      // A stroke standing most of the way to the threshold, and above the zone's other unlit
      // segments.
      std::vector<double> others = unlit_rises;
      const auto own = std::find(others.begin(), others.end(), j.light.rise[s]);
      if (own != others.end()) others.erase(own);
      double glow = 0.0;
      if (!others.empty()) {
        std::nth_element(others.begin(), others.begin() + others.size() / 2, others.end());
        glow = others[others.size() / 2];
      }
      doubtful[s] = j.light.rise[s] >= faint - board && j.light.rise[s] - glow >= kAboveGlow * (threshold - board);
    }
    if (!AnotherDigitFits(j.lit, doubtful)) continue;
    SlotReading& reading = readings[j.index];
    // A blank place may hold a 1: only a 1's strokes tell, and both must show.
    if (reading.status == "empty" && !(doubtful[1] && doubtful[2])) continue;
    reading.digit.reset();
    reading.status = "unknown";
    reading.reason = "too_small";
  }
}

}  // namespace tessvark
