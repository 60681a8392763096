#include "ocr/ink_not_digits.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "ocr/level_counts.h"
#include "ocr/small_digits.h"
#include "ocr/segment_windows.h"
#include "ocr/zone_geometry.h"

namespace tessvark {
namespace {

// A box at least this share of its height wide may hold a whole digit and its counters; a
// narrower one may be a fat 1's.
constexpr double kWholeDigitBoxShare = 0.45;
// A row holding ink over this share of the zone's width is one of the digits' rows.
constexpr double kInkedRow = 0.02;
// A cover is at least this share of its height wide, as a digit is; a leaning or bold stroke of a
// 1 is narrower.
constexpr double kCoverWidth = 0.5;
// The share of a block's width and height on each side left out of its middle.
constexpr double kBlockRim = 0.2;
// A counter whose window is inked over at least this share is filled: a digit's counters stay
// dark but for noise and the blur of thin faces. A box or a zone inked over this share is solid.
constexpr double kFilledCounter = 0.9;
// Read the wrong way round, a side segment is a column dark over at least this share of its rows
// from this share of the box's width on.
constexpr double kDarkStroke = 0.7;
constexpr double kRightPart = 0.55;
// A zone whose outermost pixels are ink over this share has the board for its ink: digits reach
// the zone's edge only where the zone is cut through their strokes.
constexpr double kInkedEdge = 0.9;
// Below this share of ink on its outermost pixels a zone's edge is board, not ink broken by specks.
constexpr double kSpeckledEdge = 0.5;
// Dark digits on a light board read the wrong way round leave at least this share of the zone
// dark (a thin 1 in a wide margin); solid ink leaves specks.
constexpr double kDarkDigits = 0.02;

// Glare and light rise over the board: at least this share of the levels looked at lies in the
// middle of the way from the board to the ink (the levels at this rank from either end), leaving
// out kBetweenBand of the way at either side, farther from the board's level than a stroke of the
// digits is wide (about kStrokeOfDigit of their height). The sharp edges of a cover or a graphic
// leave few levels in the middle, and the blurred rims of strokes leave them close to the board.
constexpr double kLitShare = 0.05;
constexpr double kLevelEnd = 0.05;
constexpr double kBetweenBand = 0.25;
constexpr double kStrokeOfDigit = 0.12;

bool MostlyInk(const cv::Mat& picture) {
  return cv::countNonZero(picture) >= kFilledCounter * static_cast<double>(picture.total());
}

// The rows from the first to the last that hold ink across a share of the zone: the digits'
// height, where noise leaves a speck or two above or below them.
int32_t InkedRows(const cv::Mat& binary) {
  const int32_t least = std::max(2, static_cast<int32_t>(std::ceil(kInkedRow * binary.cols)));
  int32_t first = -1;
  int32_t last = -1;
  for (int32_t y = 0; y < binary.rows; ++y) {
    if (cv::countNonZero(binary.row(y)) < least) continue;
    if (first < 0) first = y;
    last = y;
  }
  return first < 0 ? 0 : last - first + 1;
}

// The share of its outermost pixels that are ink.
double EdgeInk(const cv::Mat& binary) {
  const cv::Mat edges[] = {binary.row(0), binary.row(binary.rows - 1), binary.col(0), binary.col(binary.cols - 1)};
  double ink = 0.0;
  double pixels = 0.0;
  for (const cv::Mat& edge : edges) {
    ink += cv::countNonZero(edge);
    pixels += static_cast<double>(edge.total());
  }
  return ink / pixels;
}

// A first look for a block, cheaper than finding the pieces of ink: its middle is rows in a row,
// each with a run of ink as wide as the middle. A digit's bars hold such runs over a few rows only,
// and its side strokes are narrower (but for the boldest faces, which the pieces then tell).
bool MayHoldBlock(const cv::Mat& binary, int32_t digit_rows) {
  const double middle = (1.0 - 2.0 * kBlockRim) * kWholeDigitRows * digit_rows;
  const int32_t run = std::max(1, static_cast<int32_t>(kCoverWidth * middle));
  const int32_t rows = std::max(1, static_cast<int32_t>(middle));
  int32_t in_a_row = 0;
  for (int32_t y = 0; y < binary.rows; ++y) {
    const uint8_t* pixel = binary.ptr<uint8_t>(y);
    int32_t longest = 0;
    int32_t current = 0;
    for (int32_t x = 0; x < binary.cols; ++x) {
      current = pixel[x] != 0 ? current + 1 : 0;
      longest = std::max(longest, current);
    }
    in_a_row = longest >= run ? in_a_row + 1 : 0;
    if (in_a_row >= rows) return true;
  }
  return false;
}

// A cover of the digits' colour over them (a glove, glare, a graphic) with board left round it:
// a piece of ink as high as the digits and at least as wide as a digit, whose middle is ink but
// for specks (its rim may be the strokes of digits the cover leaves showing). A digit's segments
// are pieces of their own or join around counters that stay dark, a board read the wrong way
// round shows its digits' strokes dark in the middle, and a 1 is too narrow. The digits' boxes
// would not tell, as they are judged only where they fill their slots.
bool HoldsSolidBlock(const cv::Mat& binary) {
  const int32_t digit_rows = InkedRows(binary);
  if (!MayHoldBlock(binary, digit_rows)) return false;
  cv::Mat labels;
  cv::Mat stats;
  cv::Mat centroids;
  const int32_t count = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
  for (int32_t i = 1; i < count; ++i) {
    const int32_t w = stats.at<int32_t>(i, cv::CC_STAT_WIDTH);
    const int32_t h = stats.at<int32_t>(i, cv::CC_STAT_HEIGHT);
    if (h < 8 || h < kWholeDigitRows * digit_rows || w < kCoverWidth * h) continue;
    const int32_t rim_x = RoundHalfEven(kBlockRim * w);
    const int32_t rim_y = RoundHalfEven(kBlockRim * h);
    const cv::Mat middle = binary(cv::Rect(stats.at<int32_t>(i, cv::CC_STAT_LEFT) + rim_x,
                                           stats.at<int32_t>(i, cv::CC_STAT_TOP) + rim_y, w - 2 * rim_x, h - 2 * rim_y));
    const double dark = static_cast<double>(middle.total()) - cv::countNonZero(middle);
    if (dark < kDarkDigits * static_cast<double>(middle.total())) return true;
  }
  return false;
}

}  // namespace

std::string BoxInkIsNoDigit(const cv::Mat& box_image) {
  const cv::Mat& b = box_image;
  if (b.rows < 8 || b.cols < 5 || b.cols < kWholeDigitBoxShare * b.rows) return {};
  // The middle of each counter, clear of the bars and side strokes even of bold faces.
  auto filled = [&](double y0, double y1) {
    const PixelWindow win = SampleWindow(b, 0.38 * b.cols, y0 * b.rows, 0.62 * b.cols, y1 * b.rows);
    if (win.Empty()) return false;
    const int32_t ink = cv::countNonZero(b(cv::Range(win.y0, win.y1), cv::Range(win.x0, win.x1)));
    return ink >= kFilledCounter * (win.x1 - win.x0) * (win.y1 - win.y0);
  };
  if (!filled(0.25, 0.36) || !filled(0.64, 0.75)) return {};
  // Read the wrong way round, the digit's strokes are dark lines in the ink, and every digit
  // lights a segment at its right side (b or c): a dark column over most of that segment's rows in
  // the right part of the box (which may reach past the digit). A fat 1 filling the counters'
  // windows is ink there, and so is a bold digit whose counters a blur closed.
  const std::array<SegmentWindow, 7> windows = SegmentWindows(b.rows, b.cols);
  for (size_t i : {1u, 2u}) {
    const PixelWindow rows = SampleWindow(b, 0.0, windows[i].y0, b.cols, windows[i].y1);
    const int32_t least = static_cast<int32_t>(std::ceil(kDarkStroke * (rows.y1 - rows.y0)));
    for (int32_t x = RoundHalfEven(kRightPart * b.cols); x < b.cols && !rows.Empty(); ++x) {
      if (rows.y1 - rows.y0 - cv::countNonZero(b(cv::Range(rows.y0, rows.y1), cv::Range(x, x + 1))) >= least) {
        return "inverted";
      }
    }
  }
  return MostlyInk(b) ? "all_ink" : "";
}

bool FillsDigitCounters(const cv::Mat& box_image) { return BoxInkIsNoDigit(box_image) == "all_ink"; }

std::string ZoneInkIsNoDigits(const cv::Mat& prepared) {
  if (prepared.rows < 8 || prepared.cols < 4) return {};
  cv::Mat binary = prepared;
  double edge = EdgeInk(binary);
  // A board whose level lies near the threshold is ink broken up by specks of noise, which a
  // median removes; the strokes of digits stand it.
  if (edge >= kSpeckledEdge && edge < kInkedEdge) {
    cv::medianBlur(prepared, binary, 3);
    edge = EdgeInk(binary);
  }
  if (edge < kInkedEdge) return HoldsSolidBlock(binary) ? "all_ink" : "";
  // Dark strokes in the ink are digits read the wrong way round; without them the zone is solid.
  const double dark = static_cast<double>(binary.total()) - cv::countNonZero(binary);
  return dark >= kDarkDigits * static_cast<double>(binary.total()) ? "inverted" : "all_ink";
}

std::string InkOverTheDigits(const cv::Mat& levels, const cv::Rect& over, int32_t digit_rows) {
  const cv::Rect box = over & cv::Rect(0, 0, levels.cols, levels.rows);
  if (box.empty()) return "all_ink";
  // The board's level is the zone's darkest (light over part of the zone lifts the board there),
  // the ink's the brightest of the part looked at.
  LevelCounts zone;
  zone.AddPicture(levels, 2);
  LevelCounts counts;
  counts.AddPicture(levels(box));
  const double low = zone.LevelAt(static_cast<uint64_t>(kLevelEnd * static_cast<double>(zone.total - 1)));
  const double high = counts.LevelAt(static_cast<uint64_t>((1.0 - kLevelEnd) * static_cast<double>(counts.total - 1)));
  const double lower = low + kBetweenBand * (high - low);
  const double upper = high - kBetweenBand * (high - low);
  // What stands above the board farther from it than a stroke is wide: light rising broadly over
  // the board (in the middle of the way), or a block of ink (a cover). The blurred strokes of a
  // label cut by the zone's edge lie within a stroke's width of the board between them.
  const int32_t reach = std::max(1, RoundHalfEven(kStrokeOfDigit * (digit_rows > 0 ? digit_rows : levels.rows)));
  // The board a stroke's width round the part looked at counts too.
  const cv::Rect around = (box - cv::Point(reach, reach) + cv::Size(2 * reach, 2 * reach)) & cv::Rect(0, 0, levels.cols, levels.rows);
  const cv::Rect inside = box - around.tl();
  cv::Mat board;
  cv::compare(levels(around), lower, board, cv::CMP_LE);
  cv::dilate(board, board, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)));
  cv::Mat far;
  cv::compare(levels(box), lower, far, cv::CMP_GT);
  far.setTo(0, board(inside));
  cv::Mat broad;
  cv::inRange(levels(box), std::floor(lower) + 1.0, std::ceil(upper) - 1.0, broad);
  broad.setTo(0, board(inside));
  const double much = kLitShare * static_cast<double>(counts.total);
  if (cv::countNonZero(broad) >= much) return "light_over";
  const bool strokes = cv::countNonZero(far) < much;
  return strokes && digit_rows > 0 && digit_rows < kSmallDigitRows ? "too_small" : "all_ink";
}

bool ShowsUnlitBoard(const cv::Mat& levels) {
  if (levels.empty()) return false;
  LevelCounts counts;
  counts.AddPicture(levels);
  const double low = counts.LevelAt(static_cast<uint64_t>(kLevelEnd * static_cast<double>(counts.total - 1)));
  const double high = counts.LevelAt(static_cast<uint64_t>((1.0 - kLevelEnd) * static_cast<double>(counts.total - 1)));
  // The digits are no higher than the zone: a dark stroke of theirs is gone within half a stroke.
  const int32_t reach = std::max(1, RoundHalfEven(kStrokeOfDigit / 2.0 * levels.rows));
  cv::Mat dark;
  cv::compare(levels, low + kBetweenBand * (high - low), dark, cv::CMP_LE);
  cv::erode(dark, dark, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)),
            cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  return cv::countNonZero(dark) >= kLitShare * static_cast<double>(counts.total);
}

}  // namespace tessvark
