#include "ocr/edge_ink.h"

#include <algorithm>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "ocr/digit_recognition.h"
#include "ocr/ink_not_digits.h"
#include "ocr/level_counts.h"
#include "ocr/segment_windows.h"
#include "ocr/zone_geometry.h"

namespace tessvark {
namespace {

// Pieces of ink smaller than this share of the zone's height squared are specks of noise: they tell
// nothing of where the digits stand.
constexpr double kSpeckShare = 0.002;
// The digits span at least this share of the zone's height (a zone drawn with a margin of up to a
// fifth on each side); ink spanning less (a colon's marks) does not show where they stand.
constexpr double kDigitsOfZone = 0.55;
// Ink filling at least this share of its box is solid: a digit leaves its counters and the gaps
// between its segments dark, but for a 1. Ink wider than this share of the digits' height is wider
// than the boldest 1 (or a stroke a dim frame left of a digit).
constexpr double kSolid = 0.8;
constexpr double kWiderThanOne = 0.3;
// Where a 1 (or what a dim frame leaves of a digit's side) may stand beside the zone's digits, in
// digit heights of board between them: after the last digit at least kCloseAfter (a cell of board
// to its left) and at most kFarAfter (a cell and the widest gap); before the first at most
// kFarBefore (the widest gap, or a digit's width less its strokes).
constexpr double kCloseAfter = 0.2;
constexpr double kFarAfter = 1.1;
constexpr double kFarBefore = 0.6;
// A stroke closer than this before the first digit is no 1 (a cell's gap of board stands between a
// digit and the next); it may be what a dim frame left of that digit's left side, but that does not
// reach past the digits' rows by more than kPastDigits of their height (and at least kLeastPast
// rows), as ink coming in over the zone's margin does.
constexpr double kCloseBefore = 0.1;
constexpr double kPastDigits = 0.05;
constexpr int32_t kLeastPast = 2;
// A digit, or what a dim frame leaves of one, stands within the digits' rows; one a turned or
// foreshortened board shows larger than the others reaches past both ends of them. Ink reaching past
// one end that stops this share of their height short of the other, or that runs through the whole
// zone where the digits leave a margin, came in over the zone's edge.
constexpr double kShortOfEnd = 0.2;
// A 1 stands at least this many clear columns apart from ink left out beside it: a digit's bars
// reaching across to its right stroke would show there.
constexpr int32_t kClearOfOne = 2;
// A column of a 1's stroke holds ink over at least this share of the digit's rows.
constexpr double kStrokeRows = 0.25;
// Where a digit's right stroke is measured, as shares of its cell's height: about the middle of the
// upper and the lower right segments.
constexpr double kUpperStroke = 0.3;
constexpr double kLowerStroke = 0.7;
// What left-out ink is, is told from the levels of its box and of this share of the zone's height
// of board round it, where light fades out and the edge of a cover stands sharp.
constexpr double kRoundLeftOut = 0.1;

// Pieces of ink whose columns overlap, taken together: a digit's segments and LEDs, or a cover.
struct InkGroup {
  int32_t left = 0;
  int32_t right = 0;  // inclusive
  int32_t top = 0;
  int32_t bottom = 0;
  bool digits = false;  // holds a piece clear of the zone's edge: the zone's digits
  int64_t ink = 0;
  std::vector<int32_t> pieces;
  int32_t Width() const { return right - left + 1; }
};

// The rows of the digits in a picture, as the layout finds them.
std::optional<IndexRun> InkedRowsOf(const cv::Mat& binary, const cv::Mat& labels, const std::vector<uint8_t>& counted) {
  std::vector<uint64_t> rows(binary.rows, 0);
  for (int32_t y = 0; y < binary.rows; ++y) {
    const uchar* ink = binary.ptr<uchar>(y);
    const int32_t* label = labels.empty() ? nullptr : labels.ptr<int32_t>(y);
    for (int32_t x = 0; x < binary.cols; ++x) {
      if (ink[x] != 0 && (label == nullptr || counted[label[x]] != 0)) ++rows[y];
    }
  }
  return FindDigitRows(rows);
}

// The width of the stroke at the right side of a digit's cell (which every digit lights), measured
// about the middle of its upper and lower halves; 0 where neither shows one.
int32_t RightStroke(const cv::Mat& picture, const DigitCell& cell) {
  int32_t widest = 0;
  for (const double share : {kUpperStroke, kLowerStroke}) {
    const int32_t y = std::clamp(cell.top + RoundHalfEven(share * (cell.bottom - cell.top)), 0, picture.rows - 1);
    const uchar* row = picture.ptr<uchar>(y);
    int32_t x = std::min(cell.right, picture.cols - 1);
    while (x >= cell.left && x >= 0 && row[x] == 0) --x;
    int32_t width = 0;
    for (; x >= cell.left && x >= 0 && row[x] != 0; --x) ++width;
    widest = std::max(widest, width);
  }
  return widest;
}

// The left side of the stroke standing at the right of the cell (a 1's): the first of the columns
// that hold ink over a good part of its rows, walking left from its right side; specks of noise
// beside the stroke hold too little.
int32_t StrokeLeft(const cv::Mat& picture, const DigitCell& cell) {
  const cv::Range rows(std::clamp(cell.top, 0, picture.rows), std::clamp(cell.bottom + 1, 0, picture.rows));
  const int32_t least = std::max(1, static_cast<int32_t>(kStrokeRows * rows.size()));
  auto stroke = [&](int32_t x) { return cv::countNonZero(picture(rows, cv::Range(x, x + 1))) >= least; };
  int32_t x = std::min(cell.right, picture.cols - 1);
  while (x > cell.left && x > 0 && !stroke(x)) --x;
  while (x > cell.left && x > 0 && stroke(x - 1)) --x;
  return x;
}

}  // namespace

EdgeInk LeaveOutEdgeInk(PreparedZone& zone) {
  EdgeInk out;
  cv::Mat& binary = zone.binary;
  if (binary.rows < 8 || binary.cols < 8) return out;
  // Most zones hold no ink at their edge at all.
  if (cv::countNonZero(binary.row(0)) == 0 && cv::countNonZero(binary.row(binary.rows - 1)) == 0 &&
      cv::countNonZero(binary.col(0)) == 0 && cv::countNonZero(binary.col(binary.cols - 1)) == 0) {
    return out;
  }
  cv::Mat labels;
  cv::Mat stats;
  cv::Mat centroids;
  const int32_t count = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
  if (count < 3) return out;
  auto stat = [&](int32_t i, int field) { return stats.at<int32_t>(i, field); };
  // The pieces that are no specks, left to right, gathered into groups of overlapping columns.
  const double speck = std::max(4.0, kSpeckShare * binary.rows * binary.rows);
  std::vector<int32_t> order;
  for (int32_t i = 1; i < count; ++i) {
    const int32_t x = stat(i, cv::CC_STAT_LEFT);
    const int32_t y = stat(i, cv::CC_STAT_TOP);
    const int32_t sides = (x == 0 ? 1 : 0) + (y == 0 ? 1 : 0) +
                          (x + stat(i, cv::CC_STAT_WIDTH) == binary.cols ? 1 : 0) +
                          (y + stat(i, cv::CC_STAT_HEIGHT) == binary.rows ? 1 : 0);
    // Ink round all the zone's edge is its board (read the wrong way round), or a cover over all of
    // it: for the tests of ink that is no digits to tell.
    if (sides == 4) return out;
    if (sides > 0 || stat(i, cv::CC_STAT_AREA) >= speck) order.push_back(i);
  }
  std::sort(order.begin(), order.end(),
            [&](int32_t a, int32_t b) { return stat(a, cv::CC_STAT_LEFT) < stat(b, cv::CC_STAT_LEFT); });
  std::vector<InkGroup> groups;
  for (const int32_t i : order) {
    const int32_t left = stat(i, cv::CC_STAT_LEFT);
    const int32_t right = left + stat(i, cv::CC_STAT_WIDTH) - 1;
    const int32_t top = stat(i, cv::CC_STAT_TOP);
    const int32_t bottom = top + stat(i, cv::CC_STAT_HEIGHT) - 1;
    const bool clear = left > 0 && top > 0 && right < binary.cols - 1 && bottom < binary.rows - 1;
    if (groups.empty() || left > groups.back().right) {
      groups.push_back(InkGroup{left, right, top, bottom, false, 0, {}});
    }
    InkGroup& group = groups.back();
    group.right = std::max(group.right, right);
    group.top = std::min(group.top, top);
    group.bottom = std::max(group.bottom, bottom);
    group.digits = group.digits || clear;
    group.ink += stat(i, cv::CC_STAT_AREA);
    group.pieces.push_back(i);
  }
  // Where the digits stand: the rows of the groups holding ink clear of the edge.
  std::vector<uint8_t> of_digits(count, 0);
  const InkGroup* first = nullptr;
  const InkGroup* last = nullptr;
  for (const InkGroup& group : groups) {
    if (!group.digits) continue;
    for (const int32_t i : group.pieces) of_digits[i] = 1;
    if (first == nullptr) first = &group;
    last = &group;
  }
  if (last == nullptr || std::all_of(groups.begin(), groups.end(), [](const InkGroup& g) { return g.digits; })) {
    return out;
  }
  const std::optional<IndexRun> digits = InkedRowsOf(binary, labels, of_digits);
  if (!digits) return out;
  const int32_t height = digits->Length();
  if (height < 8 || height < kDigitsOfZone * binary.rows) return out;

  // A group wholly at the edge is no digit where it lies above or below the digits' rows, or where
  // it is solid and either wider than a 1 or where no 1 stands beside the digits.
  std::vector<uint8_t> leave(count, 0);
  bool any = false;
  for (const InkGroup& group : groups) {
    // Specks at the edge are left as they are: they join no digit.
    if (group.digits || group.ink < speck) continue;
    const cv::Rect box(group.left, group.top, group.Width(), group.bottom - group.top + 1);
    const bool solid = group.ink >= kSolid * box.area();
    const bool wide = group.Width() > kWiderThanOne * height;
    // Beside the digits: coming in over the zone's side edge, past its first or last digit.
    const int32_t after = group.right == binary.cols - 1 ? group.left - last->right - 1 : -1;
    const int32_t before = group.left == 0 ? first->left - group.right - 1 : -1;
    const int32_t past = std::max(kLeastPast, RoundHalfEven(kPastDigits * height));
    const int32_t short_of = RoundHalfEven(kShortOfEnd * height);
    const bool past_top = group.top < digits->start - past;
    const bool past_bottom = group.bottom > digits->end + past;
    const bool came_in = (past_top && group.bottom < digits->end - short_of) ||
                         (past_bottom && group.top > digits->start + short_of) ||
                         (group.top == 0 && group.bottom == binary.rows - 1 && digits->start > past &&
                          digits->end < binary.rows - 1 - past);
    const bool no_one = (after >= 0 && ((after < kCloseAfter * height && last->Width() > kWiderThanOne * height) ||
                                        after > kFarAfter * height || came_in)) ||
                        (before >= 0 && (before > kFarBefore * height || came_in ||
                                         (before < kCloseBefore * height && (past_top || past_bottom))));
    const bool outside = group.bottom < digits->start || group.top > digits->end;
    if (!outside && !(solid && (wide || no_one))) continue;
    for (const int32_t i : group.pieces) leave[i] = 1;
    any = true;
  }
  if (!any) return out;

  out.left_out = cv::Mat::zeros(binary.size(), CV_8U);
  const bool levels = zone.levels.size() == binary.size();
  LevelCounts board;
  for (int32_t y = 0; y < binary.rows; ++y) {
    const int32_t* label = labels.ptr<int32_t>(y);
    const uchar* ink = binary.ptr<uchar>(y);
    uchar* left_out = out.left_out.ptr<uchar>(y);
    for (int32_t x = 0; x < binary.cols; ++x) {
      if (leave[label[x]] != 0) {
        left_out[x] = 255;
      } else if (levels && ink[x] == 0) {
        board.Add(zone.levels.ptr<uchar>(y)[x]);
      }
    }
  }
  out.word = "all_ink";
  if (levels) {
    const int32_t round = RoundHalfEven(kRoundLeftOut * binary.rows);
    cv::Rect around = cv::boundingRect(out.left_out);
    around -= cv::Point(round, round);
    around += cv::Size(2 * round, 2 * round);
    out.word = InkOverTheDigits(zone.levels, around, height);
  }
  binary.setTo(0, out.left_out);
  if (levels && board.total > 0) zone.levels.setTo(board.LevelAt(board.total / 2), out.left_out);
  const std::optional<IndexRun> left = InkedRowsOf(binary, cv::Mat(), {});
  out.digits_bottom = left ? left->end : binary.rows - 1;
  return out;
}

void JudgeCoveredPlaces(const EdgeInk& edge, const InkLayout& layout, std::vector<SlotReading>& readings) {
  if (edge.left_out.empty()) return;
  int32_t offset = 0;
  const cv::Mat left_out = ShearUpright(edge.left_out, layout.slant, edge.digits_bottom, offset);
  const cv::Mat& picture = layout.picture;
  std::vector<bool> covered(picture.cols, false);
  if (left_out.size() == picture.size()) {
    // Over the digits' rows only: ink left out above or below them there (a card's corner sheared
    // with a leaning zone) hides none of their segments.
    int32_t top = picture.rows;
    int32_t end = 0;
    for (const std::optional<DigitCell>& cell : layout.cells) {
      if (!cell) continue;
      top = std::min(top, cell->top);
      end = std::max(end, cell->bottom + 1);
    }
    const cv::Range rows = end > top ? cv::Range(std::clamp(top, 0, picture.rows), std::clamp(end, 0, picture.rows))
                                     : cv::Range(0, picture.rows);
    for (int32_t x = 0; x < picture.cols; ++x) covered[x] = cv::countNonZero(left_out(rows, cv::Range(x, x + 1))) > 0;
  } else {
    std::fill(covered.begin(), covered.end(), true);  // where it lies is not known: everywhere
  }
  auto covers = [&](int32_t first, int32_t last) {
    for (int32_t x = std::max(first, 0); x <= last && x < picture.cols; ++x) {
      if (covered[x]) return true;
    }
    return false;
  };

  // The digit places in the layout's order, with the cell each digit was found in, and whether a
  // separator stands before each.
  struct Place {
    cv::Rect slot;
    std::optional<DigitCell> cell;
    bool after_separator = false;
  };
  std::vector<Place> places;
  bool separator = false;
  for (const DigitSlot& slot : layout.slots) {
    if (slot.kind != "digit") {
      separator = true;
      continue;
    }
    const size_t index = places.size();
    places.push_back(Place{SlotPlace(picture, slot),
                           index < layout.cells.size() ? layout.cells[index] : std::nullopt, separator});
    separator = false;
  }
  // How far apart the zone's digits stand (right side to right side, within a group), and how wide
  // the strokes at their right sides are: where a digit would light a place read blank.
  std::optional<int32_t> pitch;
  int32_t stroke = 0;
  for (size_t i = 0; i < places.size(); ++i) {
    if (!places[i].cell) continue;
    stroke = std::max(stroke, RightStroke(picture, *places[i].cell));
    if (i > 0 && places[i - 1].cell && !places[i].after_separator) {
      const int32_t step = places[i].cell->right - places[i - 1].cell->right;
      pitch = std::min(pitch.value_or(step), step);
    }
  }

  // How far light fades out round the ink left out (as its word is told).
  const int32_t round = RoundHalfEven(kRoundLeftOut * picture.rows);
  for (size_t i = 0; i < places.size() && i < readings.size(); ++i) {
    SlotReading& reading = readings[i];
    const Place& place = places[i];
    bool hidden = false;
    if (reading.status == "unknown" && reading.reason.empty()) {
      // Light fading out of the ink left out, nearly as bright as a digit, may be all that made
      // the place no blank.
      hidden = covers(place.slot.x - round, place.slot.x + place.slot.width - 1 + round);
    } else if (reading.status == "empty") {
      // The stroke at the right side of the cell a digit would stand in, a pitch from the
      // neighbouring digit of the same group; the whole place where that is not known.
      hidden = covers(place.slot.x, place.slot.x + place.slot.width - 1);
      auto from = [&](size_t j, int32_t steps) {
        if (!pitch || !places[j].cell || stroke == 0) return;
        // Ink left out short of the middle of that stroke leaves half of it showing.
        const int32_t middle = places[j].cell->right + steps * *pitch - stroke / 2;
        hidden = covers(middle - 1, middle + 1);
      };
      if (i + 1 < places.size() && !places[i + 1].after_separator) {
        from(i + 1, -1);
      } else if (i > 0 && !place.after_separator) {
        from(i - 1, 1);
      }
    } else if (reading.status == "digit" && reading.digit) {
      const cv::Rect& slot = place.slot;
      const DigitCell cell =
          place.cell.value_or(DigitCell{slot.x, slot.x + slot.width - 1, slot.y, slot.y + slot.height - 1});
      const int32_t first = *reading.digit == 1 ? StrokeLeft(picture, cell) - kClearOfOne : cell.left;
      hidden = covers(first, cell.right);
    }
    if (!hidden) continue;
    // A place read blank keeps its reading, the value without a digit there being weighed against
    // what the zone showed; a digit is not told.
    reading.reason = edge.word;
    if (reading.status == "empty") continue;
    reading.digit.reset();
    reading.status = "unknown";
  }
}

}  // namespace tessvark
