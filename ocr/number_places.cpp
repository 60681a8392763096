#include "ocr/number_places.h"

#include <algorithm>
#include <cmath>

#include "ocr/zone_geometry.h"

namespace tessvark {
namespace {

// Every digit lights a segment at the right side of its cell, so the right sides of a number's
// digits stand a digit's spacing apart, a 1's too. Three digits are one number's where their two
// spacings differ by at most kSpacingSlack of the digits' height, and the first stands in the rows
// of the next whole digit: its middle within kRowsSlack of theirs, reaching past them by no more,
// and over at least kOneSpan of them (a 1, which lights no bar, stops short of a bar's corners).
constexpr double kSpacingSlack = 0.1;
constexpr double kRowsSlack = 0.08;
constexpr double kOneSpan = 0.75;
// A blank hundreds place is read where the zone covers its cell, but for this share of a digit's
// width at the cell's left (the right side, where a 1 stands, lies inside).
constexpr double kPlaceSlack = 0.2;
// A place of the fixed layout holds one digit's ink at most where that ink is no wider than this
// share of its rows (a digit and a piece of a neighbour's or a label's ink are wider), and where no
// two of its pieces (apart by columns empty over kPiecesApart of its rows) reach over kTallPiece of
// its rows: a 1 beside the next digit is two such pieces, and so is a tall edge of ink beside a
// digit, which may be a 1.
constexpr double kOneDigitWide = 1.0;
constexpr double kPiecesApart = 0.04;
constexpr double kTallPiece = 0.75;
// A digit lights a stroke at its left side where its first columns, over kSideColumns of the digits'
// height (a thin stroke's width), hold ink over a run of at least kLeftStroke of their rows (a bar's
// end holds far fewer).
constexpr double kSideColumns = 0.08;
constexpr double kLeftStroke = 0.25;
// A digit stands at the zone's edge where its first columns hold ink over this share of its rows.
constexpr double kEdgeRows = 0.1;
constexpr int32_t kEdgeColumns = 2;

double Centre(const DigitCell& cell) { return (cell.left + cell.right) / 2.0; }

int32_t Rows(const DigitCell& cell) { return cell.bottom - cell.top + 1; }

// Whether `first` stands where the next two lead: at their spacing before them, in their rows.
bool InStepBefore(const DigitCell& first, const DigitCell& second, const DigitCell& third, int32_t digit_height) {
  const double slack = kRowsSlack * digit_height;
  if (std::abs((second.right - first.right) - (third.right - second.right)) > kSpacingSlack * digit_height) {
    return false;
  }
  const DigitCell& whole = Rows(second) + slack >= Rows(third) ? second : third;
  return first.top >= whole.top - slack && first.bottom <= whole.bottom + slack &&
         std::abs((first.top + first.bottom) - (whole.top + whole.bottom)) <= 2.0 * slack &&
         Rows(first) >= kOneSpan * Rows(whole);
}

// Whether the ink of the place `slot` of the picture stands as one digit's at most (see kOneDigitWide).
bool HoldsOneDigitAtMost(const cv::Mat& picture, const DigitSlot& slot) {
  if (picture.empty()) return true;
  const int32_t left = std::clamp(slot.left, 0, picture.cols - 1);
  const int32_t right = std::clamp(slot.right, left, picture.cols - 1);
  // The first and last rows holding ink in each column of the place.
  std::vector<int32_t> tops(right - left + 1, picture.rows);
  std::vector<int32_t> bottoms(right - left + 1, -1);
  for (int32_t y = 0; y < picture.rows; ++y) {
    const uchar* line = picture.ptr<uchar>(y);
    for (int32_t x = left; x <= right; ++x) {
      if (line[x] == 0) continue;
      tops[x - left] = std::min(tops[x - left], y);
      bottoms[x - left] = y;
    }
  }
  const int32_t columns = right - left + 1;
  int32_t first = 0;
  while (first < columns && bottoms[first] < 0) ++first;
  if (first == columns) return true;
  int32_t last = columns - 1;
  while (bottoms[last] < 0) --last;
  const double rows = *std::max_element(bottoms.begin(), bottoms.end()) -
                      *std::min_element(tops.begin(), tops.end()) + 1;
  if (last - first + 1 > kOneDigitWide * rows) return false;
  int32_t tall = 0;
  int32_t gap = 0;
  int32_t piece_top = picture.rows;
  int32_t piece_bottom = -1;
  const auto end_piece = [&] {
    tall += piece_bottom - piece_top + 1 >= kTallPiece * rows ? 1 : 0;
    piece_top = picture.rows;
    piece_bottom = -1;
  };
  for (int32_t x = first; x <= last; ++x) {
    if (bottoms[x] < 0) {
      ++gap;
      continue;
    }
    if (gap >= kPiecesApart * rows) end_piece();
    gap = 0;
    piece_top = std::min(piece_top, tops[x]);
    piece_bottom = std::max(piece_bottom, bottoms[x]);
  }
  end_piece();
  return tall <= 1;
}

}  // namespace

std::optional<std::vector<int32_t>> NumberPlaces(RoleLayout layout, const std::vector<DigitCell>& digits,
                                                 double digit_width, int32_t digit_height, int32_t width,
                                                 int32_t zone_left) {
  const bool up_to_three = layout == RoleLayout::kUpToThreeDigits;
  if (digits.size() == 1) {
    if (Centre(digits[0]) < width / 2.0) return std::nullopt;
    return std::vector<int32_t>{kBlankPlace, 0};
  }
  if (digits.size() == 2) {
    if (up_to_three) {
      const int32_t hundreds_right = digits[0].right - (digits[1].right - digits[0].right);
      const double hundreds_left = hundreds_right - std::max(RoundHalfEven(digit_width), 1) + 1;
      if (hundreds_left >= zone_left - kPlaceSlack * digit_width) return std::vector<int32_t>{kBlankPlace, 0, 1};
    }
    return std::vector<int32_t>{0, 1};
  }
  if (digits.size() == 3 && up_to_three && InStepBefore(digits[0], digits[1], digits[2], digit_height)) {
    return std::vector<int32_t>{0, 1, 2};
  }
  return std::nullopt;
}

bool FixedPlacesInDoubt(const std::string& role, const InkLayout& layout) {
  const AgentRole* row = FindAgentRole(role);
  if (layout.placed || row == nullptr || row->layout != RoleLayout::kUpToThreeDigits) return false;
  return std::any_of(layout.slots.begin(), layout.slots.end(), [&](const DigitSlot& slot) {
    return slot.kind == "digit" && !HoldsOneDigitAtMost(layout.picture, slot);
  });
}

bool FirstDigitAtZoneEdge(const cv::Mat& prepared, const DigitCell& cell) {
  const int32_t top = std::clamp(cell.top, 0, prepared.rows);
  const int32_t bottom = std::clamp(cell.bottom + 1, 0, prepared.rows);
  const int32_t columns = std::min(kEdgeColumns, prepared.cols);
  if (bottom <= top || columns <= 0) return false;
  int32_t rows = 0;
  for (int32_t y = top; y < bottom; ++y) {
    const uchar* row = prepared.ptr<uchar>(y);
    rows += std::any_of(row, row + columns, [](uchar v) { return v != 0; }) ? 1 : 0;
  }
  return rows > 0 && rows >= kEdgeRows * (bottom - top);
}

bool HasLeftSide(const cv::Mat& upright, int32_t left, int32_t top, int32_t bottom) {
  const int32_t first = std::clamp(left, 0, upright.cols);
  const int32_t columns = std::max(2, RoundHalfEven(kSideColumns * (bottom - top + 1)));
  const int32_t last = std::min(first + columns, upright.cols);
  int32_t run = 0;
  for (int32_t y = std::max(top, 0); y <= bottom && y < upright.rows && last > first; ++y) {
    const uchar* row = upright.ptr<uchar>(y);
    run = std::any_of(row + first, row + last, [](uchar v) { return v != 0; }) ? run + 1 : 0;
    if (run >= kLeftStroke * (bottom - top + 1)) return true;
  }
  return false;
}

}  // namespace tessvark
