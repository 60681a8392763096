#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/digit_recognition.h"
#include "ocr/ink_layout.h"
#include "ocr/role_readers.h"

namespace tessvark {

// A digit a few tens of pixels high has strokes of two or three pixels, and softening, motion or
// JPEG coding takes one of them below the threshold or lifts the board's light beside it over it: a
// lost segment turns an 8 into a 6 or a 0, a 4 into a 1, a 9 into a 5 or a 3, a leading 1 into a
// blank place, and light spread over one adds a segment. Such a digit is judged at its size, from
// the grey levels along the middle of each segment: where a segment the digit leaves unlit (or a
// blank place's 1) holds light most of the way to the threshold, standing as a stroke above the
// board beside it or, where softening lifted that board with it (hollows of a pixel or two), well
// above the light of the zone's other unlit segments; or one it lights holds it mostly below or
// stands no stroke over the digit's counter beside it (softening ran the strokes round it
// together); and another digit would have that segment lit or unlit, the place is in doubt.

// Digits lower than this many rows (strokes of two to four pixels) are judged so.
constexpr int32_t kSmallDigitRows = 31;

// The light along the middle of each segment of a digit box in the slot's levels. Across the
// segment, in each of a side segment's middle rows (each of a bar's middle columns), its brightest
// over its window a pixel wider each side (`peak`), and how far that stands above the brighter of
// the two pixels a stroke's width beyond (`rise`): light spilling in from beside the segment (a label above
// the digits, a neighbour's glow) rises towards one side and stands above neither. And how far it
// stands above the darkest light on the way across the digit to the segment opposite (`over_counter`;
// the middle bar both ways, the lesser): a stroke has the digit's counter beside it, while light
// softening spread from the strokes round it (a 1 as wide as an 8, a 4's arms joined over its top)
// only grows towards them. The median of each along the segment.
struct SegmentLight {
  std::array<double, 7> peak{};
  std::array<double, 7> rise{};
  std::array<double, 7> over_counter{};
};
// Measured in `levels` over the digit box `box`; the bars of a 1 (`one`), whose box is a whole
// digit's, clear of its stroke. Only the segments `which` holds are measured, the others left 0.
inline constexpr std::array<bool, 7> kEverySegment{true, true, true, true, true, true, true};
SegmentLight MeasureSegmentLight(const cv::Mat& levels, const cv::Rect& box, bool one,
                                 const std::array<bool, 7>& which = kEverySegment);

// Whether another digit than `digit` lights what `lit` lights with segments it leaves unlit turned
// on or off, all of them among the `doubtful` ones: the picture may show that digit as well. The
// digit's other form (a 7 with its upper left bar, a 9 without its bottom bar) reads the same.
bool AnotherDigitFits(int32_t digit, const std::array<bool, 7>& lit, const std::array<bool, 7>& doubtful);

// The readings of the layout's digit places (one per digit slot, in order; `results` and `places`,
// the slots' rectangles in the picture, alike) that a stroke of a small digit leaves in doubt
// become "unknown" with the word "too_small"; an empty place that may hold a lost 1 too.
void JudgeSmallDigits(const InkLayout& layout, const std::optional<InkLevels>& zone_levels,
                      const std::vector<cv::Rect>& places, const std::vector<DigitResult>& results,
                      std::vector<SlotReading>& readings);

}  // namespace tessvark
