#include "ocr/partly_dimmed_digits.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "ocr/dimmed_places.h"
#include "ocr/segment_windows.h"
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
  for (size_t i = 0; i < light.size(); ++i) {
    if (light[i] < 0.0 || !dimmed(i)) continue;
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
      PutInDoubt(readings[i], "faded");
    }
  }
}

}  // namespace tessvark
