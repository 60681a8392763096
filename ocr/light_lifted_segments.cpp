#include "ocr/light_lifted_segments.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "ocr/segment_windows.h"
#include "ocr/small_digits.h"

namespace tessvark {
namespace {

// A box narrower than this share of its height is a 1's own: it lights one side only.
constexpr double kLeastWholeWidth = 0.4;
// A stroke stands this share of the threshold above the light beyond the digit's ends in its band.
constexpr double kStrokeOverLight = 0.1;
// A row holds the band's light where this share of its pixels in the band is ink.
constexpr double kLitShare = 0.5;

int32_t Round(double v) { return static_cast<int32_t>(std::lround(v)); }

// Whether `share` of the pixels of `columns` in row `y` of the mask is ink.
bool RowLit(const cv::Mat& mask, int32_t y, const cv::Range& columns, double share) {
  if (columns.size() <= 0) return false;
  const int32_t ink = cv::countNonZero(mask.row(y).colRange(columns));
  return ink >= share * columns.size();
}

}  // namespace

void JudgeLightLiftedSegments(const InkLayout& layout, std::vector<SlotReading>& readings) {
  if (layout.levels.size() != layout.picture.size()) return;
  size_t i = 0;
  for (const DigitSlot& slot : layout.slots) {
    if (slot.kind != "digit") continue;
    const size_t index = i++;
    if (index >= readings.size()) break;
    SlotReading& reading = readings[index];
    if (reading.status != "digit" || !reading.digit) continue;
    const cv::Rect place = SlotPlace(layout.picture, slot);
    // The digit's cell where the layout found one, else the whole slot.
    cv::Rect box(0, 0, place.width, place.height);
    if (index < layout.cells.size() && layout.cells[index]) box = CellRect(*layout.cells[index]) - place.tl();
    box &= cv::Rect(0, 0, place.width, place.height);
    if (box.height < 8 || box.width < kLeastWholeWidth * box.height) continue;
    const cv::Mat mask = layout.picture(place);
    const cv::Mat levels = layout.levels(place);
    const std::array<SegmentWindow, 7> windows = SegmentWindows(box.height, box.width);
    const auto columns = [&](const SegmentWindow& w) {
      return cv::Range(box.x + Round(w.x0), box.x + Round(w.x1));
    };
    // The digit's middle columns (its bars'), at the zone's top and bottom rows: board at one of
    // them where the digit ends short of the zone's edge.
    const cv::Range middle = columns(windows[0]);
    const int32_t top = 0;
    const int32_t bottom = mask.rows - 1;
    if (RowLit(mask, top, middle, kLitShare) && RowLit(mask, bottom, middle, kLitShare)) continue;
    // A side's light that runs from the zone's top row to its bottom one...
    std::array<bool, 7> lifted{};
    bool any = false;
    for (const size_t s : {size_t{1}, size_t{2}, size_t{4}, size_t{5}}) {
      const cv::Range band = columns(windows[s]);
      if (!RowLit(mask, top, band, kLitShare) || !RowLit(mask, bottom, band, kLitShare)) continue;
      // ... and along the segment stands no stroke above that light.
      const double beyond =
          (cv::mean(levels.row(top).colRange(band))[0] + cv::mean(levels.row(bottom).colRange(band))[0]) / 2.0;
      const cv::Range rows(box.y + Round(windows[s].y0), box.y + Round(windows[s].y1));
      lifted[s] = cv::mean(levels(rows, band))[0] - beyond < kStrokeOverLight * layout.ink_from;
      any = any || lifted[s];
    }
    if (!any) continue;
    bool doubt = false;
    for (const DigitPattern& form : DigitPatterns()) {
      if (form.digit != *reading.digit) continue;
      std::array<bool, 7> doubtful{};
      for (size_t s = 0; s < 7; ++s) doubtful[s] = lifted[s] && form.lit[s];
      doubt = doubt || AnotherDigitFits(form.digit, form.lit, doubtful);
    }
    if (doubt) PutInDoubt(reading, "light_over");
  }
}

}  // namespace tessvark
