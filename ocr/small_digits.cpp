#include "ocr/small_digits.h"

#include <algorithm>
#include <array>
#include <initializer_list>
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
// ... or, on a soft digit whose light beside it rose with it, at least this share of the way from the
// board to the light of the digit's lit segments, and kAboveGlow of the way to the threshold above
// the light of the zone's other unlit segments.
constexpr double kLikeLit = 0.75;
// A lit segment stands at least this share of the way from the board to the threshold above the
// digit's counter beside it.
constexpr double kOverCounter = 0.3;
// A whole digit is about this share of its height wide; a 1's strokes stop about kOneShortOfBars
// of their height short of its bars' outer edges.
constexpr double kDigitWidth = 0.56;
constexpr double kOneShortOfBars = 0.15;
// The rows of a side segment's middle and the columns of a bar's, as shares of the box: clear of
// the segments beside them.
constexpr std::pair<double, double> kUpperMiddle{0.22, 0.4};
constexpr std::pair<double, double> kLowerMiddle{0.6, 0.78};
constexpr std::pair<double, double> kBarMiddle{0.3, 0.7};
// A 1 stands at the right of its whole digit's box: its bars, where a 7's or another digit's would
// show, are looked for in the columns clear of its stroke and of the light round it (softening, a
// graphic's outline), which reaches into the middle of the box.
constexpr std::pair<double, double> kOneBarMiddle{0.15, 0.5};
// A stroke is about this share of its digit's height wide.
constexpr double kStrokeShare = 0.12;

int32_t Round(double v) { return static_cast<int32_t>(std::lround(v)); }

}  // namespace

SegmentLight MeasureSegmentLight(const cv::Mat& levels, const cv::Rect& box, bool one,
                                 const std::array<bool, 7>& which) {
  const std::pair<double, double> bar_middle = one ? kOneBarMiddle : kBarMiddle;
  SegmentLight out;
  const std::array<SegmentWindow, 7> windows = SegmentWindows(box.height, box.width);
  // Beyond the window by a stroke's width, clear of the edges of a stroke wider than the window.
  const int32_t beyond = std::max(Round(kStrokeShare * box.height), 1) + 1;
  // The profile across a segment at one place along it: `at(k)` for k from `first` to `last`
  // inclusive, the window's pixels from first + 1 to last - 1; `opposite`, where the segments
  // across the digit begin.
  auto measure = [&](auto at, int32_t first, int32_t last, std::initializer_list<int32_t> opposite, LevelCounts& peaks,
                     LevelCounts& rises, LevelCounts& over_counters) {
    uchar peak = 0;
    int32_t peak_at = first + 1;
    for (int32_t k = first + 1; k < last; ++k) {
      if (at(k) > peak) {
        peak = at(k);
        peak_at = k;
      }
    }
    const uchar beside = std::max(at(first), at(last));
    peaks.Add(peak);
    rises.Add(static_cast<uchar>(peak > beside ? peak - beside : 0));
    uchar counter = 0;
    for (const int32_t end : opposite) {
      uchar darkest = peak;
      for (int32_t k = std::min(peak_at, end); k <= std::max(peak_at, end); ++k) darkest = std::min(darkest, at(k));
      counter = std::max(counter, darkest);
    }
    over_counters.Add(static_cast<uchar>(peak - counter));
  };
  for (size_t i = 0; i < 7; ++i) {
    if (!which[i]) continue;
    const SegmentWindow& w = windows[i];
    LevelCounts peaks;
    LevelCounts rises;
    LevelCounts over_counters;
    if (IsSideSegment(i)) {
      const bool upper = i == 1 || i == 5;
      const auto rows = upper ? kUpperMiddle : kLowerMiddle;
      const int32_t first = std::max(box.x + Round(w.x0) - 1 - beyond, 0);
      const int32_t last = std::min(box.x + Round(w.x1) + beyond, levels.cols - 1);
      const bool right = i == 1 || i == 2;
      const int32_t opposite = std::clamp(box.x + Round(right ? windows[5].x1 : windows[1].x0), 0, levels.cols - 1);
      for (int32_t y = box.y + Round(rows.first * box.height); y < box.y + Round(rows.second * box.height); ++y) {
        if (y < 0 || y >= levels.rows || last - first < 2) continue;
        const uchar* row = levels.ptr<uchar>(y);
        measure([&](int32_t x) { return row[x]; }, first, last, {opposite}, peaks, rises, over_counters);
      }
    } else {
      const int32_t first = std::max(box.y + Round(w.y0) - 1 - beyond, 0);
      const int32_t last = std::min(box.y + Round(w.y1) + beyond, levels.rows - 1);
      auto row_at = [&](double y) { return std::clamp(box.y + Round(y), 0, levels.rows - 1); };
      const int32_t above = i == 3 ? row_at(windows[6].y1) : row_at(windows[0].y1);
      const int32_t below = i == 0 ? row_at(windows[6].y0) : row_at(windows[3].y0);
      for (int32_t x = box.x + Round(bar_middle.first * box.width); x < box.x + Round(bar_middle.second * box.width);
           ++x) {
        if (x < 0 || x >= levels.cols || last - first < 2) continue;
        const auto at = [&](int32_t y) { return levels.ptr<uchar>(y)[x]; };
        if (i == 6) {
          measure(at, first, last, {above, below}, peaks, rises, over_counters);
        } else {
          measure(at, first, last, {i == 0 ? below : above}, peaks, rises, over_counters);
        }
      }
    }
    if (peaks.total > 0) {
      out.peak[i] = peaks.LevelAt(peaks.total / 2);
      out.rise[i] = rises.LevelAt(rises.total / 2);
      out.over_counter[i] = over_counters.LevelAt(over_counters.total / 2);
    }
  }
  return out;
}


bool AnotherDigitFits(int32_t digit, const std::array<bool, 7>& lit, const std::array<bool, 7>& doubtful) {
  for (const DigitPattern& other : DigitPatterns()) {
    if (other.digit == digit) continue;
    bool fits = true;
    for (size_t i = 0; i < 7 && fits; ++i) fits = other.lit[i] == lit[i] || doubtful[i];
    if (fits) return true;
  }
  return false;
}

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
    int32_t digit = -1;  // none for a blank place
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
      box = CellRect(*layout.cells[i]) - place.tl();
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
    const SegmentLight light = MeasureSegmentLight(levels, box, digit && *reading.digit == 1);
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
    judged.push_back(Judged{i, digit ? *reading.digit : -1, lit, light});
  }
  // What the zone's unlit segments show of themselves (their glow, the board's light): a segment
  // standing no higher than the others of the zone is unlit like them.
  std::vector<double> unlit_rises;
  std::vector<double> unlit_peaks;
  for (const Judged& j : judged) {
    for (size_t s = 0; s < 7; ++s) {
      if (j.lit[s]) continue;
      unlit_rises.push_back(j.light.rise[s]);
      unlit_peaks.push_back(j.light.peak[s]);
    }
  }
  // The middle of `values` without one of `own`; `none` for none.
  auto others_middle = [](std::vector<double> values, double own, double none) {
    const auto at = std::find(values.begin(), values.end(), own);
    if (at != values.end()) values.erase(at);
    if (values.empty()) return none;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
  };
  for (const Judged& j : judged) {
    // The light of the digit's lit segments.
    std::vector<double> lit_peaks;
    for (size_t s = 0; s < 7; ++s) {
      if (j.lit[s]) lit_peaks.push_back(j.light.peak[s]);
    }
    const double lit_light = others_middle(lit_peaks, -1.0, threshold);
    std::array<bool, 7> doubtful{};
    for (size_t s = 0; s < 7; ++s) {
      if (j.lit[s]) {
        // Passed the threshold only at its edges, or no stroke of its own.
        doubtful[s] = j.light.peak[s] < faint || j.light.over_counter[s] < kOverCounter * (threshold - board);
        continue;
      }
      // A stroke standing most of the way to the threshold, and above the zone's other unlit
      // segments. Beside a stroke softening took, the light rises with it (a small digit's hollows
      // are a pixel or two): it stands most of the way above the board beside it, or holds nearly
      // the light of the digit's lit segments, well above that of the zone's other unlit ones.
      const double rise = j.light.rise[s];
      const double peak = j.light.peak[s];
      const double above = kAboveGlow * (threshold - board);
      const bool stands_out =
          rise >= faint - board || (peak - board >= kLikeLit * (lit_light - board) &&
                                    peak - std::max(board, others_middle(unlit_peaks, peak, board)) >= above);
      doubtful[s] = peak >= faint && rise - others_middle(unlit_rises, rise, 0.0) >= above && stands_out;
    }
    if (!AnotherDigitFits(j.digit, j.lit, doubtful)) continue;
    SlotReading& reading = readings[j.index];
    // A blank place may hold a 1: only a 1's strokes tell, and both must show.
    if (reading.status == "empty" && !(doubtful[1] && doubtful[2])) continue;
    PutInDoubt(reading, "too_small");
  }
}

}  // namespace tessvark
