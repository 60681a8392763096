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

}  // namespace tessvark
