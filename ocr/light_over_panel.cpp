#include "ocr/light_over_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "ocr/level_counts.h"
#include "ocr/segment_windows.h"

namespace tessvark {
namespace {

// The board is measured in cells of this share of the zone's height, wider than a stroke and a
// counter, at this rank of the levels the ink leaves in a cell, where it leaves at least
// kLeastBoard of it.
constexpr double kCellRows = 1.0 / 3.0;
constexpr double kBoardRank = 0.25;
constexpr double kLeastBoard = 0.3;
// Light lifted the board under a digit where it lies this share of the least lit board's level
// below it, and at least kLeastLift levels, and saturates the picture over at least kLitSaturated
// of the place's board: an unevenly lit panel, the halo of softened digits and noise do not.
constexpr double kLitShare = 0.15;
constexpr double kLeastLift = 12.0;
constexpr double kLitSaturated = 0.05;
// Where the light saturates kWashedSaturated of the place's board and lifted the digit's own ink
// to within kDimInk of the way from the threshold to the brightest level, the whole zone may
// lie under the light (no board is left unlit to tell it by).
constexpr double kWashedSaturated = 0.1;
constexpr double kDimInk = 0.5;
// The digit's lit level: its ink at this rank.
constexpr double kLitRank = 0.9;
// Read again, ink is what stands this share of the way from the board under it to the digit's lit
// level: a segment the light lifted from the panel, not a ghost of an unlit one.
constexpr double kLoweredShare = 0.4;

// The pixels of a layout's picture that show the zone: not the corners its shear upright filled
// with level 0 (light's own level), a pixel further in for the shear's rounding.
cv::Mat ShownPixels(const InkLayout& layout) {
  cv::Mat shown(layout.picture.size(), CV_8UC1, cv::Scalar(1));
  if (layout.slant == 0.0) return shown;
  const double lean = std::abs(layout.slant);
  const int32_t rows = shown.rows;
  for (int32_t y = 0; y < rows; ++y) {
    // Leaning right, the rows were moved right the more the lower they lie.
    const int32_t below = layout.slant > 0.0 ? y : rows - 1 - y;
    const int32_t left = std::min(shown.cols, static_cast<int32_t>(std::ceil(lean * below)) + 1);
    const int32_t right = std::min(shown.cols - left, static_cast<int32_t>(std::ceil(lean * (rows - 1 - below))) + 1);
    shown.row(y).colRange(0, left).setTo(0);
    shown.row(y).colRange(shown.cols - right, shown.cols).setTo(0);
  }
  return shown;
}

// The board's level in each cell of `cell` pixels, the cells covering the picture from its top
// left; -1 where the ink leaves too little of the cell to tell.
cv::Mat CellBoards(const cv::Mat& levels, const cv::Mat& ink, const cv::Mat& shown, int32_t cell) {
  const int32_t across = (levels.cols + cell - 1) / cell;
  const int32_t down = (levels.rows + cell - 1) / cell;
  cv::Mat boards(down, across, CV_32FC1);
  const cv::Rect whole(0, 0, levels.cols, levels.rows);
  for (int32_t y = 0; y < down; ++y) {
    for (int32_t x = 0; x < across; ++x) {
      const cv::Rect r = cv::Rect(x * cell, y * cell, cell, cell) & whole;
      // Every other row and column tells the board as well.
      LevelCounts counts;
      for (int32_t row = r.y; row < r.y + r.height; row += 2) {
        const uchar* level = levels.ptr<uchar>(row);
        const uchar* in = ink.ptr<uchar>(row);
        const uchar* zone = shown.ptr<uchar>(row);
        for (int32_t col = r.x; col < r.x + r.width; col += 2) {
          if (in[col] == 0 && zone[col] != 0) ++counts.counts[level[col]];
        }
      }
      for (const uint32_t n : counts.counts) counts.total += n;
      const double sampled = static_cast<double>(((r.height + 1) / 2) * ((r.width + 1) / 2));
      const bool told = static_cast<double>(counts.total) >= kLeastBoard * sampled;
      boards.at<float>(y, x) =
          told ? static_cast<float>(counts.LevelAt(static_cast<uint64_t>(kBoardRank * (counts.total - 1)))) : -1.0f;
    }
  }
  return boards;
}

// What a digit's place holds: its ink's lit level, and the share of its board the light saturated.
struct PlaceLight {
  bool inked = false;
  double lit = 0.0;
  double saturated = 0.0;
};

PlaceLight MeasurePlace(const cv::Mat& levels, const cv::Mat& ink, const cv::Mat& shown) {
  // Every other row and column tells them as well.
  LevelCounts lit;
  int64_t board = 0;
  int64_t saturated = 0;
  for (int32_t y = 0; y < levels.rows; y += 2) {
    const uchar* level = levels.ptr<uchar>(y);
    const uchar* in = ink.ptr<uchar>(y);
    const uchar* zone = shown.ptr<uchar>(y);
    for (int32_t x = 0; x < levels.cols; x += 2) {
      if (zone[x] == 0) continue;
      if (in[x] != 0) {
        ++lit.counts[level[x]];
      } else {
        ++board;
        saturated += level[x] == 0 ? 1 : 0;
      }
    }
  }
  for (const uint32_t n : lit.counts) lit.total += n;
  PlaceLight out;
  if (board == 0) return out;
  out.saturated = static_cast<double>(saturated) / static_cast<double>(board);
  if (lit.total == 0) return out;
  out.inked = true;
  out.lit = lit.LevelAt(static_cast<uint64_t>(kLitRank * static_cast<double>(lit.total - 1)));
  return out;
}

}  // namespace

void JudgeLightOverPanel(const InkLayout& layout, std::vector<SlotReading>& readings) {
  const cv::Mat& levels = layout.levels;
  if (levels.empty() || levels.size() != layout.picture.size()) return;
  const cv::Mat shown = ShownPixels(layout);
  // Light that lifts the board saturates the picture somewhere: a panel without is read as it is.
  double darkest = 0.0;
  cv::minMaxLoc(levels, &darkest, nullptr, nullptr, nullptr, shown);
  if (darkest > 0.0) return;
  const int32_t cell = std::max(4, static_cast<int32_t>(kCellRows * levels.rows));
  cv::Mat boards = CellBoards(levels, layout.picture, shown, cell);
  double least_lit = 0.0;
  cv::minMaxLoc(boards, nullptr, &least_lit);
  boards.setTo(least_lit, boards < 0.0f);
  const double lift = std::max(kLeastLift, kLitShare * least_lit);
  // The board under every pixel, between the cells' middles.
  cv::Mat board;
  cv::resize(boards, board, cv::Size(boards.cols * cell, boards.rows * cell), 0.0, 0.0, cv::INTER_LINEAR);
  board = board(cv::Rect(0, 0, levels.cols, levels.rows));

  size_t index = 0;
  bool leading = true;
  for (const DigitSlot& slot : layout.slots) {
    if (slot.kind != "digit") continue;
    SlotReading& reading = readings[index++];
    const bool blank = leading && reading.status == "empty";
    leading = blank;
    if (!blank && (reading.status != "digit" || !reading.digit)) continue;
    const cv::Rect place = SlotPlace(levels, slot);
    const PlaceLight light = MeasurePlace(levels(place), layout.picture(place), shown(place));
    double darkest_board = 0.0;
    cv::minMaxLoc(board(place), &darkest_board);
    const bool lifted = least_lit - darkest_board >= lift && light.saturated >= kLitSaturated;
    // A blank place before the digits under such light may hold a 1 the light took whole: the value
    // read without it is weighed as one with faint ink in that place (see WeighShorterReading).
    if (blank) {
      if (lifted && reading.reason.empty()) reading.reason = "washed_out";
      continue;
    }
    if (!light.inked) continue;
    const bool dim = light.lit - layout.ink_from < kDimInk * (255.0 - layout.ink_from);
    if (!lifted && !(light.saturated >= kWashedSaturated && dim)) continue;
    // The threshold follows the board and the digit's own light down, never up.
    cv::Mat from = board(place) + kLoweredShare * (light.lit - board(place));
    from = cv::min(from, static_cast<double>(layout.ink_from));
    cv::Mat place_levels;
    levels(place).convertTo(place_levels, CV_32FC1);
    cv::Mat lowered_ink;
    cv::compare(place_levels, from, lowered_ink, cv::CMP_GE);
    lowered_ink |= layout.picture(place);
    cv::Mat again = layout.picture.clone();
    lowered_ink.copyTo(again(place));
    // The digit read again the same way as from the picture as it is (its box found anew in its
    // slot), so that only the threshold tells the two apart; either one reading as the reader did
    // confirms it.
    const std::optional<int32_t> lowered = RecognizeDigit(again, slot, std::nullopt).digit;
    if (lowered == reading.digit || lowered == RecognizeDigit(layout.picture, slot, std::nullopt).digit) continue;
    PutInDoubt(reading, "washed_out");
  }
}

}  // namespace tessvark
