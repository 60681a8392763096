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
// A digit's side stroke is about 0.4 of the digits' height long, a bar at most about 0.2 of it thick
// even soft: a stroke shows over at least kStrokeRows of the height in a digit's half. A stroke at a
// side is whole where it is at least kWholeStroke as wide as the whole digits' strokes, and runs
// along the side where its ink comes within kStrokeReach of the height of it (and two columns) in
// each row: softening leaves its edge ragged.
constexpr double kStrokeRows = 0.25;
constexpr double kWholeStroke = 0.6;
constexpr double kStrokeReach = 0.1;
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

int32_t Median(std::vector<int32_t> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// How far piece p's ink runs in from a side in row y of the upright picture, from the first of it
// within `reach` columns of the side's column `side`, the piece lying `inward` (+1 or -1) of it; 0
// where none comes that close.
int32_t InkInFromSide(const cv::Mat& upright, const InkPiece& p, int32_t y, int32_t side, int32_t inward,
                      int32_t reach) {
  const uchar* row = upright.ptr<uchar>(y);
  auto ink = [&](int32_t x) { return x >= p.left && x <= p.right && row[x] != 0; };
  int32_t x = side;
  for (int32_t k = 1; k < reach && !ink(x); ++k) x += inward;
  int32_t width = 0;
  for (; ink(x); x += inward) ++width;
  return width;
}

// The longest run of rows (gaps of `bridge` rows bridged) in which ink comes close to a side, from
// the width of ink running in from the side in each row (0 for none); and the widths of its rows
// narrower than `narrow`: a stroke's, not those of the bars that join it.
struct SideRun {
  int32_t rows = 0;
  std::vector<int32_t> stroke;
};

SideRun LongestSideRun(const std::vector<int32_t>& widths, int32_t bridge, double narrow) {
  SideRun longest;
  SideRun run;
  std::optional<size_t> start;
  std::optional<size_t> last;
  for (size_t i = 0; i < widths.size(); ++i) {
    if (widths[i] == 0) continue;
    if (!last || i - *last - 1 > static_cast<size_t>(bridge)) {
      start = i;
      run.stroke.clear();
    }
    last = i;
    run.rows = static_cast<int32_t>(i - *start + 1);
    if (widths[i] < narrow) run.stroke.push_back(widths[i]);
    if (run.rows > longest.rows) longest = run;
  }
  return longest;
}

// Whether piece p of the upright picture shows its own outer strokes whole along a side whose column
// in each of the digits' rows is `side` (from the rows' first), the piece lying `inward` (+1 or -1)
// of it: in each half of the digit where its ink comes close to the side, it does so over much of
// the half's rows in a row (gaps of a few rows bridged, the dots of a board of round LEDs), and
// where no bar joins the stroke it runs in from there about as far as the zone's whole digits'
// strokes, `stroke` columns. A side through a digit leaves only its bars' ends there, or a sliver of
// a stroke; one through a leaning digit may leave one stroke whole and take the other, which its
// half shows.
bool WholeStrokesAlongSide(const cv::Mat& upright, const InkPiece& p, const IndexRun& rows,
                           const std::vector<int32_t>& side, int32_t inward, int32_t stroke) {
  const double h = rows.Length();
  const int32_t reach = std::max(2, RoundHalfEven(kStrokeReach * h));
  const int32_t bridge = std::max(1, RoundHalfEven(kLeastApart * h));
  const size_t middle = side.size() / 2;
  bool any = false;
  for (const auto& [from, to] : {std::pair<size_t, size_t>{0, middle}, {middle, side.size()}}) {
    std::vector<int32_t> widths;
    for (size_t i = from; i < to; ++i) {
      widths.push_back(InkInFromSide(upright, p, rows.start + static_cast<int32_t>(i), side[i], inward, reach));
    }
    const SideRun run = LongestSideRun(widths, bridge, 2.0 * stroke);
    if (run.rows == 0) continue;
    // A small digit's stroke may lose a column of its soft edge to the threshold.
    const double least = std::min(kWholeStroke * stroke, stroke - 1.0);
    if (run.rows < kStrokeRows * h || run.stroke.empty() || Median(run.stroke) < least) return false;
    any = true;
  }
  return any;
}

// How wide the strokes of the whole digits `whole` are, at their right sides, in columns; none where
// they show none.
std::optional<int32_t> StrokeWidth(const cv::Mat& upright, const std::vector<InkPiece>& pieces,
                                   const std::vector<size_t>& whole, const IndexRun& rows) {
  const double h = rows.Length();
  const int32_t reach = std::max(2, RoundHalfEven(kStrokeReach * h));
  std::vector<int32_t> widths;
  for (const size_t i : whole) {
    if (Solid(pieces[i])) continue;
    for (int32_t y = rows.start; y <= rows.end; ++y) {
      const int32_t width = InkInFromSide(upright, pieces[i], y, pieces[i].right, -1, reach);
      if (width > 0 && width < kStrokeShare * h) widths.push_back(width);
    }
  }
  if (widths.empty()) return std::nullopt;
  return Median(std::move(widths));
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
  // The upright column of a side's last column in row y.
  auto side_column = [&](bool left, int32_t y) {
    return (left ? 0 : ink.cols - kSideColumns) + offset - RoundHalfEven(slant * (rows->end - y));
  };
  // The piece holding the ink in a side's columns.
  auto piece_at_side = [&](bool left) -> std::optional<size_t> {
    for (int32_t y = rows->start; y <= rows->end; ++y) {
      const uchar* row = ink.ptr<uchar>(y);
      for (int32_t k = 0; k < kSideColumns; ++k) {
        if (row[left ? k : ink.cols - kSideColumns + k] == 0) continue;
        const int32_t u = side_column(left, y) + k;
        for (size_t i = 0; i < pieces.size(); ++i) {
          if (u >= pieces[i].left && u <= pieces[i].right) return i;
        }
      }
    }
    return std::nullopt;
  };
  auto side_columns = [&](bool left) {
    std::vector<int32_t> columns;
    for (int32_t y = rows->start; y <= rows->end; ++y) columns.push_back(side_column(left, y));
    return columns;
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
    // A digit whose own outer strokes stand whole at the side (its right strokes at the right, its
    // left ones at the left) shows all of its segments: softening spread them into the side's column.
    if (Width(p) > kStrokeShare * h) {
      const std::optional<int32_t> stroke = StrokeWidth(upright, pieces, whole, *rows);
      if (stroke && WholeStrokesAlongSide(upright, p, *rows, side_columns(left), left ? 1 : -1, *stroke)) return false;
    }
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
