#include "ocr/partly_dimmed_digits.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "ocr/dimmed_places.h"
#include "ocr/level_counts.h"
#include "ocr/segment_windows.h"
#include "ocr/small_digits.h"
#include "ocr/zone_geometry.h"

namespace tessvark {
namespace {

// A digit whose light falls more than this share short of the brightest digit's above the board is
// dimmed; noise and the soft edges of thin strokes keep a digit lit in full within it.
constexpr double kDimmedDigit = 0.97;
// Light lost below the threshold stands this share of the way from the board (or the glow of unlit
// segments) to the threshold. Within a stroke's width of the ink (this share of the digit's height,
// and at least kLeastStroke pixels) it is the rest of a stroke that passed, or the ink's soft edge.
constexpr double kLostLight = 0.5;
constexpr double kStrokeWidth = 0.15;
constexpr int32_t kLeastStroke = 2;
// Lost segments hold at least this share of the square of the digit's height: a piece of a bar.
constexpr double kLostShare = 0.03;
// A segment lost below the threshold rises at least this share of the digits' light above the board
// beside it, and as far above the zone's other unlit segments.
constexpr double kLostRise = 0.3;
// A whole digit is about this share of its height wide.
constexpr double kWholeDigitWidth = 0.56;
// A place whose board stands this share of the digits' light above the zone's is under light.
constexpr double kLiftedBoard = 0.2;

// Whether light over a place lifts the board about its digit (light from one side, glare, a
// reflection): the middle level of the place clear of its ink by kLeastStroke pixels stands well
// above the zone's board, against the digits' light `lit`. A band only dims.
bool LitAbout(const InkLayout& layout, const cv::Rect& place, double board, double lit) {
  cv::Mat near_ink;
  cv::dilate(layout.picture(place), near_ink,
             cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * kLeastStroke + 1, 2 * kLeastStroke + 1)));
  LevelCounts clear;
  for (int32_t y = 0; y < place.height; ++y) {
    const uchar* levels = layout.levels.ptr<uchar>(place.y + y) + place.x;
    const uchar* ink = near_ink.ptr<uchar>(y);
    for (int32_t x = 0; x < place.width; ++x) {
      if (ink[x] == 0) clear.Add(levels[x]);
    }
  }
  return clear.total > 0 && clear.LevelAt(clear.total / 2) - board >= kLiftedBoard * (lit - board);
}

// The light along the middle of one segment (see SegmentLight): its level, and how far it rises
// above the board beside it.
struct StrokeLight {
  double peak = 0.0;
  double rise = 0.0;
};

// A side segment whose window reaches within a stroke's width of the zone's side shows no board
// beyond it. Its light is looked for up to the side, and stands above the digit's counter beside it
// and above the board past the digit's top (an upper segment) or its foot (a lower one), in the
// segment's columns, where the picture shows that board: light over the board from the side lifts
// it there too. None for any other segment, or where the picture shows no board past the digit.
std::optional<StrokeLight> LightAtZoneSide(const cv::Mat& levels, const cv::Rect& cell, size_t segment) {
  if (!IsSideSegment(segment)) return std::nullopt;
  const bool right = segment == 1 || segment == 2;
  const bool upper = segment == 1 || segment == 5;
  const int32_t stroke = std::max(kLeastStroke, RoundHalfEven(kStrokeWidth * cell.height));
  if (right ? cell.x + cell.width <= levels.cols - stroke : cell.x >= stroke) return std::nullopt;
  const SegmentWindow w = SegmentWindows(cell.height, cell.width)[segment];
  // The window's columns through the zone's side, and the counter's a stroke's width inside them.
  const int32_t inner = right ? cell.x + RoundHalfEven(w.x0) : cell.x + RoundHalfEven(w.x1) - 1;
  const int32_t side = right ? levels.cols - 1 : 0;
  const int32_t counter = right ? inner - stroke : inner + stroke;
  // The board past the digit, clear of its soft edge, as far as the picture shows it.
  const int32_t from = std::max(upper ? cell.y - 2 * stroke : cell.y + cell.height + stroke / 2, 0);
  const int32_t to = std::min(upper ? cell.y - stroke / 2 : cell.y + cell.height + 2 * stroke, levels.rows);
  if (counter < 0 || counter >= levels.cols || to - from < kLeastStroke) return std::nullopt;
  LevelCounts board;
  for (int32_t y = from; y < to; ++y) {
    const uchar* row = levels.ptr<uchar>(y);
    for (int32_t x = std::min(inner, side); x <= std::max(inner, side); ++x) board.Add(row[x]);
  }
  const double beyond = board.LevelAt(board.total / 2);
  LevelCounts peaks;
  LevelCounts rises;
  for (int32_t y = cell.y + RoundHalfEven(w.y0); y < cell.y + RoundHalfEven(w.y1); ++y) {
    const uchar* row = levels.ptr<uchar>(y);
    uchar peak = 0;
    for (int32_t x = std::min(inner, side); x <= std::max(inner, side); ++x) peak = std::max(peak, row[x]);
    peaks.Add(peak);
    rises.Add(static_cast<uchar>(std::max(0.0, peak - std::max<double>(row[counter], beyond))));
  }
  if (peaks.total == 0) return std::nullopt;
  return StrokeLight{peaks.LevelAt(peaks.total / 2), rises.LevelAt(rises.total / 2)};
}

// The digits read (those with a `light`, the others -1) that lost a segment alone, lit in full or
// not (soft focus, or a band dimming that segment): along the middle of a segment a digit leaves
// unlit in every form of it, light then rises as a stroke's does, above the board either side of it
// (light over the board only grows towards one side), well above what the zone's other unlit
// segments show of themselves (their glow, what the coding spread), yet below the threshold. Small
// digits are judged at their size (see JudgeSmallDigits).
std::vector<size_t> DigitsMissingASegment(const InkLayout& layout, const std::vector<cv::Rect>& places,
                                          const std::vector<SlotReading>& readings, const std::vector<double>& light,
                                          double board, double lit) {
  const cv::Rect picture(0, 0, layout.levels.cols, layout.levels.rows);
  // Each digit's box, a whole digit wide: a 1's cell, or one the zone's side cut, may be narrower.
  std::vector<cv::Rect> boxes(readings.size());
  std::vector<SegmentLight> segments(readings.size());
  bool large = false;
  for (size_t i = 0; i < light.size(); ++i) {
    if (light[i] < 0.0) continue;
    const cv::Rect cell = CellRect(*layout.cells[i]);
    const int32_t left = std::min(cell.x, cell.br().x - RoundHalfEven(kWholeDigitWidth * cell.height));
    boxes[i] = cv::Rect(left, cell.y, cell.br().x - left, cell.height) & picture;
    large = large || boxes[i].height >= kSmallDigitRows;
  }
  std::vector<size_t> missing;
  if (!large) return missing;
  // The segments judged: those a digit leaves unlit in every form of it; of a 1, which may stand
  // anywhere in its whole digit's box, only its bars' places, clear of it.
  std::vector<std::array<bool, 7>> judged(readings.size());
  for (size_t i = 0; i < light.size(); ++i) {
    if (light[i] < 0.0) continue;
    const bool one = *readings[i].digit == 1;
    judged[i] = UnlitInEveryForm(*readings[i].digit);
    for (size_t s = 0; s < 7; ++s) judged[i][s] = judged[i][s] && !(one && IsSideSegment(s));
    segments[i] = MeasureSegmentLight(layout.levels, boxes[i], one, judged[i]);
  }
  const double span = lit - board;
  for (size_t i = 0; i < light.size(); ++i) {
    if (light[i] < 0.0 || boxes[i].height < kSmallDigitRows) continue;
    std::vector<double> glows;
    for (size_t j = 0; j < light.size(); ++j) {
      if (j == i || light[j] < 0.0) continue;
      for (size_t s = 0; s < 7; ++s) {
        if (judged[j][s]) glows.push_back(segments[j].peak[s]);
      }
    }
    // Where no other digit leaves a segment unlit (8s only), the glow of unlit segments is not known.
    if (glows.empty()) continue;
    std::nth_element(glows.begin(), glows.begin() + glows.size() / 2, glows.end());
    const double glow = std::max(board, glows[glows.size() / 2]);
    for (size_t s = 0; s < 7; ++s) {
      if (!judged[i][s]) continue;
      StrokeLight stroke{segments[i].peak[s], segments[i].rise[s]};
      if (const std::optional<StrokeLight> edge = LightAtZoneSide(layout.levels, boxes[i], s)) stroke = *edge;
      if (stroke.peak < layout.ink_from && stroke.rise >= kLostRise * span && stroke.peak - glow >= kLostRise * span &&
          !LitAbout(layout, places[i], board, lit)) {
        missing.push_back(i);
        break;
      }
    }
  }
  return missing;
}

}  // namespace

void JudgePartlyDimmedDigits(const InkLayout& layout, const std::optional<InkLevels>& zone_levels,
                             const std::vector<cv::Rect>& places, std::vector<SlotReading>& readings) {
  if (!zone_levels || layout.levels.size() != layout.picture.size()) return;
  const cv::Rect picture(0, 0, layout.levels.cols, layout.levels.rows);
  const double board = zone_levels->board;
  // Each digit's own light, in its slot: a cell may reach over the separator beside it.
  std::vector<double> light(readings.size(), -1.0);
  double lit = board;
  size_t read = 0;
  for (size_t i = 0; i < readings.size() && i < layout.cells.size() && i < places.size(); ++i) {
    if (readings[i].status != "digit" || !readings[i].digit || !layout.cells[i]) continue;
    const cv::Rect own = CellRect(*layout.cells[i]) & places[i] & picture;
    if (own.empty()) continue;
    light[i] = LightOf(layout.levels(own), kLightRank);
    lit = std::max(lit, light[i]);
    ++read;
  }
  if (read < 2) return;
  // A digit lit less than the brightest digit read may have lost segments to a band; the glow of
  // unlit segments is that of the digits lit in full, measured once where needed (a dimmed digit's
  // cell may hold the segments it lost).
  auto dimmed = [&](size_t i) { return light[i] - board < kDimmedDigit * (lit - board); };
  std::optional<double> base;
  auto measure_base = [&] {
    base = board;
    for (size_t i = 0; i < light.size(); ++i) {
      if (light[i] < 0.0 || dimmed(i)) continue;
      const cv::Mat cell_levels = layout.levels(CellRect(*layout.cells[i]) & picture);
      base = std::max(*base, GlowOf(cell_levels, *readings[i].digit).value_or(board));
    }
  };
  std::vector<size_t> faded = DigitsMissingASegment(layout, places, readings, light, board, lit);
  for (size_t i = 0; i < light.size(); ++i) {
    if (light[i] < 0.0 || !dimmed(i) || std::find(faded.begin(), faded.end(), i) != faded.end()) continue;
    const cv::Rect cell = CellRect(*layout.cells[i]) & picture;
    const double least_lost = kLostShare * cell.height * cell.height;
    // The segments a band took below the threshold lie within a digit's width of what passed of
    // it, either side: the cell placed on that ink may stand where the rest of the digit is not.
    const cv::Rect around = cv::Rect(cell.x - cell.width, cell.y, 3 * cell.width, cell.height) & picture;
    const cv::Mat levels = layout.levels(around);
    auto lost_light = [&](double from) {
      cv::Mat lost;
      cv::inRange(levels, cv::Scalar(std::ceil(from)), cv::Scalar(layout.ink_from - 1), lost);
      return lost;
    };
    // Most digits have no such light about them at all, even above the board alone.
    if (cv::countNonZero(lost_light(board + kLostLight * (layout.ink_from - board))) < least_lost) continue;
    if (!base) measure_base();
    cv::Mat lost = lost_light(*base + kLostLight * (layout.ink_from - *base));
    // Ink, and ink just outside those columns, softens the levels a stroke's width about it.
    const int32_t edge = std::max(kLeastStroke, RoundHalfEven(kStrokeWidth * cell.height));
    const cv::Rect reach =
        cv::Rect(around.x - edge, around.y - edge, around.width + 2 * edge, around.height + 2 * edge) & picture;
    cv::Mat near_ink;
    cv::dilate(layout.picture(reach), near_ink,
               cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * edge + 1, 2 * edge + 1)));
    lost.setTo(0, near_ink(around - reach.tl()));
    // Within the digit's cell only the windows of the segments it leaves unlit in every form of it
    // tell of segments lost: what its lit segments lost below the threshold leaves it the digit read.
    const cv::Rect in_cell = (cell & around) - around.tl();
    cv::Mat cell_lost = lost(in_cell);
    cv::Mat unlit_windows(cell_lost.size(), CV_8U, cv::Scalar(0));
    const std::array<bool, 7> unlit = UnlitInEveryForm(*readings[i].digit);
    const std::array<SegmentWindow, 7> windows = SegmentWindows(cell_lost.rows, cell_lost.cols);
    for (size_t s = 0; s < 7; ++s) {
      if (!unlit[s]) continue;
      const PixelWindow w = SampleWindow(unlit_windows, windows[s].x0, windows[s].y0, windows[s].x1, windows[s].y1);
      if (!w.Empty()) unlit_windows(cv::Range(w.y0, w.y1), cv::Range(w.x0, w.x1)).setTo(255);
    }
    cell_lost.setTo(0, unlit_windows == 0);
    if (cv::countNonZero(lost) >= least_lost && !BoardLifted(layout.levels(places[i]), board, lit)) {
      faded.push_back(i);
    }
  }
  for (const size_t i : faded) PutInDoubt(readings[i], "faded");
}

}  // namespace tessvark
