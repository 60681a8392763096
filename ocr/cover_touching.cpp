#include "ocr/cover_touching.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "ocr/digit_recognition.h"
#include "ocr/level_counts.h"
#include "ocr/segment_levels.h"
#include "ocr/segment_windows.h"

namespace tessvark {
namespace {

// A cover is this many times thicker than the zone's strokes (a finger is thicker than a segment
// of the same board), and at least kLeastCover pixels across its middle.
constexpr double kThickerThanStrokes = 1.6;
constexpr double kLeastCover = 2.0;
// Neither board nor ink: levels this share of the lit ink's contrast off the board, at least
// kLeastOffBoard levels.
constexpr double kOffBoard = 0.15;
constexpr double kLeastOffBoard = 14.0;
// A cover's edge stands sharp: the levels between kFadeShare and the whole of kOffBoard's step
// lie within kSharpEdge of its pixels past the step. Light fades out over far more.
constexpr double kFadeShare = 0.4;
constexpr int32_t kSharpEdge = 3;
// A cell touches what lies within a stroke's width of it (at least a pixel): a cover there may
// hide the rest of a digit whose one side shows.
constexpr int32_t kLeastTouch = 1;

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

// The pieces of `mask` a cover makes: those thicker than `radius` somewhere `outside` the digits'
// cells that reach the zone's edge, as a cover from beyond the zone does (a digit whose counters
// filled stays within its cell, and glow round the digits within the zone). Whole pieces, or only
// their thick parts.
cv::Mat CoverPieces(const cv::Mat& mask, double radius, const cv::Mat& outside, bool whole_pieces) {
  // Measured as if the picture went on past its edge as it stands there: a cover reaching in over
  // the edge is as thick at the edge as within.
  const int32_t pad = static_cast<int32_t>(std::ceil(radius)) + 2;
  cv::Mat padded;
  cv::copyMakeBorder(mask, padded, pad, pad, pad, pad, cv::BORDER_REPLICATE);
  cv::Mat distance;
  cv::distanceTransform(padded, distance, cv::DIST_L2, cv::DIST_MASK_3);
  distance = distance(cv::Rect(pad, pad, mask.cols, mask.rows)).clone();
  const cv::Mat seeds = (distance > radius) & outside;
  if (cv::countNonZero(seeds) == 0) return cv::Mat();
  cv::Mat labels;
  const std::vector<InkComponent> pieces = InkComponents(mask, &labels);
  std::vector<bool> seeded(pieces.size() + 1, false);
  for (int32_t y = 0; y < seeds.rows; ++y) {
    const uchar* s = seeds.ptr<uchar>(y);
    const int32_t* label = labels.ptr<int32_t>(y);
    for (int32_t x = 0; x < seeds.cols; ++x) {
      if (s[x] != 0) seeded[label[x]] = true;
    }
  }
  std::vector<bool> kept(pieces.size() + 1, false);
  bool any = false;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const cv::Rect& box = pieces[i].box;
    const bool at_edge = box.x == 0 || box.y == 0 || box.x + box.width == mask.cols || box.y + box.height == mask.rows;
    kept[i + 1] = seeded[i + 1] && at_edge;
    any = any || kept[i + 1];
  }
  if (!any) return cv::Mat();
  cv::Mat thick = distance > radius;
  if (!whole_pieces) {
    const int32_t r = static_cast<int32_t>(std::ceil(radius));
    cv::dilate(thick, thick, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1)));
  }
  cv::Mat out = cv::Mat::zeros(mask.size(), CV_8U);
  for (int32_t y = 0; y < out.rows; ++y) {
    const int32_t* label = labels.ptr<int32_t>(y);
    const uchar* t = thick.ptr<uchar>(y);
    uchar* o = out.ptr<uchar>(y);
    for (int32_t x = 0; x < out.cols; ++x) o[x] = kept[label[x]] && (whole_pieces || t[x] != 0) ? 255 : 0;
  }
  return out;
}

}  // namespace

void JudgeCoversTouchingDigits(const InkLayout& layout, std::vector<SlotReading>& readings) {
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
      const DigitCell& c = *layout.cells[i];
      cell = cv::Rect(c.left, c.top, c.right - c.left + 1, c.bottom - c.top + 1) & whole;
    }
    if (cell.empty()) continue;
    cells.push_back(cell);
    judged.push_back(i);
  }
  if (cells.empty()) return;
  const cv::Mat ink = picture != 0;
  cv::Mat distance;
  cv::distanceTransform(ink, distance, cv::DIST_L2, cv::DIST_MASK_3);
  const std::optional<double> half = StrokeHalf(distance, ink, cells);
  if (!half) return;
  const double radius = std::max(kThickerThanStrokes * *half, kLeastCover);
  const int32_t touch = std::max(static_cast<int32_t>(std::lround(2.0 * *half)), kLeastTouch);

  cv::Mat outside(picture.size(), CV_8U, cv::Scalar(255));
  for (const cv::Rect& cell : cells) {
    outside(cv::Rect(cell.x - touch, cell.y - touch, cell.width + 2 * touch, cell.height + 2 * touch) & whole)
        .setTo(0);
  }
  // Ink thicker than the strokes, with every piece of ink it joins: a cover of the digits' colour,
  // with any digit it touches.
  cv::Mat cover = CoverPieces(ink, radius, outside, true);
  // Something neither board nor ink, thicker than the strokes, whose edge stands sharp: a sleeve or
  // skin over the board, which may hide part of a digit. Light and reflections fade into the board
  // (their faint rim reaches far past what stands off it), and they leave the digits showing.
  const std::optional<InkLevels> levels = MeasureInkLevels(picture, layout.levels);
  if (levels && layout.levels.size() == picture.size()) {
    const double step = std::max(kOffBoard * (levels->lit - levels->board), kLeastOffBoard);
    cv::Mat smooth;
    cv::medianBlur(layout.levels, smooth, 3);
    // Only what stands towards the ink: light over a light panel (read inverted) lies below its
    // board, and is judged as light (see JudgeLightOverPanel).
    cv::Mat off;
    cv::subtract(smooth, cv::Scalar(levels->board), off);
    const cv::Mat other = (off > step) & ~ink;
    if (const cv::Mat thick = CoverPieces(other, radius, outside, false); !thick.empty()) {
      const cv::Mat rim = (off > kFadeShare * step) & ~ink;
      cv::Mat near;
      cv::dilate(thick, near,
                 cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * kSharpEdge + 1, 2 * kSharpEdge + 1)));
      const cv::Mat faint_rim = CoverPieces(rim, radius, outside, false);
      const int64_t beyond = faint_rim.empty() ? 0 : cv::countNonZero(faint_rim & ~near);
      if (beyond <= cv::countNonZero(thick) / 4) cover = cover.empty() ? thick : (cover | thick);
    }
  }
  if (cover.empty()) return;
  for (size_t k = 0; k < cells.size(); ++k) {
    const cv::Rect near = cv::Rect(cells[k].x - touch, cells[k].y - touch, cells[k].width + 2 * touch,
                                   cells[k].height + 2 * touch) & whole;
    if (cv::countNonZero(cover(near)) == 0) continue;
    SlotReading& reading = readings[judged[k]];
    reading.digit.reset();
    reading.status = "unknown";
    reading.reason = "covered";
  }
}

}  // namespace tessvark
