#include "ocr/segment_bars.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tessvark {
namespace {

// Every segment a digit lights stands at least this share of the zone's contrast above the levels
// beside it; softened or glared light over a counter or the board round a digit leaves a segment
// standing hardly at all above them. Such a segment is light spread over the digit where it lies
// this share above the board, or where a segment the digit leaves unlit stands out as a bar by
// kUnlitBar (a glared digit's faded segments); one as dark as the board round it, among clean
// unlit segments, is one the board itself leaves out (a row an LED matrix lacks).
constexpr double kBarStandsOut = 0.12;
constexpr double kLifted = 0.1;
constexpr double kUnlitBar = 0.15;
// A digit each of whose lit segments stands this share of the zone's contrast above the levels
// beside it and reaches kClearLevel of the way to the zone's lit level, its unlit ones not
// standing out, is sharp (ghosts stay dimmer).
constexpr double kClearBars = 0.5;
constexpr double kClearLevel = 0.8;

// The mean level of each column over rows y0..y1 - 1 (across the side segments), or of each row
// over columns x0..x1 - 1 (across the bars).
std::vector<double> ColumnMeans(const cv::Mat& levels, int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
  std::vector<double> out(std::max(0, x1 - x0), 0.0);
  if (y1 <= y0) return out;
  for (int32_t y = y0; y < y1; ++y) {
    const uchar* row = levels.ptr<uchar>(y);
    for (int32_t x = x0; x < x1; ++x) out[x - x0] += row[x];
  }
  for (double& v : out) v /= (y1 - y0);
  return out;
}

std::vector<double> RowMeans(const cv::Mat& levels, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  std::vector<double> out(std::max(0, y1 - y0), 0.0);
  if (x1 <= x0) return out;
  for (int32_t y = y0; y < y1; ++y) {
    const uchar* row = levels.ptr<uchar>(y);
    double sum = 0.0;
    for (int32_t x = x0; x < x1; ++x) sum += row[x];
    out[y - y0] = sum / (x1 - x0);
  }
  return out;
}

struct Bar {
  double stands = 0.0;  // above the levels beside it
  double level = 0.0;   // its peak
};

// A bar looked for in profile p (index 0 at `origin`): the highest level over from..to, followed
// uphill towards `limit` (light that rises on up to it is no bar of this segment's: none, a box
// placed a little off its digit leaves the bar's top just outside the window). What it stands
// above: the least levels towards `limit`, out to `inner` from it or to `limit`, whichever is
// further (the digit's counter), and the least out to `outer` on the other side where the
// profile reaches that far (the board round the digit; the middle bar has a counter there too).
Bar BarOf(const std::vector<double>& p, int32_t origin, double from, double to, double limit, double inner,
          double outer) {
  const int32_t n = static_cast<int32_t>(p.size());
  if (n == 0) return {};
  auto index = [&](double v) { return static_cast<int32_t>(std::lround(v)) - origin; };
  auto clamped = [&](int32_t i) { return std::clamp(i, 0, n - 1); };
  const int32_t lo = clamped(index(std::min(from, to)));
  const int32_t hi = clamped(index(std::max(from, to)));
  int32_t peak = lo;
  for (int32_t i = lo; i <= hi; ++i) {
    if (p[i] > p[peak]) peak = i;
  }
  const int32_t stop = clamped(index(limit));
  const int32_t in = stop >= peak ? 1 : -1;
  while (peak != stop && p[peak + in] > p[peak]) peak += in;
  const bool window_holds_limit = stop >= lo && stop <= hi;
  if (peak == stop && !window_holds_limit) return {0.0, p[peak]};
  auto least = [&](int32_t a, int32_t b) {
    if (a > b) std::swap(a, b);
    return *std::min_element(p.begin() + a, p.begin() + b + 1);
  };
  const int32_t inward = std::max(static_cast<int32_t>(std::lround(inner)), std::abs(stop - peak));
  double beside = least(peak, clamped(peak + in * inward));
  const int32_t far = index(outer);
  if (far >= 0 && far < n) beside = std::max(beside, least(peak, far));
  return {p[peak] - beside, p[peak]};
}

// How far each of a digit's seven segments stands above the levels beside it, and its peak level.
// `levels` are the slot's grey levels (lit bright), `box` the digit's box in it; the levels beside
// the box in the slot count as the board round the digit.
struct SegmentBars {
  SegmentValues stands{};
  SegmentValues level{};
};

SegmentBars BarContrasts(const cv::Mat& levels, const cv::Rect& box) {
  SegmentBars out{};
  const cv::Rect inside = box & cv::Rect(0, 0, levels.cols, levels.rows);
  if (inside.height < 8 || inside.width < 5) return out;
  const double w = box.width;
  const double h = box.height;
  const double x = box.x;
  const double y = box.y;
  // The board round the digit, as far as the slot reaches.
  const int32_t cx0 = std::max(0, static_cast<int32_t>(x - 0.25 * w));
  const int32_t cx1 = std::min(levels.cols, static_cast<int32_t>(x + 1.25 * w) + 1);
  const int32_t ry0 = std::max(0, static_cast<int32_t>(y - 0.15 * h));
  const int32_t ry1 = std::min(levels.rows, static_cast<int32_t>(y + 1.15 * h) + 1);
  auto rows = [&](double a, double b) {
    return std::pair<int32_t, int32_t>{std::clamp(static_cast<int32_t>(y + a * h), 0, levels.rows),
                                       std::clamp(static_cast<int32_t>(y + b * h), 0, levels.rows)};
  };
  const auto [uy0, uy1] = rows(0.17, 0.4);
  const auto [ly0, ly1] = rows(0.6, 0.83);
  const std::vector<double> upper = ColumnMeans(levels, uy0, uy1, cx0, cx1);
  const std::vector<double> lower = ColumnMeans(levels, ly0, ly1, cx0, cx1);
  const int32_t mx0 = std::clamp(static_cast<int32_t>(x + 0.3 * w), 0, levels.cols);
  const int32_t mx1 = std::clamp(static_cast<int32_t>(x + 0.7 * w) + 1, 0, levels.cols);
  const std::vector<double> middle = RowMeans(levels, mx0, mx1, ry0, ry1);
  const double right = x + w - 1.0;
  const double bottom = y + h - 1.0;
  // a, d and g across the middle columns; b, c, e, f across the upper and lower rows.
  const std::array<Bar, 7> bars = {
      BarOf(middle, ry0, y - 0.05 * h, y + 0.2 * h, y + 0.35 * h, 0.3 * h, y - 0.15 * h),
      BarOf(upper, cx0, right - 0.3 * w, right + 0.05 * w, x + 0.5 * w, 0.35 * w, right + 0.25 * w),
      BarOf(lower, cx0, right - 0.3 * w, right + 0.05 * w, x + 0.5 * w, 0.35 * w, right + 0.25 * w),
      BarOf(middle, ry0, bottom - 0.2 * h, bottom + 0.05 * h, y + 0.65 * h, 0.3 * h, bottom + 0.15 * h),
      BarOf(lower, cx0, x - 0.05 * w, x + 0.3 * w, x + 0.5 * w, 0.35 * w, x - 0.25 * w),
      BarOf(upper, cx0, x - 0.05 * w, x + 0.3 * w, x + 0.5 * w, 0.35 * w, x - 0.25 * w),
      // The middle bar has a counter on either side: followed uphill either way.
      std::max(BarOf(middle, ry0, y + 0.38 * h, y + 0.62 * h, y + 0.25 * h, 0.25 * h, y + 0.85 * h),
               BarOf(middle, ry0, y + 0.38 * h, y + 0.62 * h, y + 0.75 * h, 0.25 * h, y + 0.15 * h),
               [](const Bar& a, const Bar& b) { return a.stands < b.stands; }),
  };
  for (size_t i = 0; i < 7; ++i) {
    out.stands[i] = bars[i].stands;
    out.level[i] = bars[i].level;
  }
  return out;
}

}  // namespace

LitBars JudgeLitBars(const cv::Mat& levels, const cv::Rect& box, int32_t digit, const InkLevels& zone) {
  LitBars out;
  // The segments the digit lights in each of its forms, and those it lights in none.
  std::array<bool, 7> lit{};
  std::array<bool, 7> unlit{};
  lit.fill(true);
  unlit.fill(true);
  bool known = false;
  for (const DigitPattern& pattern : DigitPatterns()) {
    if (pattern.digit != digit) continue;
    known = true;
    for (size_t i = 0; i < 7; ++i) {
      lit[i] = lit[i] && pattern.lit[i];
      unlit[i] = unlit[i] && !pattern.lit[i];
    }
  }
  const double contrast = zone.lit - zone.board;
  if (!known || contrast <= 0.0) return out;
  const SegmentBars bars = BarContrasts(levels, box);
  bool flat = false;
  bool lifted = false;
  bool unlit_bar = false;
  double least = contrast;
  double dimmest = zone.lit;
  for (size_t i = 0; i < 7; ++i) {
    if (lit[i]) {
      least = std::min(least, bars.stands[i]);
      dimmest = std::min(dimmest, bars.level[i]);
      if (bars.stands[i] < kBarStandsOut * contrast) {
        flat = true;
        lifted = lifted || bars.level[i] >= zone.board + kLifted * contrast;
      }
    }
    unlit_bar = unlit_bar || (unlit[i] && bars.stands[i] >= kUnlitBar * contrast);
  }
  out.spread = flat && (lifted || unlit_bar);
  out.clear = least >= kClearBars * contrast && dimmest >= zone.board + kClearLevel * contrast && !unlit_bar;
  return out;
}

}  // namespace tessvark
