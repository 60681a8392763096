#include "ocr/digit_recognition.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "ocr/ink_not_digits.h"
#include "ocr/led_dots.h"
#include "ocr/segment_levels.h"
#include "ocr/segment_windows.h"
#include "ocr/zone_geometry.h"

namespace tessvark {
namespace {

// Two digits whose patterns score closer than this fit the segments alike.
constexpr double kTieMargin = 0.01;
// A box narrower than this share of its height cannot hold the seven windows of a whole digit; one
// lower than kWholeDigitRows of its slot holds a piece of a digit.
constexpr double kNarrowBoxShare = 0.3;
// Gaps along a stroke up to this share of its height are closed before its pieces are counted.
constexpr double kStrokeGapShare = 0.08;
// A piece of ink at a side of the slot at most this share of the slot wide may be a neighbour's.
constexpr double kEdgePieceShare = 0.2;
// Faint ink that reaches over this share of the slot's height is what a dim frame left of a digit.
constexpr double kFaintDigitSpanShare = 0.4;

double Clamp01(double value) {
  if (!(value > 0.0)) return 0.0;  // also NaN
  return std::min(value, 1.0);
}

// Groups the indices where keep() holds into runs of consecutive indices.
template <typename Predicate>
std::vector<IndexRun> RunsWhere(size_t count, Predicate keep) {
  std::vector<IndexRun> runs;
  for (size_t i = 0; i < count; ++i) {
    if (!keep(i)) continue;
    const int32_t index = static_cast<int32_t>(i);
    if (!runs.empty() && runs.back().end == index - 1) {
      runs.back().end = index;
    } else {
      runs.push_back(IndexRun{index, index});
    }
  }
  return runs;
}

std::vector<IndexRun> StrongRuns(const std::vector<uint64_t>& profile) {
  uint64_t peak = 0;
  for (uint64_t value : profile) peak = std::max(peak, value);
  const double limit = std::max(0.2 * static_cast<double>(peak), 2.0);
  return RunsWhere(profile.size(), [&](size_t i) { return static_cast<double>(profile[i]) >= limit; });
}

// The longest run of ink pixels in a row of length n (leftmost when tied).
std::optional<IndexRun> LongestRowRun(const uchar* row, int32_t n) {
  std::optional<IndexRun> best;
  int32_t start = -1;
  for (int32_t x = 0; x <= n; ++x) {
    const bool ink = x < n && row[x] != 0;
    if (ink && start < 0) start = x;
    if (!ink && start >= 0) {
      const IndexRun run{start, x - 1};
      if (!best || run.Length() > best->Length()) best = run;
      start = -1;
    }
  }
  return best;
}

DigitResult EmptyResult(double confidence) {
  DigitResult result;
  result.status = "empty";
  result.confidence = confidence;
  return result;
}

// Exact |x| * 1000 rounded half to even, from the significand in integer arithmetic.
double RoundOneToThousandths(double x) {
  if (x == 0.0 || !std::isfinite(x)) return x;
  const double magnitude = std::abs(x);
  // From 2^52 on every double is an integer, and so is its product with 1000.
  if (magnitude >= 4503599627370496.0) return x;
  int exponent = 0;
  const double fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction * 2^exponent
  const auto significand = static_cast<uint64_t>(std::ldexp(fraction, 53));
  const int shift = 53 - exponent;  // magnitude = significand / 2^shift, shift > 0 here
  const unsigned __int128 product = static_cast<unsigned __int128>(significand) * 1000u;
  uint64_t k = 0;
  if (shift < 100) {
    const unsigned __int128 one = 1;
    const unsigned __int128 quotient = product >> shift;
    const unsigned __int128 remainder = product & ((one << shift) - 1);
    const unsigned __int128 half = one << (shift - 1);
    k = static_cast<uint64_t>(quotient);
    if (remainder > half || (remainder == half && (k & 1u) != 0)) ++k;
  }
  const double rounded = static_cast<double>(k) / 1000.0;
  return x < 0.0 ? -rounded : rounded;
}

// Ink at a side of the slot that stands apart from the rest, thin against it, is the colon's dots
// or the neighbouring digit's edge reaching into the slot: its columns are left out. True when a
// piece was left out.
bool DropEdgeColumnPieces(std::vector<uint64_t>& columns) {
  const int32_t w = static_cast<int32_t>(columns.size());
  const std::vector<IndexRun> pieces = RunsWhere(columns.size(), [&](size_t i) { return columns[i] >= 2; });
  if (pieces.size() < 2) return false;
  auto widest_other = [&](size_t skip) {
    int32_t widest = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i != skip) widest = std::max(widest, pieces[i].Length());
    }
    return widest;
  };
  bool dropped = false;
  auto drop_if_apart = [&](size_t index, int32_t edge) {
    const IndexRun& run = pieces[index];
    if ((run.start != edge && run.end != edge) || run.Length() > kEdgePieceShare * w ||
        2 * run.Length() > widest_other(index)) {
      return;
    }
    for (int32_t x = run.start; x <= run.end; ++x) columns[x] = 0;
    dropped = true;
  };
  drop_if_apart(0, 0);
  drop_if_apart(pieces.size() - 1, w - 1);
  return dropped;
}

// The rows, as shares of a box's height, about the middle of the upper and the lower side
// segments: clear of the bars even where they are a fifth of the height thick.
constexpr std::pair<double, double> kUpperCore{0.24, 0.38};
constexpr std::pair<double, double> kLowerCore{0.62, 0.76};

}  // namespace

std::optional<int32_t> ConfirmDigit(const cv::Mat& box_image, int32_t digit, int32_t variant) {
  const cv::Mat& b = box_image;
  if (b.rows < 8 || b.cols < 5) return digit;
  const DigitPattern* pattern = PatternOf(digit, variant);
  if (pattern == nullptr) return digit;
  const double h = b.rows;
  const double w = b.cols;
  const std::array<SegmentWindow, 7> windows = SegmentWindows(h, w);
  auto any_ink = [&](const PixelWindow& win) {
    for (int32_t y = win.y0; y < win.y1; ++y) {
      const uchar* row = b.ptr<uchar>(y);
      if (std::any_of(row + win.x0, row + win.x1, [](uchar v) { return v != 0; })) return true;
    }
    return false;
  };
  std::array<bool, 7> lit = pattern->lit;
  bool changed = false;
  for (size_t i = 0; i < 7; ++i) {
    if (!pattern->lit[i]) continue;
    const SegmentWindow& r = windows[i];
    bool own_ink = true;
    if (IsSideSegment(i)) {
      // The rows about the middle of the segment, which neither bar beside it reaches.
      const bool upper = i == 1 || i == 5;
      const double y0 = upper ? kUpperCore.first * h : kLowerCore.first * h;
      const double y1 = upper ? kUpperCore.second * h : kLowerCore.second * h;
      own_ink = any_ink(SampleWindow(b, r.x0, y0, r.x1, y1));
    } else {
      // A bar stands out of the side strokes: some of its columns hold no ink about the middle of
      // the side segments beside it. A fat stroke reaching into the bar's window holds ink there.
      const PixelWindow bar = SampleWindow(b, r.x0, r.y0, r.x1, r.y1);
      const PixelWindow upper = SampleWindow(b, 0.0, kUpperCore.first * h, w, kUpperCore.second * h);
      const PixelWindow lower = SampleWindow(b, 0.0, kLowerCore.first * h, w, kLowerCore.second * h);
      // Ink in a column over some rows: any of them, or (a side stroke, not a bar's edge) most.
      auto column_ink = [&](const PixelWindow& rows, int32_t x, bool most) {
        int32_t inked = 0;
        for (int32_t y = rows.y0; y < rows.y1; ++y) inked += b.ptr<uchar>(y)[x] != 0 ? 1 : 0;
        return most ? 2 * inked > rows.y1 - rows.y0 : inked > 0;
      };
      int32_t own_columns = 0;
      for (int32_t x = bar.x0; x < bar.x1; ++x) {
        if (!column_ink(bar, x, false)) continue;
        const bool above = i != 0 && column_ink(upper, x, true);  // g and d have a side segment above
        const bool below = i != 3 && column_ink(lower, x, true);  // a and g have one below
        own_columns += (i == 6 ? !(above && below) : !(above || below)) ? 1 : 0;
      }
      own_ink = own_columns > 0;
    }
    if (!own_ink) {
      lit[i] = false;
      changed = true;
    }
  }
  if (!changed) return digit;
  // Without the segments its neighbours lit, the digit is another one, or it stands as it was
  // read when no digit lights just the rest.
  for (const DigitPattern& other : DigitPatterns()) {
    if (other.lit == lit) return other.digit;
  }
  return digit;
}

const std::array<DigitPattern, 12>& DigitPatterns() {
  static const std::array<DigitPattern, 12> patterns = {{
      {0, 0, {true, true, true, true, true, true, false}},
      {1, 0, {false, true, true, false, false, false, false}},
      {2, 0, {true, true, false, true, true, false, true}},
      {3, 0, {true, true, true, true, false, false, true}},
      {4, 0, {false, true, true, false, false, true, true}},
      {5, 0, {true, false, true, true, false, true, true}},
      {6, 0, {true, false, true, true, true, true, true}},
      {7, 0, {true, true, true, false, false, false, false}},
      {8, 0, {true, true, true, true, true, true, true}},
      {9, 0, {true, true, true, true, false, true, true}},
      {9, 1, {true, true, true, false, false, true, true}},
      {7, 1, {true, true, true, false, false, true, false}},
  }};
  return patterns;
}

cv::Mat NormalizeSlotImage(const cv::Mat& image) {
  cv::Mat value;
  if (image.channels() > 1) {
    std::vector<cv::Mat> channels;
    cv::split(image, channels);
    value = channels[0].clone();
    for (size_t i = 1; i < channels.size(); ++i) cv::max(value, channels[i], value);
  } else {
    value = image;
  }
  cv::Mat lit;
  cv::compare(value, 0, lit, cv::CMP_GT);
  cv::Mat mask = cv::Mat::zeros(image.rows, image.cols, CV_8U);
  mask.setTo(1, lit);
  return mask;
}

std::vector<IndexRun> TrimEdgeBands(std::vector<IndexRun> runs, int32_t length) {
  const double small = 0.1 * length;
  const double gap = 0.03 * length;
  while (runs.size() >= 2) {
    const IndexRun& first = runs[0];
    if (first.start == 0 && first.Length() <= small && runs[1].start - first.end - 1 >= gap) {
      runs.erase(runs.begin());
    } else {
      break;
    }
  }
  while (runs.size() >= 2) {
    const IndexRun& last = runs.back();
    const IndexRun& before = runs[runs.size() - 2];
    if (last.end == length - 1 && last.Length() <= small && last.start - before.end - 1 >= gap) {
      runs.pop_back();
    } else {
      break;
    }
  }
  return runs;
}

std::optional<IndexRun> GrowInkExtent(const std::vector<uint64_t>& profile,
                                      const std::vector<IndexRun>& strong_runs, int32_t tolerance) {
  const std::vector<IndexRun> coarse = RunsWhere(profile.size(), [&](size_t i) { return profile[i] >= 2; });
  std::vector<bool> taken(coarse.size(), false);
  std::optional<IndexRun> extent;
  for (size_t i = 0; i < coarse.size(); ++i) {
    for (const IndexRun& strong : strong_runs) {
      if (coarse[i].start <= strong.end && strong.start <= coarse[i].end) {
        taken[i] = true;
        break;
      }
    }
    if (!taken[i]) continue;
    if (!extent) {
      extent = coarse[i];
    } else {
      extent->start = std::min(extent->start, coarse[i].start);
      extent->end = std::max(extent->end, coarse[i].end);
    }
  }
  if (!extent) return std::nullopt;
  bool grew = true;
  while (grew) {
    grew = false;
    for (size_t i = 0; i < coarse.size(); ++i) {
      if (taken[i]) continue;
      const int32_t left_gap = extent->start - coarse[i].end - 1;
      const int32_t right_gap = coarse[i].start - extent->end - 1;
      if ((left_gap >= 0 && left_gap <= tolerance) || (right_gap >= 0 && right_gap <= tolerance)) {
        taken[i] = true;
        grew = true;
        extent->start = std::min(extent->start, coarse[i].start);
        extent->end = std::max(extent->end, coarse[i].end);
      }
    }
  }
  return extent;
}

std::optional<IndexRun> FindHorizontalBarExtent(const cv::Mat& mask, int32_t top, int32_t bottom,
                                                int32_t band_width) {
  const int32_t minimum = 2 * std::max(band_width, 1);
  std::optional<IndexRun> best;
  for (int32_t y = std::max(top, 0); y <= bottom && y < mask.rows; ++y) {
    const std::optional<IndexRun> run = LongestRowRun(mask.ptr<uchar>(y), mask.cols);
    if (!run || run->Length() < minimum) continue;
    if (!best || run->Length() > best->Length() ||
        (run->Length() == best->Length() && run->start > best->start)) {
      best = run;
    }
  }
  return best;
}

std::vector<InkComponent> InkComponents(const cv::Mat& mask, cv::Mat* labels) {
  // The runs of ink of every row, joined with the runs they touch in the row above (4-connected:
  // sharing a column); a component is a set of joined runs.
  struct Run {
    int32_t y;
    int32_t x0;
    int32_t x1;
  };
  std::vector<Run> runs;
  std::vector<int32_t> parent;
  auto root = [&](int32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  size_t above = 0;  // the first run of the row above
  for (int32_t y = 0; y < mask.rows; ++y) {
    const uchar* row = mask.ptr<uchar>(y);
    const size_t first = runs.size();
    for (int32_t x = 0; x < mask.cols;) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      const int32_t x0 = x;
      while (x < mask.cols && row[x] != 0) ++x;
      const int32_t index = static_cast<int32_t>(runs.size());
      runs.push_back(Run{y, x0, x - 1});
      parent.push_back(index);
      for (size_t j = above; j < first; ++j) {
        if (runs[j].x1 < x0 || runs[j].x0 > x - 1) continue;
        const int32_t a = root(index);
        const int32_t b = root(static_cast<int32_t>(j));
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
    above = first;
  }
  // Components numbered in the order of their first pixel, rows from the top.
  std::vector<int32_t> number(runs.size(), -1);
  std::vector<InkComponent> components;
  std::vector<int32_t> right;
  std::vector<int32_t> bottom;
  if (labels != nullptr) *labels = cv::Mat::zeros(mask.rows, mask.cols, CV_32S);
  for (size_t i = 0; i < runs.size(); ++i) {
    const int32_t r = root(static_cast<int32_t>(i));
    if (number[r] < 0) {
      number[r] = static_cast<int32_t>(components.size());
      components.push_back(InkComponent{0, cv::Rect(runs[i].x0, runs[i].y, 1, 1)});
      right.push_back(runs[i].x1);
      bottom.push_back(runs[i].y);
    }
    const int32_t c = number[r];
    InkComponent& component = components[c];
    component.size += runs[i].x1 - runs[i].x0 + 1;
    component.box.x = std::min(component.box.x, runs[i].x0);
    right[c] = std::max(right[c], runs[i].x1);
    bottom[c] = std::max(bottom[c], runs[i].y);
    if (labels != nullptr) {
      int32_t* row = labels->ptr<int32_t>(runs[i].y);
      std::fill(row + runs[i].x0, row + runs[i].x1 + 1, c + 1);
    }
  }
  for (size_t c = 0; c < components.size(); ++c) {
    components[c].box.width = right[c] - components[c].box.x + 1;
    components[c].box.height = bottom[c] - components[c].box.y + 1;
  }
  return components;
}

int CountSignificantComponents(const cv::Mat& mask) {
  const std::vector<InkComponent> components = InkComponents(mask);
  if (components.empty()) return 0;
  int64_t largest = 0;
  for (const InkComponent& c : components) largest = std::max(largest, c.size);
  const double minimum = std::max(0.15 * static_cast<double>(largest), 4.0);
  return static_cast<int>(std::count_if(components.begin(), components.end(), [&](const InkComponent& c) {
    return static_cast<double>(c.size) >= minimum;
  }));
}

std::optional<IndexRun> FindDigitRows(const std::vector<uint64_t>& rows) {
  const int32_t h = static_cast<int32_t>(rows.size());
  const std::vector<IndexRun> runs = TrimEdgeBands(StrongRuns(rows), h);
  if (runs.empty()) return std::nullopt;
  const int32_t tolerance = std::max(RoundHalfEven(0.03 * h), 1);
  const std::optional<IndexRun> grown = GrowInkExtent(rows, runs, tolerance);
  return grown ? *grown : IndexRun{runs.front().start, runs.back().end};
}

InkProfile MeasureInkProfile(const cv::Mat& mask, bool drop_edge_pieces) {
  InkProfile profile;
  const int32_t h = mask.rows;
  const int32_t w = mask.cols;
  if (h < 1 || w < 1) return profile;

  std::vector<uint64_t> rows(h, 0);
  bool any = false;
  for (int32_t y = 0; y < h; ++y) {
    const uchar* row = mask.ptr<uchar>(y);
    for (int32_t x = 0; x < w; ++x) {
      if (row[x] == 0) continue;
      rows[y] += row[x];
      if (!any) {
        profile.ink_left = profile.ink_right = x;
        profile.ink_top = profile.ink_bottom = y;
        any = true;
      }
      profile.ink_left = std::min(profile.ink_left, x);
      profile.ink_right = std::max(profile.ink_right, x);
      profile.ink_bottom = y;
    }
  }
  if (!any) return profile;
  profile.found = true;

  const std::vector<IndexRun> row_runs = TrimEdgeBands(StrongRuns(rows), h);
  const std::optional<IndexRun> digit_rows = FindDigitRows(rows);
  profile.top = digit_rows ? digit_rows->start : profile.ink_top;
  profile.bottom = digit_rows ? digit_rows->end : profile.ink_bottom;

  std::vector<uint64_t> columns(w, 0);
  for (int32_t y = profile.top; y <= profile.bottom; ++y) {
    const uchar* row = mask.ptr<uchar>(y);
    for (int32_t x = 0; x < w; ++x) columns[x] += row[x];
  }
  if (drop_edge_pieces) {
    profile.edge_pieces = DropEdgeColumnPieces(columns);
  } else {
    std::vector<uint64_t> kept = columns;
    profile.edge_pieces = DropEdgeColumnPieces(kept);
  }
  const std::vector<IndexRun> column_runs = StrongRuns(columns);
  if (column_runs.empty()) {
    profile.band_left = profile.ink_left;
    profile.band_right = profile.ink_right;
  } else {
    profile.band_left = column_runs.front().start;
    profile.band_right = column_runs.back().end;
  }
  const int32_t column_tolerance = std::max(RoundHalfEven(0.03 * w), 1);
  const std::optional<IndexRun> grown_columns = GrowInkExtent(columns, column_runs, column_tolerance);
  profile.grown_left = grown_columns ? grown_columns->start : profile.band_left;
  profile.grown_right = grown_columns ? grown_columns->end : profile.band_right;

  const int32_t band_width = profile.band_right - profile.band_left + 1;
  profile.width_ratio = static_cast<double>(band_width) / std::max(w, 1);

  std::vector<int32_t> lengths;
  for (const IndexRun& run : row_runs) lengths.push_back(run.Length());
  std::sort(lengths.begin(), lengths.end(), std::greater<int32_t>());
  if (lengths.size() >= 2) {
    profile.stroke_length = (lengths[0] + lengths[1]) / 2.0;
  } else if (lengths.size() == 1) {
    profile.stroke_length = lengths[0];
  } else {
    profile.stroke_length = std::max((profile.bottom - profile.top + 1 - band_width) * 0.5, 1.0);
  }

  int32_t nominal = RoundHalfEven(2.0 * band_width + profile.stroke_length);
  const std::optional<IndexRun> bar = FindHorizontalBarExtent(mask, profile.top, profile.bottom, band_width);
  if (bar) {
    profile.bar_found = true;
    nominal = std::max(nominal, bar->Length() + band_width);
  }
  profile.nominal_width = std::max(band_width, std::min(nominal, w));
  return profile;
}

namespace {

// No row's longest ink run stands distinctly out of the others: a stroke, not a digit with bars.
bool HasEvenRows(const cv::Mat& region) {
  std::vector<int32_t> lengths;
  for (int32_t y = 0; y < region.rows; ++y) {
    const std::optional<IndexRun> run = LongestRowRun(region.ptr<uchar>(y), region.cols);
    if (run) lengths.push_back(run->Length());
  }
  if (lengths.size() < 4) return false;
  std::sort(lengths.begin(), lengths.end());
  const size_t middle = lengths.size() / 2;
  const double median = lengths.size() % 2 == 1 ? lengths[middle]
                                                 : (lengths[middle - 1] + lengths[middle]) / 2.0;
  return lengths.back() < std::max(median + 2.0, 1.8 * median);
}

cv::Mat CloseStrokeGaps(const cv::Mat& mask) {
  return CloseVertically(mask, std::max(RoundHalfEven(kStrokeGapShare * mask.rows), 2));
}

}  // namespace

bool LooksLikeLoneStroke(const cv::Mat& mask, const InkProfile& profile) {
  if (profile.bottom < profile.top || profile.band_right < profile.band_left) return false;
  const cv::Mat band = mask(cv::Range(profile.top, profile.bottom + 1),
                            cv::Range(profile.band_left, profile.band_right + 1));
  if (band.empty()) return false;
  // A row of LEDs, or the two segments of a slanted 1, leave short gaps along the stroke; closed
  // up, they are the one stroke they show.
  const cv::Mat stroke = CloseStrokeGaps(band);
  if (CountSignificantComponents(stroke) != 1 || !HasEvenRows(stroke)) return false;
  const int32_t height = std::max(profile.bottom - profile.top + 1, 1);
  return height * 0.45 >= profile.band_right - profile.band_left + 1;
}

bool LooksLikeBarlessStroke(const cv::Mat& mask, const InkProfile& profile) {
  if (profile.bottom < profile.top || profile.grown_right < profile.grown_left) return false;
  const cv::Mat ink = mask(cv::Range(profile.top, profile.bottom + 1),
                           cv::Range(profile.grown_left, profile.grown_right + 1));
  const int32_t height = std::max(profile.bottom - profile.top + 1, 1);
  return HasEvenRows(CloseStrokeGaps(ink)) && height * 0.45 >= profile.band_right - profile.band_left + 1;
}

FaintInk ClassifyFaintInk(const cv::Mat& mask) {
  int32_t rows_with_ink = 0;
  int32_t top = -1;
  int32_t bottom = -1;
  int32_t left = mask.cols;
  int32_t right = -1;
  for (int32_t y = 0; y < mask.rows; ++y) {
    const uchar* row = mask.ptr<uchar>(y);
    bool any = false;
    for (int32_t x = 0; x < mask.cols; ++x) {
      if (row[x] == 0) continue;
      any = true;
      left = std::min(left, x);
      right = std::max(right, x);
    }
    if (!any) continue;
    ++rows_with_ink;
    if (top < 0) top = y;
    bottom = y;
  }
  if (right < 0) return FaintInk::Blank;
  // Ink at a side of the slot belongs to the neighbouring digit.
  if (left == 0 || right == mask.cols - 1) return FaintInk::Blank;
  // What a dim frame leaves of a digit (thin pieces of its segments) stands over much of the
  // slot's height and fills its span; specks scattered over the slot do not.
  const int32_t span = bottom - top + 1;
  if (span < kFaintDigitSpanShare * mask.rows || 2 * rows_with_ink < span) return FaintInk::Blank;
  const bool narrow = 2 * (right - left + 1) <= mask.cols;
  if (narrow && HasEvenRows(CloseStrokeGaps(mask(cv::Range(top, bottom + 1), cv::Range(left, right + 1))))) {
    return FaintInk::Stroke;
  }
  return FaintInk::Digit;
}

namespace {

// The box of the mask's columns left..right over the profile's digit rows.
DigitBox BoxOver(const cv::Mat& mask, const InkProfile& profile, int32_t left, int32_t right, const char* method) {
  DigitBox box;
  box.found = true;
  box.left = left;
  box.right = right;
  box.top = profile.top;
  box.bottom = profile.bottom;
  box.width_ratio = profile.width_ratio;
  box.edge_pieces = profile.edge_pieces;
  box.method = method;
  if (right >= left && profile.bottom >= profile.top) {
    box.image = mask(cv::Range(profile.top, profile.bottom + 1), cv::Range(left, right + 1)).clone();
  }
  return box;
}

// The ink's own columns, reaching as far as its widest bar, whose thin ends the column profile
// may miss.
DigitBox OwnInkBox(const cv::Mat& mask, const InkProfile& profile) {
  int32_t left = profile.grown_left;
  int32_t right = profile.grown_right;
  const std::optional<IndexRun> bar =
      FindHorizontalBarExtent(mask, profile.top, profile.bottom, profile.band_right - profile.band_left + 1);
  if (bar) {
    left = std::min(left, bar->start);
    right = std::max(right, bar->end);
  }
  return BoxOver(mask, profile, left, right, "projection_vertical_preserved_horizontal");
}

// The box of a digit's cell, given in picture coordinates, within a slot starting at (left, top).
DigitBox CellBox(const cv::Mat& mask, const DigitCell& cell, int32_t left, int32_t top) {
  auto clamp_to = [](int32_t value, int32_t last) { return std::max(std::min(value, last), 0); };
  DigitBox box;
  box.found = true;
  box.left = clamp_to(cell.left - left, mask.cols - 1);
  box.right = clamp_to(cell.right - left, mask.cols - 1);
  box.top = clamp_to(cell.top - top, mask.rows - 1);
  box.bottom = clamp_to(cell.bottom - top, mask.rows - 1);
  box.width_ratio = static_cast<double>(box.right - box.left + 1) / std::max(mask.cols, 1);
  box.method = "projection_wide";
  if (box.right >= box.left && box.bottom >= box.top) {
    box.image = mask(cv::Range(box.top, box.bottom + 1), cv::Range(box.left, box.right + 1)).clone();
  }
  return box;
}

}  // namespace

DigitBox FindDigitBox(const cv::Mat& mask, bool drop_edge_pieces) {
  const InkProfile profile = MeasureInkProfile(mask, drop_edge_pieces);
  if (!profile.found) return DigitBox{};
  const int32_t w = mask.cols;
  const int32_t l = profile.nominal_width;

  if (profile.width_ratio >= 0.45) return BoxOver(mask, profile, profile.band_left, profile.band_right, "projection_wide");
  enum class Anchor { Left, Right, Undecided };
  const bool right_fits = profile.band_right - l + 1 >= 0;
  const bool left_fits = profile.band_left + l - 1 < w;
  Anchor anchor = Anchor::Undecided;
  if (right_fits && !left_fits) {
    anchor = Anchor::Right;
  } else if (left_fits && !right_fits) {
    anchor = Anchor::Left;
  } else {
    const double position = (profile.band_left + profile.band_right + 1) / (2.0 * std::max(w, 1));
    if (position >= 2.0 / 3.0) {
      anchor = Anchor::Right;
    } else if (position <= 1.0 / 3.0) {
      anchor = Anchor::Left;
    }
  }
  if (anchor == Anchor::Undecided) {
    if (LooksLikeLoneStroke(mask, profile)) {
      return BoxOver(mask, profile, std::max(0, profile.grown_right - l + 1), profile.grown_right,
                     "nominal_width_right_anchored");
    }
    return BoxOver(mask, profile, profile.grown_left, profile.grown_right, "projection_vertical_preserved_horizontal");
  }

  const char* bar_method = "horizontal_bar_extent";
  const DigitBox widened =
      anchor == Anchor::Right
          ? BoxOver(mask, profile, std::max(0, profile.grown_right - l + 1), profile.grown_right,
                    profile.bar_found ? bar_method : "nominal_width_right_anchored")
          : BoxOver(mask, profile, profile.grown_left, std::min(profile.grown_left + l - 1, w - 1),
                    profile.bar_found ? bar_method : "nominal_width_left_anchored");
  // A whole digit narrower than its slot, widened, fills one side of the box, where a 3 or a 7
  // samples as a 1. A 1 is taken from a widened box only when the ink is a stroke without a bar.
  if (!widened.image.empty() && !LooksLikeBarlessStroke(mask, profile) && ScoreSegments(widened.image).digit == 1) {
    return OwnInkBox(mask, profile);
  }
  return widened;
}

double SampleVerticalBar(const cv::Mat& mask, double x0, double y0, double x1, double y1) {
  const PixelWindow win = SampleWindow(mask, x0, y0, x1, y1);
  if (win.Empty()) return 0.0;
  uint64_t ink = 0;
  for (int32_t y = win.y0; y < win.y1; ++y) {
    const uchar* row = mask.ptr<uchar>(y);
    for (int32_t x = win.x0; x < win.x1; ++x) ink += row[x];
  }
  return static_cast<double>(ink) / (static_cast<double>(win.x1 - win.x0) * (win.y1 - win.y0));
}

double SampleHorizontalBar(const cv::Mat& mask, double x0, double y0, double x1, double y1) {
  const PixelWindow win = SampleWindow(mask, x0, y0, x1, y1);
  if (win.Empty()) return 0.0;
  const int32_t d = win.x1 - win.x0;
  const int32_t bridge = std::max(d / 8, 1);
  int32_t longest_chain = 0;
  int32_t most_ink = 0;
  std::vector<IndexRun> runs;
  for (int32_t y = win.y0; y < win.y1; ++y) {
    const uchar* row = mask.ptr<uchar>(y) + win.x0;
    runs.clear();
    int32_t ink = 0;
    for (int32_t x = 0; x < d; ++x) {
      if (row[x] == 0) continue;
      ++ink;
      if (!runs.empty() && runs.back().end == x - 1) {
        runs.back().end = x;
      } else {
        runs.push_back(IndexRun{x, x});
      }
    }
    most_ink = std::max(most_ink, ink);
    // Short breaks in a bar (noise, a thin gap in the segment) are bridged, but only between
    // pieces long enough to be parts of a bar.
    size_t i = 0;
    while (i < runs.size()) {
      const int32_t first = runs[i].start;
      int32_t last = runs[i].end;
      size_t j = i + 1;
      while (j < runs.size() && runs[j].start - last - 1 <= bridge && last - first + 1 >= 4 &&
             runs[j].Length() >= 4) {
        last = runs[j].end;
        ++j;
      }
      longest_chain = std::max(longest_chain, last - first + 1);
      i = j;
    }
  }
  const double chain_share = static_cast<double>(longest_chain) / d;
  const double ink_share = static_cast<double>(most_ink) / d;
  if (chain_share < 0.12 || ink_share < 0.55) return 0.0;
  return ink_share;
}

SegmentScores ScoreSegments(const cv::Mat& box_image) {
  SegmentScores result;
  const cv::Mat b = NormalizeSlotImage(box_image);
  const double h = b.rows;
  const double w = b.cols;
  if (h >= 8 && w >= 5) {
    const std::array<SegmentWindow, 7> windows = SegmentWindows(h, w);
    for (size_t i = 0; i < 7; ++i) {
      const SegmentWindow& r = windows[i];
      result.coverage[i] = IsSideSegment(i) ? SampleVerticalBar(b, r.x0, r.y0, r.x1, r.y1)
                                            : SampleHorizontalBar(b, r.x0, r.y0, r.x1, r.y1);
    }
  }
  return MatchSegments(result.coverage);
}

SegmentScores MatchSegments(const SegmentValues& coverage) {
  SegmentScores result;
  result.coverage = coverage;
  for (size_t i = 0; i < 7; ++i) result.scores[i] = Clamp01(result.coverage[i] / 0.3);

  struct Candidate {
    int32_t digit;
    int32_t variant;
    double score;
  };
  std::vector<Candidate> candidates;
  for (const DigitPattern& pattern : DigitPatterns()) {
    double sum = 0.0;
    double least = 1.0;
    for (size_t i = 0; i < 7; ++i) {
      const double value = pattern.lit[i] ? result.scores[i] : 1.0 - result.scores[i];
      sum += value;
      least = std::min(least, value);
    }
    const double score = std::clamp(0.72 * (sum / 7.0) + 0.28 * least, 0.0, 1.0);
    candidates.push_back(Candidate{pattern.digit, pattern.variant, score});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  const Candidate& best = candidates.front();
  double runner_up = 0.0;
  for (size_t i = 1; i < candidates.size(); ++i) {
    if (candidates[i].digit != best.digit) {
      runner_up = candidates[i].score;
      break;
    }
  }
  result.best = best.score;
  result.runner_up = runner_up;
  const double margin = std::min(std::max(best.score - runner_up, 0.0) / 0.18, 1.0);
  result.confidence = std::clamp(0.85 * best.score + 0.15 * margin, 0.0, 1.0);
  if (best.score >= 0.58) {
    result.digit = best.digit;
    result.variant = best.variant;
  }
  return result;
}

SegmentValues RoundToThousandths(const SegmentValues& values) {
  SegmentValues rounded;
  for (size_t i = 0; i < values.size(); ++i) rounded[i] = RoundOneToThousandths(values[i]);
  return rounded;
}

DigitResult RecognizeDigit(const cv::Mat& zone_image, const DigitSlot& slot) {
  return RecognizeDigit(zone_image, slot, std::nullopt);
}

DigitResult RecognizeDigit(const cv::Mat& zone_image, const DigitSlot& slot, const std::optional<DigitCell>& cell,
                           const cv::Mat& levels, int32_t ink_from, const std::optional<InkLevels>& zone_levels) {
  if (zone_image.rows < 1 || zone_image.cols < 1) return EmptyResult(1.0);
  const cv::Rect place = SlotPlace(zone_image, slot);
  const cv::Mat view = zone_image(place);

  const cv::Mat mask = NormalizeSlotImage(view);
  if (mask.empty()) return EmptyResult(1.0);
  const double ink = static_cast<double>(cv::countNonZero(mask)) / (static_cast<double>(mask.rows) * mask.cols);
  const double emptiness = Clamp01(1.0 - ink / 0.06);
  // A dim frame can leave a digit less ink than the emptiness test allows: what is left of it is
  // no blank. A thin stroke is read and may only be a 1; anything else cannot be told.
  const FaintInk faint = emptiness >= 0.6 ? ClassifyFaintInk(mask) : FaintInk::None;
  const bool known_levels = levels.size() == zone_image.size();
  if (faint == FaintInk::Blank && known_levels &&
      HoldsNearlyLitDigit(levels(place), ink_from)) {
    // A digit just below the threshold (a dim frame) leaves specks: no blank.
    DigitResult result;
    result.status = "unknown";
    result.slot_width = mask.cols;
    result.slot_height = mask.rows;
    result.ink_fraction = ink;
    return result;
  }
  if (faint == FaintInk::Blank) {
    DigitResult result = EmptyResult(emptiness);
    result.slot_width = mask.cols;
    result.slot_height = mask.rows;
    result.ink_fraction = ink;
    return result;
  }

  const DigitBox box = cell ? CellBox(mask, *cell, place.x, place.y) : FindDigitBox(mask);
  if (!box.found || box.image.empty()) return EmptyResult(1.0);
  // A box much lower than its slot is a piece of a digit, whose junctions may fill its middle.
  const bool whole = box.image.rows >= kWholeDigitRows * mask.rows;
  if (std::string no_digit = whole ? BoxInkIsNoDigit(box.image) : ""; !no_digit.empty()) {
    // Solid ink, or the board around a dark digit read the wrong way round: an 8's or a 0's
    // segments sample lit in it, yet no digit fills its counters.
    DigitResult result;
    result.status = "unknown";
    result.reason = std::move(no_digit);
    result.slot_width = mask.cols;
    result.slot_height = mask.rows;
    result.ink_fraction = ink;
    return result;
  }
  // The LEDs of a dotted board joined along their segments, whose bars then sample as bars; a
  // segment holding an LED is lit even where too few of them are to sample as one.
  const std::vector<cv::Rect> leds = LedsOf(box.image);
  const cv::Mat digit = CloseLedGaps(box.image, leds);
  SegmentScores s = ScoreSegments(digit);
  if (!leds.empty()) {
    const SegmentValues held = SegmentsHoldingLeds(leds, digit.rows, digit.cols);
    SegmentValues coverage = s.coverage;
    for (size_t i = 0; i < 7; ++i) coverage[i] = std::max(coverage[i], held[i]);
    s = MatchSegments(coverage);
  }
  // A thin piece of ink at a side of the slot, apart from the rest, is often the colon's dots or
  // the neighbouring digit's edge reaching in: a reading that changes without it is not trusted.
  if (s.digit && box.edge_pieces) {
    const DigitBox own = FindDigitBox(mask, true);
    if (!own.image.empty() && ScoreSegments(own.image).digit != s.digit) s.digit.reset();
  }
  // Two digits that fit the segments equally well: the picture does not tell which it shows.
  if (s.digit && s.best - s.runner_up < kTieMargin) s.digit.reset();
  // A side segment lit only by the tips of the bars around it, or a bar lit only by a fat stroke,
  // is not the digit's own: without it a 9 may be a 3 and a 7 a 1. The picture then does not
  // tell which it shows, and the digit is withheld rather than swapped for another; but a 3 none
  // of whose bars stands out of the stroke is one fat stroke, which only a 1 is.
  std::string reason;
  if (s.digit) {
    const std::optional<int32_t> confirmed = ConfirmDigit(digit, *s.digit, s.variant);
    if (confirmed != s.digit && !(*s.digit == 3 && confirmed == 1)) {
      s.digit.reset();
      reason = "withheld";
    }
    if (s.digit) s.digit = confirmed;
  }
  // In a box much narrower than tall every window falls on the same few columns: only a 1 can be
  // told there.
  const bool only_one = faint == FaintInk::Stroke || box.image.cols < kNarrowBoxShare * box.image.rows;
  if (faint == FaintInk::Digit || (only_one && s.digit != 1)) s.digit.reset();
  if (s.digit && known_levels) {
    const cv::Mat slot_levels = levels(place);
    if (!UnlitSegmentsStayDark(mask, slot_levels, box, *s.digit, s.variant)) {
      s.digit.reset();
    } else if (zone_levels && !LitSegmentsStandOut(mask, slot_levels, box, *s.digit, s.variant, *zone_levels)) {
      s.digit.reset();
      reason = "withheld";
    }
  }

  DigitResult result;
  result.digit = s.digit;
  result.status = s.digit ? "digit" : "unknown";
  if (!s.digit) result.reason = std::move(reason);
  result.confidence = s.confidence;
  result.scored = true;
  result.coverage = RoundToThousandths(s.coverage);
  result.scores = RoundToThousandths(s.scores);
  result.box_method = box.method;
  result.slot_width = mask.cols;
  result.slot_height = mask.rows;
  result.box_left = box.left;
  result.box_top = box.top;
  result.box_width = box.image.cols;
  result.box_height = box.image.rows;
  result.width_ratio = box.width_ratio;
  result.ink_fraction = ink;
  return result;
}

}  // namespace tessvark
