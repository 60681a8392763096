#include "ocr/one_strokes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace tessvark {
namespace {

// The upper and lower segment of a 1 are looked for over these rows (shares of the digits' rows),
// clear of the gap between them.
constexpr std::pair<double, double> kUpperRows{0.1, 0.45};
constexpr std::pair<double, double> kLowerRows{0.55, 0.9};
// Strokes this share of the digits' height apart are two strokes (a 1's and a ghost's beside it).
constexpr double kStrokesApart = 0.25;
// A lost 1's stroke stands this share of the zone's contrast above the board and the other strokes
// beside it.
constexpr double kStrokeStands = 0.2;
// A stroke's columns are inked over these shares of the digit's rows (see RightStroke).
constexpr double kStrokeRows = 0.5;
constexpr double kStrokeEdgeRows = 0.25;
// Ink left of a 1's stroke, past a gap of kStrokeGap, counts from pieces of this share of the
// squared height (a bar's piece, a matrix's dot, not noise). A 7's top bar holds kBarInk of it over
// the top kTopRows of the digit (from kAboveOne above the 1's own box, whose stroke may stop short
// of the bars), in pieces lower than kBarRows of the height (a side segment is higher), and
// reaches kBarReach of the height left of the stroke.
constexpr double kStrokeGap = 0.05;
constexpr double kLeastPiece = 0.001;
constexpr double kBarInk = 0.01;
constexpr double kBarRows = 0.35;
constexpr double kTopRows = 0.2;
constexpr double kAboveOne = 0.1;
constexpr double kBarReach = 0.18;
// A 7's top bar reaches at least this share of its height left of its stroke, however fat the
// stroke or short the bar; the top of a 1's stroke hardly reaches past it.
constexpr double kSevenBarReach = 0.07;
// A leading 1 in the next digit's place (see StrokeBeforeDigit).
constexpr double kOneWidest = 0.3;
constexpr double kOneApart = 0.06;
constexpr double kRestWidest = 0.3;
constexpr double kOneRows = 0.7;
// A 1 read from a stroke this share of the height wide is a blob of light (a digit spread by
// softening, a reflection), no stroke.
constexpr double kOneBlob = 0.45;

int32_t Round(double v) { return static_cast<int32_t>(std::lround(v)); }

// The digit's box in picture coordinates: its cell where the layout found one, else the box the
// recognizer read it in.
cv::Rect PlaceBox(const InkLayout& layout, size_t index, const cv::Rect& place, const DigitResult& result) {
  if (index < layout.cells.size() && layout.cells[index]) return CellRect(*layout.cells[index]);
  return cv::Rect(place.x + result.box_left, place.y + result.box_top, result.box_width, result.box_height);
}

// Per column of [0, end) over `rows`, the lesser of the column's median level over a 1's upper and
// its lower segment rows: high only where a stroke runs through both. A thin stroke left leaning by
// a pixel after the shear counts by its brightest of three columns.
std::vector<double> StrokeLevels(const cv::Mat& levels, int32_t end, int32_t top, int32_t height) {
  std::vector<double> out(static_cast<size_t>(end), 255.0);
  for (const auto& [from, to] : {kUpperRows, kLowerRows}) {
    const int32_t y0 = std::max(top + Round(from * height), 0);
    const int32_t y1 = std::min(top + Round(to * height), levels.rows);
    if (y1 <= y0 || end <= 0) return std::vector<double>(static_cast<size_t>(std::max(end, 0)), 0.0);
    cv::Mat widened;
    cv::dilate(levels(cv::Range(y0, y1), cv::Range(0, end)), widened, cv::Mat::ones(1, 3, CV_8UC1));
    // A row of the transposed band is a column of the picture: its median in place.
    cv::Mat columns = widened.t();
    for (int32_t x = 0; x < end; ++x) {
      uchar* column = columns.ptr<uchar>(x);
      std::nth_element(column, column + columns.cols / 2, column + columns.cols);
      out[static_cast<size_t>(x)] = std::min(out[static_cast<size_t>(x)], static_cast<double>(column[columns.cols / 2]));
    }
  }
  return out;
}

// The ink pixels of each column of `box` (picture coordinates; the picture holds 0 and 255).
std::vector<int32_t> ColumnInk(const cv::Mat& ink, const cv::Rect& box) {
  std::vector<int32_t> counts(static_cast<size_t>(std::max(box.width, 0)), 0);
  if (box.empty()) return counts;
  cv::Mat sums;
  cv::reduce(ink(box), sums, 0, cv::REDUCE_SUM, CV_32S);
  for (int32_t x = 0; x < box.width; ++x) counts[static_cast<size_t>(x)] = sums.at<int32_t>(0, x) / 255;
  return counts;
}

// Whether the digit's box (picture coordinates) holds at its left a lone stroke standing apart
// from the rest of its ink: a leading 1 that the layout put in the next digit's place. The stroke
// is narrower than kOneWidest of the digits' `height` and inked over both of a 1's segments; a gap
// of at least kOneApart of the height follows it (the segments of one digit stand closer), wider
// than any gap inside the ink after it, which is at least kRestWidest wide.
bool StrokeBeforeDigit(const cv::Mat& ink, const cv::Rect& box, int32_t height) {
  const std::vector<int32_t> inked = ColumnInk(ink, box);
  const auto next = [&](int32_t x, bool ink_wanted) {
    while (x < box.width && (inked[static_cast<size_t>(x)] > 0) != ink_wanted) ++x;
    return x;
  };
  const int32_t start = next(0, true);
  const int32_t stop = next(start, false);
  const int32_t rest = next(stop, true);
  if (rest >= box.width || stop - start > kOneWidest * height || rest - stop < std::max(2.0, kOneApart * height)) {
    return false;
  }
  int32_t rest_end = box.width;
  while (rest_end > rest && inked[static_cast<size_t>(rest_end - 1)] == 0) --rest_end;
  if (rest_end - rest < kRestWidest * height) return false;
  // The columns between the dots of a sparse LED digit leave gaps as wide inside its ink.
  for (int32_t gap = next(rest, false); gap < rest_end; gap = next(next(gap, true), false)) {
    if (next(gap, true) - gap >= rest - stop) return false;
  }
  cv::Mat rows;
  cv::reduce(ink(cv::Rect(box.x + start, box.y, stop - start, box.height)), rows, 1, cv::REDUCE_MAX);
  return cv::countNonZero(rows) >= kOneRows * box.height;
}

// The rightmost stroke of `box` (picture coordinates) as [left, right], or {-1, -1}: a column inked
// over kStrokeRows of its rows, with the columns left of it inked over kStrokeEdgeRows of them (the
// edges of a stroke of dots, of a rounded one).
std::pair<int32_t, int32_t> RightStroke(const cv::Mat& ink, const cv::Rect& box) {
  const std::vector<int32_t> counts = ColumnInk(ink, box);
  const auto inked = [&](int32_t x) { return counts[static_cast<size_t>(x - box.x)]; };
  int32_t x = box.x + box.width - 1;
  while (x >= box.x && inked(x) < kStrokeRows * box.height) --x;
  if (x < box.x) return {-1, -1};
  const int32_t right = x;
  while (x > box.x && inked(x - 1) >= kStrokeEdgeRows * box.height) --x;
  return {x, right};
}

// Whether a 1 read in `box` of `place` (picture coordinates) is in doubt: its stroke as wide as a
// blob, or the place holds a 7's top bar left of its stroke that its box left out, with less ink
// below it there (more is another stroke: a 1 whose box took the next digit's edge for its own).
// Pieces at the place's left side are a neighbour's; a dot-matrix 1's flag reaches no further left
// than about a stroke's width. `height` is the height of the zone's digits.
bool OneInDoubt(const cv::Mat& ink, const cv::Rect& place, const cv::Rect& box, int32_t height) {
  // The stroke read is in the box (the place may hold the next digit's edge).
  const auto [left, right] = RightStroke(ink, box & place);
  if (left < 0) return false;
  if (right - left + 1 > kOneBlob * height) return true;
  const int32_t gap = std::max(1, Round(kStrokeGap * height));
  if (left - gap <= place.x) return false;
  const int32_t top = std::max(0, box.y - Round(kAboveOne * height));
  const int32_t bottom = std::min(ink.rows, box.y + box.height);
  const cv::Mat beside = ink(cv::Rect(place.x, top, left - gap - place.x, bottom - top));
  const double square = static_cast<double>(height) * height;
  const int32_t bar_rows = box.y - top + Round(kTopRows * height);
  int64_t bar_ink = 0;
  int64_t below_ink = 0;
  int32_t bar_left = beside.cols;
  for (const InkComponent& piece : InkComponents(beside)) {
    if (piece.box.x == 0 || piece.size < kLeastPiece * square) continue;
    if (piece.box.y < bar_rows && piece.box.height < kBarRows * height) {
      bar_ink += piece.size;
      bar_left = std::min(bar_left, piece.box.x);
    } else {
      below_ink += piece.size;
    }
  }
  return bar_ink >= kBarInk * square && below_ink < bar_ink && beside.cols - bar_left + gap >= kBarReach * height;
}

// Whether a 7 read in `box` (picture coordinates) is in doubt: its top bar reaches no further left
// than its stroke (the top of a fat or leaning 1's stroke).
bool SevenInDoubt(const cv::Mat& ink, const cv::Rect& box) {
  const auto [left, right] = RightStroke(ink, box);
  if (left < 0) return false;
  int32_t bar_left = left;
  const int32_t top_rows = std::max(1, Round(kTopRows * box.height));
  for (int32_t y = box.y; y < box.y + top_rows; ++y) {
    const uchar* row = ink.ptr<uchar>(y);
    for (int32_t x = box.x; x < bar_left; ++x) {
      if (row[x] != 0) {
        bar_left = x;
        break;
      }
    }
  }
  return left - bar_left < kSevenBarReach * box.height;
}

// A lost leading 1: the places before the first digit are all empty, and the levels left of that
// digit show a 1's stroke standing above the board on either side of it (so not the slope up to
// the next digit's light, nor a frame's line at the zone's edge) and above any other stroke there.
// The last empty place says so ("faint_ink"), and the value read without it is weighed against
// what the field showed (see WeighShorterReading): a blank place may show its ghosts so as well.
void JudgeLostLeadingOne(const InkLayout& layout, const InkLevels& zone, const std::vector<cv::Rect>& places,
                         const std::vector<DigitResult>& results, std::vector<SlotReading>& readings) {
  size_t first = 0;
  while (first < readings.size() && readings[first].status == "empty") ++first;
  if (first == 0 || first >= readings.size() || readings[first].status != "digit") return;
  const cv::Rect box = PlaceBox(layout, first, places[first], results[first]);
  const int32_t height = box.height;
  if (height < 8) return;
  if (StrokeBeforeDigit(layout.picture, box & cv::Rect(0, 0, layout.picture.cols, layout.picture.rows), height)) {
    PutInDoubt(readings[first], "places_unclear");
    return;
  }
  const int32_t next = std::min(box.x, layout.levels.cols);
  const int32_t end = next - std::max(1, Round(kStrokeGap * height));
  const int32_t begin = std::max(places[0].x, 0);
  const int32_t apart = std::max(2, Round(kStrokesApart * height));
  if (end - begin < 2) return;
  const std::vector<double> s = StrokeLevels(layout.levels, next, box.y, height);
  const int32_t at = static_cast<int32_t>(std::max_element(s.begin() + begin, s.begin() + end) - s.begin());
  if (at < apart / 2) return;
  const double peak = s[static_cast<size_t>(at)];
  double beside = *std::min_element(s.begin() + std::max(0, at - apart), s.begin() + at);
  beside = std::max(beside, *std::min_element(s.begin() + at + 1, s.end()));
  // The ghosts of the place's unlit segments stand as high as its other strokes.
  for (int32_t x = 0; x < end; ++x) {
    if (std::abs(x - at) >= apart) beside = std::max(beside, s[static_cast<size_t>(x)]);
  }
  if (peak - beside < kStrokeStands * (zone.lit - zone.board)) return;
  if (readings[first - 1].reason.empty()) readings[first - 1].reason = "faint_ink";
}

}  // namespace

void JudgeOneStrokes(const InkLayout& layout, const std::optional<InkLevels>& zone_levels,
                     const std::vector<cv::Rect>& places, const std::vector<DigitResult>& results,
                     std::vector<SlotReading>& readings) {
  const size_t n = std::min({readings.size(), places.size(), results.size()});
  if (n == 0 || layout.picture.empty()) return;
  const cv::Rect whole(0, 0, layout.picture.cols, layout.picture.rows);
  // The height of the zone's digits: the tallest box read (a 1's may hold one segment alone).
  int32_t height = 0;
  for (size_t i = 0; i < n; ++i) {
    if (readings[i].status == "digit") height = std::max(height, PlaceBox(layout, i, places[i], results[i]).height);
  }
  for (size_t i = 0; i < n; ++i) {
    SlotReading& reading = readings[i];
    if (reading.status != "digit" || !reading.digit || (*reading.digit != 1 && *reading.digit != 7)) continue;
    const cv::Rect box = PlaceBox(layout, i, places[i], results[i]) & whole;
    if (box.height < 8 || box.width < 2) continue;
    const bool doubt = *reading.digit == 1 ? OneInDoubt(layout.picture, places[i] & whole, box, height)
                                           : SevenInDoubt(layout.picture, box);
    if (doubt) PutInDoubt(reading, "withheld");
  }
  if (zone_levels && layout.levels.size() == layout.picture.size()) {
    JudgeLostLeadingOne(layout, *zone_levels, places, results, readings);
  }
}

}  // namespace tessvark
