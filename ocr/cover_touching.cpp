#include "ocr/cover_touching.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "ocr/digit_recognition.h"
#include "ocr/level_counts.h"
#include "ocr/mask_fit.h"
#include "ocr/segment_levels.h"
#include "ocr/segment_windows.h"
#include "ocr/small_digits.h"

namespace tessvark {
namespace {

// A cover is more than this many times as thick as the zone's strokes (a hand or an arm is thicker
// than a segment of the same board), and more than kLeastCover pixels from its middle to its side.
constexpr double kThickerThanStrokes = 1.6;
constexpr double kLeastCover = 3.0;
// Levels that step by this share of the lit ink's contrast over the board (at least kLeastStep)
// within three pixels part one region from another: the edge of a sleeve. Light fades more gently.
constexpr double kStepShare = 0.15;
constexpr double kLeastStep = 14.0;
// Board between strokes, with ink within this share of the digits' height on both sides of it
// along its row: the counters of the digits and the gaps between them.
constexpr double kEnclosedReach = 0.6;
// Light fading out of ink lifts the board from kRimFrom to kRimTo pixels beyond it by this share of
// the way to the threshold; beyond a cover's sharp edge the board is as dark as elsewhere.
constexpr int32_t kRimFrom = 2;
constexpr int32_t kRimTo = 5;
constexpr double kFadingRim = 0.3;
// A piece of the levels larger than 1 / kLargePiece of the largest is large.
constexpr double kLargePiece = 4.0;
// A cell touches what lies within a stroke's width of it (at least a pixel): a cover there may
// hide the rest of a digit whose one side shows.
constexpr int32_t kLeastTouch = 1;
// A digit's upper and lower right segments are looked for over these shares of its cell's rows,
// where at least kSideInked of them hold ink at its right side; the cell's last kRightCorner columns
// beside those segments' ends are corners of board.
constexpr std::pair<double, double> kUpperRightRows{0.15, 0.42};
constexpr std::pair<double, double> kLowerRightRows{0.58, 0.85};
constexpr double kSideInked = 0.7;
constexpr int32_t kRightCorner = 2;
// A piece of colour off the board's is larger than this share of the digits' height squared.
constexpr double kLeastColourCover = 0.02;

// Half the thickness of the zone's strokes: the median of the distances to the board along the
// middle of the ink (its ridge) in the digits' cells.
std::optional<double> StrokeHalf(const cv::Mat& distance, const cv::Mat& ink, const std::vector<cv::Rect>& cells) {
  LevelCounts ridge;
  for (const cv::Rect& cell : cells) {
    for (int32_t y = cell.y; y < cell.y + cell.height; ++y) {
      const float* d = distance.ptr<float>(y);
      const uchar* in = ink.ptr<uchar>(y);
      for (int32_t x = cell.x; x < cell.x + cell.width; ++x) {
        if (in[x] == 0) continue;
        // On the ridge: no neighbour lies further from the board (the middle row of a bar, the
        // middle column of a side segment).
        const float left = x > 0 ? d[x - 1] : 0.0f;
        const float right = x + 1 < distance.cols ? d[x + 1] : 0.0f;
        const float up = y > 0 ? distance.ptr<float>(y - 1)[x] : 0.0f;
        const float down = y + 1 < distance.rows ? distance.ptr<float>(y + 1)[x] : 0.0f;
        if (d[x] >= left && d[x] >= right && d[x] >= up && d[x] >= down) {
          ridge.Add(static_cast<uchar>(std::min(4.0f * d[x], 255.0f)));
        }
      }
    }
  }
  if (ridge.total == 0) return std::nullopt;
  return ridge.LevelAt(ridge.total / 2) / 4.0;
}

// The distance of each pixel of `mask` to the nearest pixel outside it, the picture's edge
// counting as outside: what reaches in over the edge is measured by what the zone shows of it.
cv::Mat DistanceInside(const cv::Mat& mask) {
  cv::Mat padded;
  cv::copyMakeBorder(mask, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::Mat distance;
  cv::distanceTransform(padded, distance, cv::DIST_L2, cv::DIST_MASK_5);
  return distance(cv::Rect(1, 1, mask.cols, mask.rows)).clone();
}

// The columns of each row that lie within the zone, first and last. A picture sheared upright
// holds at the ends of its rows columns that lay beyond the zone's edge, no ink at level 0: a
// cover that comes in over the zone's side reaches the first or last column within it there.
struct ZoneSpan {
  std::vector<int32_t> first;
  std::vector<int32_t> last;
};

ZoneSpan SpanOfTheZone(const cv::Mat& ink, const cv::Mat& levels, double slant) {
  ZoneSpan span{std::vector<int32_t>(ink.rows, 0), std::vector<int32_t>(ink.rows, ink.cols - 1)};
  if (slant == 0.0 || levels.size() != ink.size()) return span;
  for (int32_t y = 0; y < ink.rows; ++y) {
    const uchar* in = ink.ptr<uchar>(y);
    const uchar* level = levels.ptr<uchar>(y);
    int32_t first = 0;
    while (first < ink.cols && in[first] == 0 && level[first] == 0) ++first;
    int32_t last = ink.cols - 1;
    while (last > first && in[last] == 0 && level[last] == 0) --last;
    if (first < last) {
      span.first[y] = first;
      span.last[y] = last;
    }
  }
  return span;
}

// 255 within the zone's span.
cv::Mat WithinTheZone(const ZoneSpan& span, cv::Size size) {
  cv::Mat within = cv::Mat::zeros(size, CV_8U);
  for (int32_t y = 0; y < size.height; ++y) within.row(y).colRange(span.first[y], span.last[y] + 1).setTo(255);
  return within;
}

// For each piece (by label, 1-based) whether it reaches the zone's edge and is thicker than
// `radius` close to it: a cover reaching in from beyond the zone. A digit's strokes are thinner,
// and glow or a graphic within the zone does not reach its edge.
std::vector<bool> ThickAtEdge(const cv::Mat& labels, const std::vector<InkComponent>& pieces,
                              const cv::Mat& distance, double radius, const ZoneSpan& span) {
  std::vector<bool> thick(pieces.size() + 1, false);
  std::vector<bool> at_edge(pieces.size() + 1, false);
  const int32_t band = static_cast<int32_t>(std::ceil(radius)) + 2;
  for (int32_t y = 0; y < labels.rows; ++y) {
    const int32_t* label = labels.ptr<int32_t>(y);
    const float* d = distance.ptr<float>(y);
    const bool edge_row = y < band || y >= labels.rows - band;
    const bool end_row = y == 0 || y == labels.rows - 1;
    const int32_t first = span.first[y];
    const int32_t last = span.last[y];
    for (int32_t x = 0; x < labels.cols; ++x) {
      if (label[x] == 0) continue;
      if (end_row || x == first || x == last) at_edge[label[x]] = true;
      if (d[x] > radius && (edge_row || x < first + band || x > last - band)) thick[label[x]] = true;
    }
  }
  for (size_t i = 1; i <= pieces.size(); ++i) thick[i] = thick[i] && at_edge[i];
  return thick;
}

// 255 where a pixel that is no ink has ink on both sides of it along its row within `reach`.
cv::Mat EnclosedAlongRows(const cv::Mat& ink, int32_t reach) {
  cv::Mat out = cv::Mat::zeros(ink.size(), CV_8U);
  std::vector<int32_t> last_ink(ink.cols);
  for (int32_t y = 0; y < ink.rows; ++y) {
    const uchar* in = ink.ptr<uchar>(y);
    uchar* o = out.ptr<uchar>(y);
    int32_t last = -1;
    for (int32_t x = 0; x < ink.cols; ++x) {
      if (in[x] != 0) last = x;
      last_ink[x] = last;
    }
    int32_t next = -1;
    for (int32_t x = ink.cols - 1; x >= 0; --x) {
      if (in[x] != 0) {
        next = x;
      } else if (next >= 0 && last_ink[x] >= 0 && next - x <= reach && x - last_ink[x] <= reach) {
        o[x] = 255;
      }
    }
  }
  return out;
}

// How many pixels of each piece (by label, 1-based) have ink on both sides of them within `reach`,
// along their row or their column.
std::vector<int64_t> EnclosedPixels(const cv::Mat& ink, const cv::Mat& labels, size_t pieces, int32_t reach) {
  const cv::Mat enclosed_along_rows = EnclosedAlongRows(ink, reach);
  const cv::Mat enclosed_along_columns = EnclosedAlongRows(ink.t(), reach).t();
  std::vector<int64_t> enclosed(pieces + 1, 0);
  for (int32_t y = 0; y < ink.rows; ++y) {
    const int32_t* label = labels.ptr<int32_t>(y);
    const uchar* rows = enclosed_along_rows.ptr<uchar>(y);
    const uchar* columns = enclosed_along_columns.ptr<uchar>(y);
    for (int32_t x = 0; x < ink.cols; ++x) {
      if (label[x] != 0 && (rows[x] != 0 || columns[x] != 0)) ++enclosed[label[x]];
    }
  }
  return enclosed;
}

// Whether the board round `piece` (from kRimFrom to kRimTo pixels beyond it, no ink) stands lit
// above the board at large, as light fading out of it leaves it.
bool FadesIntoTheBoard(const cv::Mat& piece, const cv::Mat& ink, const cv::Mat& levels, double board,
                       double ink_from) {
  cv::Mat near;
  cv::Mat far;
  cv::dilate(piece, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * kRimFrom + 1, 2 * kRimFrom + 1)));
  cv::dilate(piece, far, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * kRimTo + 1, 2 * kRimTo + 1)));
  const cv::Mat rim = far & ~near & ~ink;
  LevelCounts counts;
  for (int32_t y = 0; y < rim.rows; ++y) {
    const uchar* r = rim.ptr<uchar>(y);
    const uchar* level = levels.ptr<uchar>(y);
    for (int32_t x = 0; x < rim.cols; ++x) {
      if (r[x] != 0) counts.Add(level[x]);
    }
  }
  if (counts.total == 0) return false;
  return counts.LevelAt(counts.total / 2) - board > kFadingRim * (ink_from - board);
}

// Whether a disc of `radius` fits somewhere in what is no ink and stands more than `step` off the
// board's level: a quick look before the pieces of the levels are told apart.
bool HoldsDisc(const cv::Mat& levels, double board, double step, const cv::Mat& ink, double radius) {
  cv::Mat off;
  cv::absdiff(levels, cv::Scalar(board), off);
  const cv::Mat mask = (off > step) & ~ink;
  const int32_t r = static_cast<int32_t>(std::floor(radius));
  return FitsSomewhere(mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1)));
}

// Whether something reaches the zone's border that a cover coming in over it would show there: ink,
// or no ink standing more than `step` off the board's level on at least kLeastCover pixels. A zone
// whose border shows only board holds no cover, and the costly passes are spared.
bool ReachesTheBorder(const cv::Mat& ink, const cv::Mat& levels, std::optional<double> board, double step,
                      const ZoneSpan& span) {
  int32_t off_board = 0;
  auto look = [&](int32_t y, int32_t x) {
    if (ink.ptr<uchar>(y)[x] != 0) return true;
    if (board && std::abs(levels.ptr<uchar>(y)[x] - *board) > step) ++off_board;
    return off_board >= kLeastCover;
  };
  for (const int32_t y : {0, ink.rows - 1}) {
    for (int32_t x = span.first[y]; x <= span.last[y]; ++x) {
      if (look(y, x)) return true;
    }
  }
  for (int32_t y = 1; y + 1 < ink.rows; ++y) {
    if (look(y, span.first[y]) || look(y, span.last[y])) return true;
  }
  return false;
}

// The pieces whose colour lies clearly off the board's, larger than a colour fringe (what an
// opening by a 3x3 square leaves, more than kLeastColourCover of the digits' height squared), that
// reach into the digits' rows and whose edge is sharp; empty where there are none.
cv::Mat ColourCover(const ColourOffTheBoard& colour, const std::vector<cv::Rect>& cells) {
  if (colour.distance.empty()) return {};
  cv::Mat off = colour.distance > colour.off;
  cv::morphologyEx(off, off, cv::MORPH_OPEN, cv::Mat::ones(3, 3, CV_8U));
  if (cv::countNonZero(off) == 0) return {};
  int32_t top = off.rows;
  int32_t bottom = 0;
  for (const cv::Rect& cell : cells) {
    top = std::min(top, cell.y);
    bottom = std::max(bottom, cell.y + cell.height - 1);
  }
  const double height = bottom - top + 1;
  cv::Mat labels;
  const std::vector<InkComponent> pieces = InkComponents(off, &labels);
  std::vector<uchar> cover(pieces.size() + 1, 0);
  bool any = false;
  for (size_t i = 1; i <= pieces.size(); ++i) {
    const cv::Rect& box = pieces[i - 1].box;
    if (static_cast<double>(pieces[i - 1].size) <= kLeastColourCover * height * height) continue;
    if (box.y > bottom || box.y + box.height - 1 < top) continue;
    const cv::Mat piece = labels == static_cast<int32_t>(i);
    if (FadesIntoTheBoard(piece, cv::Mat::zeros(off.size(), CV_8U), colour.distance, 0.0, colour.off)) continue;
    cover[i] = 255;
    any = true;
  }
  if (!any) return {};
  for (int32_t y = 0; y < off.rows; ++y) {
    const int32_t* label = labels.ptr<int32_t>(y);
    uchar* o = off.ptr<uchar>(y);
    for (int32_t x = 0; x < off.cols; ++x) o[x] = cover[label[x]];
  }
  return off;
}

// Whether the digit in `cell` lights its right side in both halves (its upper and lower right
// segments), in the last `columns` columns of the cell over most of each half's middle rows.
bool ShowsRightSide(const cv::Mat& ink, const cv::Rect& cell, int32_t columns) {
  const cv::Rect side = cv::Rect(cell.x + cell.width - columns, cell.y, columns, cell.height) &
                        cv::Rect(0, 0, ink.cols, ink.rows);
  if (side.empty()) return false;
  for (const auto& [from, to] : {kUpperRightRows, kLowerRightRows}) {
    const int32_t y0 = side.y + static_cast<int32_t>(std::lround(from * side.height));
    const int32_t y1 = side.y + static_cast<int32_t>(std::lround(to * side.height));
    int32_t inked = 0;
    for (int32_t y = y0; y < y1; ++y) inked += cv::countNonZero(ink(cv::Rect(side.x, y, side.width, 1))) > 0 ? 1 : 0;
    if (y1 <= y0 || inked < kSideInked * (y1 - y0)) return false;
  }
  return true;
}

}  // namespace

void JudgeCoversTouchingDigits(const InkLayout& layout, std::vector<SlotReading>& readings,
                               const ColourOffTheBoard& colour) {
  const cv::Mat& picture = layout.picture;
  if (picture.empty() || picture.type() != CV_8UC1) return;
  std::vector<cv::Rect> cells;
  std::vector<size_t> judged;
  const cv::Rect whole(0, 0, picture.cols, picture.rows);
  // Each digit's cell, or its slot where the ink showed no cell.
  size_t index = 0;
  for (const DigitSlot& slot : layout.slots) {
    if (slot.kind != "digit") continue;
    const size_t i = index++;
    if (i >= readings.size() || readings[i].status != "digit") continue;
    cv::Rect cell = SlotPlace(picture, slot);
    if (i < layout.cells.size() && layout.cells[i]) {
      cell = CellRect(*layout.cells[i]) & whole;
    }
    if (cell.empty()) continue;
    cells.push_back(cell);
    judged.push_back(i);
  }
  if (cells.empty()) return;
  const cv::Mat ink = picture != 0;
  const std::optional<InkLevels> levels = MeasureInkLevels(picture, layout.levels);
  const bool known_levels = levels && layout.levels.size() == picture.size();
  const double step = known_levels ? std::max(kStepShare * (levels->lit - levels->board), kLeastStep) : 0.0;
  const ZoneSpan span = SpanOfTheZone(ink, layout.levels, layout.slant);
  const cv::Mat colour_cover = ColourCover(colour, cells);
  const bool coloured = !colour_cover.empty();
  const bool reaches = ReachesTheBorder(
      ink, layout.levels, known_levels ? std::optional<double>(levels->board) : std::nullopt, step / 2, span);
  if (!reaches && !coloured) return;
  const cv::Mat distance = DistanceInside(ink);
  const std::optional<double> half = StrokeHalf(distance, ink, cells);
  if (!half) return;
  const double radius = std::max(kThickerThanStrokes * *half, kLeastCover);
  const int32_t touch = std::max(static_cast<int32_t>(std::lround(2.0 * *half)), kLeastTouch);
  int32_t digit_rows = 0;
  for (const cv::Rect& cell : cells) digit_rows = std::max(digit_rows, cell.height);

  // Ink thicker than the strokes at the zone's edge, with every piece of ink it joins: a cover of
  // the digits' colour, with any digit it touches. Glare fades into the board round it, where a
  // cover's edge stands sharp: the board a little beyond it is as dark as elsewhere.
  cv::Mat cover = coloured ? colour_cover.clone() : cv::Mat::zeros(picture.size(), CV_8U);
  double thickest = 0.0;
  cv::minMaxLoc(distance, nullptr, &thickest);
  if (reaches && thickest > radius) {
    cv::Mat labels;
    const std::vector<InkComponent> pieces = InkComponents(ink, &labels);
    const std::vector<bool> thick = ThickAtEdge(labels, pieces, distance, radius, span);
    for (size_t i = 1; i <= pieces.size(); ++i) {
      if (!thick[i]) continue;
      const cv::Mat piece = labels == static_cast<int32_t>(i);
      if (known_levels && FadesIntoTheBoard(piece, ink, layout.levels, levels->board, layout.ink_from)) continue;
      cover |= piece;
    }
  }
  // Something neither board nor ink (a sleeve, skin): a region of the levels that a sharp step
  // parts from the board round the digits (the one filling their counters and the gaps between
  // them), thicker than the strokes at the zone's edge. Light and reflections fade into the board
  // without such a step. Small digits' own strokes step no more sharply than that: there a sleeve
  // is not told.
  if (reaches && known_levels && digit_rows >= kSmallDigitRows &&
      HoldsDisc(layout.levels, levels->board, step / 2, ink, radius)) {
    cv::Mat smooth;
    cv::medianBlur(layout.levels, smooth, 3);
    cv::Mat rise;
    cv::morphologyEx(smooth, rise, cv::MORPH_GRADIENT, cv::Mat::ones(3, 3, CV_8U));
    cv::Mat free = ~ink & (rise <= step);
    if (layout.slant != 0.0) free &= WithinTheZone(span, picture.size());
    cv::Mat labels;
    const std::vector<InkComponent> pieces = InkComponents(free, &labels);
    const std::vector<bool> thick = ThickAtEdge(labels, pieces, DistanceInside(free), radius, span);
    // A cover beside the board makes two pieces thick at the edge; one alone is the board.
    const auto thick_pieces = std::count(thick.begin(), thick.end(), true);
    const std::vector<int64_t> enclosed = thick_pieces < 2 ? std::vector<int64_t>() :
        EnclosedPixels(ink, labels, pieces.size(), static_cast<int32_t>(std::lround(kEnclosedReach * digit_rows)));
    // The board: of the large pieces, the one most enclosed by the digits (a counter or the gap
    // between a 1's segments alone is small).
    int64_t largest = 0;
    for (const InkComponent& piece : pieces) largest = std::max(largest, piece.size);
    size_t board = 0;
    for (size_t i = 1; i <= pieces.size() && !enclosed.empty(); ++i) {
      if (kLargePiece * static_cast<double>(pieces[i - 1].size) < static_cast<double>(largest)) continue;
      if (board == 0 || enclosed[i] > enclosed[board] ||
          (enclosed[i] == enclosed[board] && pieces[i - 1].size > pieces[board - 1].size)) {
        board = i;
      }
    }
    // The levels of the board and of the pieces thick at the edge.
    std::vector<int32_t> counted(pieces.size() + 1, -1);
    std::vector<LevelCounts> counts;
    for (size_t i = 1; i <= pieces.size() && !enclosed.empty(); ++i) {
      if (i != board && !thick[i]) continue;
      counted[i] = static_cast<int32_t>(counts.size());
      counts.emplace_back();
    }
    for (int32_t y = 0; y < labels.rows && !counts.empty(); ++y) {
      const int32_t* label = labels.ptr<int32_t>(y);
      const uchar* level = smooth.ptr<uchar>(y);
      for (int32_t x = 0; x < labels.cols; ++x) {
        if (counted[label[x]] >= 0) counts[counted[label[x]]].Add(level[x]);
      }
    }
    auto level_of = [&](size_t i) -> const LevelCounts& { return counts[counted[i]]; };
    if (board != 0 && counted[board] >= 0 && level_of(board).total > 0) {
      const double board_level = level_of(board).LevelAt(level_of(board).total / 2);
      std::vector<bool> other(pieces.size() + 1, false);
      bool any = false;
      for (size_t i = 1; i <= pieces.size(); ++i) {
        if (i == board || !thick[i] || level_of(i).total == 0) continue;
        other[i] = std::abs(level_of(i).LevelAt(level_of(i).total / 2) - board_level) > step;
        any = any || other[i];
      }
      if (any) {
        cv::Mat sleeve = cv::Mat::zeros(picture.size(), CV_8U);
        for (int32_t y = 0; y < labels.rows; ++y) {
          const int32_t* label = labels.ptr<int32_t>(y);
          uchar* out = sleeve.ptr<uchar>(y);
          for (int32_t x = 0; x < labels.cols; ++x) out[x] = other[label[x]] ? 255 : 0;
        }
        // Across the step at its edge, which belongs to neither side.
        cv::dilate(sleeve, sleeve, cv::Mat::ones(5, 5, CV_8U));
        cover |= sleeve;
      }
    }
  }
  if (cv::countNonZero(cover) == 0) return;
  for (size_t k = 0; k < cells.size(); ++k) {
    const cv::Rect& cell = cells[k];
    const cv::Rect near =
        cv::Rect(cell.x - touch, cell.y - touch, cell.width + 2 * touch, cell.height + 2 * touch) & whole;
    if (cv::countNonZero(cover(near)) == 0) continue;
    // A cover only round the cell hides none of the digit where it lies before it, above or below it
    // (the cell spans a whole digit over the digits' rows), or after it where the digit shows its
    // whole right side (a cover hiding the digit's right part begins where the ink left shows no
    // stroke); there it may reach the cell's corners beside the ends of the right segments.
    const cv::Rect after = cv::Rect(cell.x + cell.width, near.y, near.x + near.width - cell.x - cell.width,
                                    near.height) & whole;
    // A 1 may be the left side of a digit whose rest the cover hides.
    const bool right_side = readings[judged[k]].digit != 1 && ShowsRightSide(ink, cell, touch);
    const cv::Rect hiding(cell.x, cell.y, cell.width - (right_side ? kRightCorner : 0), cell.height);
    const bool beside =
        cv::countNonZero(cover(hiding & whole)) == 0 && (cv::countNonZero(cover(after)) == 0 || right_side);
    if (!beside) PutInDoubt(readings[judged[k]], "covered");
  }
}

}  // namespace tessvark
