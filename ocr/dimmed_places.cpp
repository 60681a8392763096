#include "ocr/dimmed_places.h"

#include <algorithm>
#include <array>
#include <optional>

#include "ocr/level_counts.h"
#include "ocr/segment_windows.h"

namespace tessvark {
namespace {

// A place read blank is measured over the middle of its slot, clear of its neighbours' edges, in the
// digits' rows.
constexpr double kPlaceSide = 0.2;
// The glow of a digit's unlit segment is the level this share of the middle of its window lies below.
constexpr double kGlowRank = 0.9;
// A place read blank whose faint ink reaches at least this share of the read digits' light above
// the board, and kOverGlow of it above the glow of their unlit segments, holds a digit dimmed below
// the threshold; what softening leaves of a thin stroke, and the glow of a blank place's unlit
// segments (as bright as the read digits' own), stay lower.
constexpr double kHoldsLight = 0.3;
constexpr double kOverGlow = 0.15;
// A place whose board stands this share of the digits' light above the zone's is under light.
constexpr double kLiftedBoard = 0.2;

}  // namespace

double LightOf(const cv::Mat& levels, double rank) {
  LevelCounts counts;
  counts.AddPicture(levels);
  if (counts.total == 0) return 0.0;
  return counts.LevelAt(static_cast<uint64_t>(rank * static_cast<double>(counts.total - 1)));
}

bool BoardLifted(const cv::Mat& place_levels, double board, double lit) {
  return LightOf(place_levels, 0.5) - board >= kLiftedBoard * (lit - board);
}

std::array<bool, 7> UnlitInEveryForm(int32_t digit) {
  std::array<bool, 7> unlit;
  unlit.fill(true);
  for (const DigitPattern& pattern : DigitPatterns()) {
    if (pattern.digit != digit) continue;
    for (size_t i = 0; i < 7; ++i) unlit[i] = unlit[i] && !pattern.lit[i];
  }
  return unlit;
}

std::optional<double> GlowOf(const cv::Mat& cell_levels, int32_t digit) {
  const std::array<bool, 7> unlit = UnlitInEveryForm(digit);
  const std::array<SegmentWindow, 7> windows = SegmentWindows(cell_levels.rows, cell_levels.cols);
  std::optional<double> glow;
  for (size_t i = 0; i < 7; ++i) {
    if (!unlit[i]) continue;
    // The middle of the window, clear of the lit segments' edges beside it.
    const SegmentWindow& w = windows[i];
    const double dx = 0.25 * (w.x1 - w.x0);
    const double dy = 0.25 * (w.y1 - w.y0);
    const PixelWindow p = SampleWindow(cell_levels, w.x0 + dx, w.y0 + dy, w.x1 - dx, w.y1 - dy);
    if (!p.Empty()) {
      const cv::Mat middle = cell_levels(cv::Range(p.y0, p.y1), cv::Range(p.x0, p.x1));
      glow = std::max(glow.value_or(0.0), LightOf(middle, kGlowRank));
    }
  }
  return glow;
}

void JudgeDimmedPlaces(const InkLayout& layout, const std::optional<InkLevels>& zone_levels,
                       const std::vector<cv::Rect>& places, std::vector<SlotReading>& readings) {
  if (!zone_levels || layout.levels.size() != layout.picture.size()) return;
  const bool faint = std::any_of(readings.begin(), readings.end(), [](const SlotReading& r) {
    return r.status == "empty" && r.reason == "faint_ink";
  });
  if (!faint) return;
  // The light of the digits read, and of their unlit segments, in their cells; the rows they stand in.
  double lit = 0.0;
  // Where no digit read leaves a segment unlit (8s only) the glow of unlit segments is not known:
  // a blank place glowing with all its segments may be no dimmed digit.
  std::optional<double> glow;
  int32_t top = layout.picture.rows;
  int32_t bottom = -1;
  for (size_t i = 0; i < readings.size() && i < layout.cells.size(); ++i) {
    if (readings[i].status != "digit" || !layout.cells[i]) continue;
    const cv::Rect cell = CellRect(*layout.cells[i]) & cv::Rect(0, 0, layout.levels.cols, layout.levels.rows);
    lit = std::max(lit, LightOf(layout.levels(cell), kLightRank));
    if (readings[i].digit) {
      if (const std::optional<double> g = GlowOf(layout.levels(cell), *readings[i].digit)) {
        glow = std::max(glow.value_or(zone_levels->board), *g);
      }
    }
    top = std::min(top, cell.y);
    bottom = std::max(bottom, cell.y + cell.height - 1);
  }
  const double board = zone_levels->board;
  if (bottom < top || lit <= board || !glow) return;
  for (size_t i = 0; i < readings.size() && i < places.size(); ++i) {
    SlotReading& reading = readings[i];
    if (reading.status != "empty" || reading.reason != "faint_ink") continue;
    const cv::Rect& place = places[i];
    const int32_t side = static_cast<int32_t>(kPlaceSide * place.width);
    const cv::Rect middle(place.x + side, top, place.width - 2 * side, bottom - top + 1);
    if (middle.width <= 0) continue;
    const double light = LightOf(layout.levels(middle & place), kLightRank);
    if (light - board >= kHoldsLight * (lit - board) && light - *glow >= kOverGlow * (lit - board) &&
        !BoardLifted(layout.levels(place), board, lit)) {
      PutInDoubt(reading, "faded");
    }
  }
}

}  // namespace tessvark
