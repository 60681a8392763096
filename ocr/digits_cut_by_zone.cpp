#include "ocr/digits_cut_by_zone.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "ocr/digit_recognition.h"
#include "ocr/ink_layout.h"
#include "ocr/zone_geometry.h"

namespace tessvark {
namespace {

// A digit stands at a side where its ink reaches the side's last column.
constexpr int32_t kSideColumns = 1;
// The ink of a digit stays within the digits' rows but for this share of their height (a zone of 1s
// only shows rows short of the other digits' bars), and reaches over at least kSpanRows of them (a
// 1 stops short of the bars' outer edges). What the left side leaves of a digit is its right part,
// which does so too (its right strokes, or the ends of its bars); what the right side leaves, its
// left part, which does too, or starts at their top (a 7's top bar, a 4's upper left stroke).
constexpr double kRowsSlack = 0.15;
constexpr double kSpanRows = 0.75;
// Pieces with less ink than this share of the digits' height squared are specks.
constexpr double kSpeckShare = 0.01;
// A whole digit is at least this share of the zone's widest whole digit wide (of kNominalWidth of
// its height where the zone shows none but 1s); a lone stroke (a 1) at most kStrokeShare of its
// height.
constexpr double kWholeShare = 0.8;
constexpr double kStrokeShare = 0.3;
constexpr double kNominalWidth = 0.56;
// A 1 stands at the right of its cell: at least this share of the digits' pitch after the digit
// before it.
constexpr double kOnePitchShare = 0.75;
// A digit of the field stands at most the field's narrowest gap between digits from the next, and
// this share of its height more (what a side leaves of a 7 or a 3 is its bars, which begin a little
// right of where a stroke would).
constexpr double kGapSlack = 0.15;
// Pieces closer than this share of the digits' height are no two digits of the field: one digit's ink
// split by the board between its LEDs, or a hand or a card stopped just short of a digit.
constexpr double kLeastApart = 0.08;
// Seven-segment digits are at least this many times as high as they are wide: lower ones reaching
// the zone's top or bottom row are cut there.
constexpr double kLeastHeightForWidth = 1.35;

// Ink filling at least this share of its box, wider and higher than a stroke (kStrokeShare of the
// digits' height), is a block: a cover beside the digits (a hand, glare or a graphic), not what a
// side left of a digit's segments and the board between them (a bar's or a stroke's piece is thin).
constexpr double kSolid = 0.8;

int32_t Width(const InkPiece& p) { return p.right - p.left + 1; }
bool Solid(const InkPiece& p) { return p.ink >= kSolid * Width(p) * (p.bottom - p.top + 1); }
bool Block(const InkPiece& p, double height) {
  return Solid(p) && Width(p) > kStrokeShare * height && p.bottom - p.top + 1 > kStrokeShare * height;
}

}  // namespace

bool DigitCutByZone(const cv::Mat& prepared, const cv::Mat& left_out, double slant) {
  if (prepared.empty() || prepared.cols <= 2 * kSideColumns) return false;
  const std::optional<IndexRun> rows = FindDigitRowsOfInk(prepared);
  if (!rows || rows->Length() < 8) return false;
  const double h = rows->Length();
  cv::Mat ink = prepared;
  if (left_out.size() == prepared.size()) cv::bitwise_or(prepared, left_out, ink);
  // Most zones hold no ink at their edges over the digits' rows.
  const cv::Range side_rows(rows->start, rows->end + 1);
  const bool at_left = cv::countNonZero(ink(side_rows, cv::Range(0, kSideColumns))) > 0;
  const bool at_right = cv::countNonZero(ink(side_rows, cv::Range(ink.cols - kSideColumns, ink.cols))) > 0;
  const bool at_top_or_bottom = rows->start == 0 || rows->end == prepared.rows - 1;
  if (!at_left && !at_right && !at_top_or_bottom) return false;

  // The pieces of ink, upright, between empty columns over all the picture's rows.
  int32_t offset = 0;
  const cv::Mat upright = ShearUpright(ink, slant, rows->end, offset);
  std::vector<InkPiece> pieces = FindInkPieces(upright, 0, upright.rows - 1);
  const auto speck = [&](const InkPiece& p) { return p.ink < kSpeckShare * h * h; };
  pieces.erase(std::remove_if(pieces.begin(), pieces.end(), speck), pieces.end());
  const int32_t slack = std::max(2, RoundHalfEven(kRowsSlack * h));
  // Ink reaching the zone's top or bottom row where the digits do not came in over that edge.
  auto within = [&](const InkPiece& p) {
    return p.top >= rows->start - slack && p.bottom <= rows->end + slack && (p.top > 0 || rows->start == 0) &&
           (p.bottom < ink.rows - 1 || rows->end == ink.rows - 1);
  };
  auto spans = [&](const InkPiece& p) { return p.bottom - p.top + 1 >= kSpanRows * h; };
  // The piece holding the ink in a side's columns.
  auto piece_at_side = [&](bool left) -> std::optional<size_t> {
    const int32_t first = left ? 0 : ink.cols - kSideColumns;
    for (int32_t y = rows->start; y <= rows->end; ++y) {
      const uchar* row = ink.ptr<uchar>(y);
      for (int32_t x = first; x < first + kSideColumns; ++x) {
        if (row[x] == 0) continue;
        const int32_t u = x + offset - RoundHalfEven(slant * (rows->end - y));
        for (size_t i = 0; i < pieces.size(); ++i) {
          if (u >= pieces[i].left && u <= pieces[i].right) return i;
        }
      }
    }
    return std::nullopt;
  };
  const std::optional<size_t> left_piece = at_left ? piece_at_side(true) : std::nullopt;
  const std::optional<size_t> right_piece = at_right ? piece_at_side(false) : std::nullopt;

  // The whole digits clear of the sides, left to right: their width (the narrowest but 1s: a digit
  // may be one piece with the point or colon after it), pitch and narrowest gap.
  std::vector<size_t> whole;
  double digit_width = 0.0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i == left_piece || i == right_piece || !within(pieces[i]) || !spans(pieces[i])) continue;
    whole.push_back(i);
    if (Width(pieces[i]) > kStrokeShare * h && !Solid(pieces[i])) {
      digit_width = digit_width == 0.0 ? Width(pieces[i]) : std::min<double>(digit_width, Width(pieces[i]));
    }
  }
  if (at_top_or_bottom && digit_width > 0.0 && h < kLeastHeightForWidth * digit_width) return true;
  // A zone of 1s shows no digit's width: most boards' then.
  if (digit_width == 0.0) digit_width = kNominalWidth * h;
  // A 1 stands at the right of its cell.
  auto cell_left = [&](const InkPiece& p) { return std::min<double>(p.left, p.right - digit_width + 1.0); };
  double pitch = 0.0;
  double gap = 0.0;
  for (size_t k = 1; k < whole.size(); ++k) {
    const InkPiece& a = pieces[whole[k - 1]];
    const InkPiece& b = pieces[whole[k]];
    pitch = k == 1 ? b.right - a.right : std::min<double>(pitch, b.right - a.right);
    gap = k == 1 ? cell_left(b) - a.right - 1 : std::min(gap, cell_left(b) - a.right - 1);
  }
  if (whole.size() < 2) {
    // One whole digit: the spacing of most boards.
    pitch = digit_width + 0.2 * h;
    gap = 0.2 * h;
  }

  auto cut = [&](const std::optional<size_t>& side, bool left) {
    if (!side) return false;
    const InkPiece& p = pieces[*side];
    if (Block(p, h) || !within(p) || !(spans(p) || (!left && p.top <= rows->start + slack))) return false;
    // The whole digit beside it, towards the zone's middle.
    std::optional<size_t> next;
    for (const size_t i : whole) {
      if (left ? pieces[i].left > p.right : pieces[i].right < p.left) {
        if (!next || (left ? pieces[i].left < pieces[*next].left : pieces[i].right > pieces[*next].right)) next = i;
      }
    }
    if (!next) return false;
    const InkPiece& n = pieces[*next];
    if (spans(p)) {
      // As wide as a whole digit: one standing at the side of a zone drawn tight round it.
      if (Width(p) >= kWholeShare * digit_width) return false;
      // A lone stroke a digit's pitch after the digit before it is a 1; before the first digit it
      // cannot be told from the right side of a digit cut off, and is taken for a 1.
      if (Width(p) <= kStrokeShare * h && (left || p.right - n.right >= kOnePitchShare * pitch)) return false;
    }
    const double apart = left ? cell_left(n) - p.right - 1 : p.left - n.right - 1;
    return apart > kLeastApart * h && apart <= std::max(gap, 0.0) + kGapSlack * h;
  };
  return cut(left_piece, true) || cut(right_piece, false);
}

}  // namespace tessvark
