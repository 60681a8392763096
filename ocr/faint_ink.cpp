#include "ocr/faint_ink.h"

#include <algorithm>
#include <array>

#include <opencv2/imgproc.hpp>

#include "ocr/level_counts.h"
#include "ocr/segment_bars.h"
#include "ocr/segment_windows.h"

namespace tessvark {
namespace {

// A digit's lit strokes stand this share of the zone's contrast above the middles of its counters:
// a sharp digit's by nearly all of it, while softening spreads the strokes over the counters and
// glare lifts them.
constexpr double kSegmentsApart = 0.74;
// Ink reaching less than this share of the threshold's height above the board past the threshold,
// on a board that stands this share of the way from the zone's darkest levels to the ink, is the
// top of softened light. The darkest levels are those at this rank.
constexpr double kHillTop = 0.35;
constexpr double kGlowingBoard = 0.5;
constexpr double kDarkEndRank = 0.02;
// A digit's lit level is that of its ink at this rank.
constexpr double kLitRank = 0.9;
// A box at least this share of its height wide holds a whole digit with its counters, and one at
// least this many rows high has them wide enough to be told.
constexpr double kWholeDigitBox = 0.45;
constexpr int32_t kLeastJudgedHeight = 36;
// A digit at least this many rows high has its segments' bars wide enough to be told.
constexpr int32_t kLeastBarRows = 20;
// A counter is judged by its darkest window of this share of the box's width and height.
constexpr double kCounterWindow = 0.12;
// The levels must span at least this much for the segments to be judged.
constexpr double kLeastContrast = 20.0;
// A place holds faint ink where its levels stand this share of the way from what an unlit place
// shows to the ink level, over a piece at least kFaintRows of the place's height high and holding
// at least kFaintShare of its pixels (what the emptiness test allows of ink).
constexpr double kFaintLevel = 0.25;
// What an unlit place shows is the brightest unlit segment of the zone's digits (their ghosts), up
// to this share of the way from the board to the ink: one brighter is lit by a neighbour's light.
constexpr double kGhostLevel = 0.4;
constexpr double kFaintRows = 0.4;
constexpr double kFaintShare = 0.024;
// A piece of faint ink smaller than this share of the place is a speck of noise.
constexpr double kSpeckShare = 0.004;
// A place a quarter of whose pixels the light saturated, where the zone's board lies at least this
// far from the end of the levels, is washed out.
constexpr double kSaturatedShare = 0.25;
constexpr double kSaturatedBelowBoard = 8.0;
// Light over the place lifted its board this share of the zone's contrast above the zone's board.
constexpr double kLitBoard = 0.2;

double MiddleLevel(const cv::Mat& levels, const SegmentWindow& r) {
  const PixelWindow win = SampleWindow(levels, r.x0, r.y0, r.x1, r.y1);
  if (win.Empty()) return -1.0;
  LevelCounts counts;
  counts.AddPicture(levels(cv::Range(win.y0, win.y1), cv::Range(win.x0, win.x1)));
  return counts.LevelAt(counts.total / 2);
}

struct DigitLevels {
  bool lit_measured = false;
  double lit = 0.0;    // the digit's lit strokes
  bool counters_measured = false;
  double counters = 0.0;  // the brighter of its two counters where each is darkest
};

// The darkest mean level of a small window anywhere in the part of `smooth` (the levels averaged
// over such windows) over x0..x1, y0..y1 (shares of its width and height).
double DarkestIn(const cv::Mat& smooth, double x0, double y0, double x1, double y1) {
  const PixelWindow win = SampleWindow(smooth, x0 * smooth.cols, y0 * smooth.rows, x1 * smooth.cols, y1 * smooth.rows);
  if (win.Empty()) return 255.0;
  double least = 0.0;
  cv::minMaxLoc(smooth(cv::Range(win.y0, win.y1), cv::Range(win.x0, win.x1)), &least);
  return least;
}

DigitLevels MeasureDigit(const cv::Mat& mask, const cv::Mat& levels, const cv::Rect& box) {
  DigitLevels out;
  const cv::Rect inside = box & cv::Rect(0, 0, levels.cols, levels.rows);
  if (inside.empty()) return out;
  const cv::Mat b = levels(inside);
  const cv::Mat ink = mask(inside);
  // Every other row tells the ink's levels as well.
  LevelCounts lit;
  for (int32_t y = 0; y < b.rows; y += 2) {
    const uchar* row = b.ptr<uchar>(y);
    const uchar* in = ink.ptr<uchar>(y);
    for (int32_t x = 0; x < b.cols; ++x) {
      if (in[x] != 0) lit.Add(row[x]);
    }
  }
  if (lit.total == 0) return out;
  out.lit_measured = true;
  out.lit = lit.LevelAt(static_cast<uint64_t>(kLitRank * static_cast<double>(lit.total - 1)));
  // A box narrower than a whole digit (a 1's own) has no counters beside its stroke, and a small
  // one too few pixels between its strokes to tell them.
  if (inside.height < kLeastJudgedHeight || inside.width < kWholeDigitBox * inside.height) return out;
  // Each counter is looked for anywhere inside the digit's strokes above and below its middle: a
  // leaning digit's stand aside of the middle of its box, a 1's left of its stroke.
  cv::Mat smooth;
  cv::blur(b, smooth, cv::Size(std::max(3, static_cast<int>(kCounterWindow * b.cols)),
                               std::max(3, static_cast<int>(kCounterWindow * b.rows))));
  out.counters = std::max(DarkestIn(smooth, 0.2, 0.12, 0.8, 0.42), DarkestIn(smooth, 0.2, 0.58, 0.8, 0.88));
  out.counters_measured = true;
  return out;
}

// The zone's darkest levels (a low rank of them: noise aside), counted at every third pixel.
double DarkEnd(const cv::Mat& levels) {
  LevelCounts counts;
  counts.AddPicture(levels, 3);
  return counts.LevelAt(static_cast<uint64_t>(kDarkEndRank * static_cast<double>(counts.total)));
}

}  // namespace

std::string SegmentsFaded(const cv::Mat& mask, const cv::Mat& levels, const cv::Rect& box, const cv::Rect& bar_box,
                          int32_t digit, const FaintZone& zone) {
  const double contrast = zone.levels.lit - zone.levels.board;
  if (contrast < kLeastContrast) return {};
  // A 1 in a box narrower than a whole digit (the slot leaves no room beside it) is its stroke
  // alone: nothing in the box stands beside its bars; a small digit's bars are too few pixels apart.
  const bool stroke_alone = digit == 1 && bar_box.width < kWholeDigitBox * bar_box.height;
  if (!stroke_alone && bar_box.height >= kLeastBarRows) {
    const LitBars bars = JudgeLitBars(levels, bar_box, digit, zone.levels);
    if (bars.spread) return "faded";
    if (bars.clear) return {};
  }
  const DigitLevels d = MeasureDigit(mask, levels, box);
  if (!d.lit_measured) return {};
  if (d.counters_measured && d.lit - d.counters < kSegmentsApart * contrast) return "faded";
  // Ink that only just passes the threshold on a board glowing far above the zone's darkest
  // levels: the top of a digit's light that softening spread over the board, not its strokes.
  if (d.lit - zone.ink_from < kHillTop * (zone.ink_from - zone.levels.board) && zone.picture_levels != nullptr) {
    if (!zone.dark) zone.dark = DarkEnd(*zone.picture_levels);
    if (zone.levels.board - *zone.dark > kGlowingBoard * (d.lit - *zone.dark)) return "faded";
  }
  return {};
}

double UnlitLevel(const cv::Mat& levels, const cv::Rect& box, int32_t digit) {
  const cv::Rect inside = box & cv::Rect(0, 0, levels.cols, levels.rows);
  if (inside.height < 8 || inside.width < 5) return -1.0;
  const cv::Mat b = levels(inside);
  const std::array<SegmentWindow, 7> windows = SegmentWindows(b.rows, b.cols);
  // The form of the digit that leaves its unlit segments darkest.
  double unlit = -1.0;
  for (const DigitPattern& pattern : DigitPatterns()) {
    if (pattern.digit != digit) continue;
    double brightest = -1.0;
    for (size_t i = 0; i < 7; ++i) {
      if (!pattern.lit[i]) brightest = std::max(brightest, MiddleLevel(b, windows[i]));
    }
    if (unlit < 0.0 || brightest < unlit) unlit = brightest;
  }
  return unlit;
}

std::string EmptyPlaceInk(const cv::Mat& levels, int32_t ink_from, const InkLevels& zone, double unlit) {
  if (levels.rows < 8 || levels.cols < 3) return {};
  // Ghosts stay well below the ink; an unlit segment brighter than that is lit by a neighbour's
  // softened light and tells nothing of ghosts.
  const double base = std::max(zone.board, std::min(unlit, zone.board + kGhostLevel * (ink_from - zone.board)));
  if (ink_from - base < kLeastContrast) return {};
  // Light that saturates the picture over the place leaves it blank at the far end of the levels
  // (a light panel read inverted), darker than the zone's board: whatever digit stood there is gone.
  if (zone.board >= kSaturatedBelowBoard &&
      cv::countNonZero(levels == 0) >= kSaturatedShare * static_cast<double>(levels.total())) {
    return "washed_out";
  }
  const double faint_from = base + kFaintLevel * (ink_from - base);
  cv::Mat faint;
  cv::compare(levels, faint_from, faint, cv::CMP_GE);
  faint.setTo(1, faint);
  // The pieces of it beyond specks, together as high as much of a digit (a faded 1's two
  // segments are two pieces), holding as much as the emptiness test allows ink.
  int64_t held = 0;
  int32_t top = levels.rows;
  int32_t bottom = -1;
  const double speck = kSpeckShare * static_cast<double>(levels.total());
  for (const InkComponent& piece : InkComponents(faint)) {
    if (piece.size < speck) continue;
    held += piece.size;
    top = std::min(top, piece.box.y);
    bottom = std::max(bottom, piece.box.y + piece.box.height - 1);
  }
  if (bottom - top + 1 < kFaintRows * levels.rows || held < kFaintShare * static_cast<double>(levels.total())) {
    return {};
  }
  LevelCounts counts;
  counts.AddPicture(levels);
  const double board_here = counts.LevelAt(counts.total / 2);
  const bool lit_board = board_here - zone.board >= kLitBoard * (zone.lit - zone.board);
  return lit_board ? "washed_out" : "faint_ink";
}

}  // namespace tessvark
