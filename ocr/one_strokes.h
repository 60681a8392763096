#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/digit_recognition.h"
#include "ocr/ink_layout.h"
#include "ocr/role_readers.h"

namespace tessvark {

// A 1 is two segments, and a few pixels of them decide a place at any size: a leading 1 that light
// over a light panel washed out, that faded below the threshold or that the digit's box left out
// beside the next digit reads as a blank place (17 read 7); a 7 whose top bar the box left out reads
// 1, and a fat or leaning 1 whose stroke reaches into the top bar's window reads 7. Such a place is
// in doubt, never read as the other value:
// - an empty place before the first digit whose grey levels show a 1's stroke over both halves of
//   the digits' rows, standing above the board beside it and above the other strokes there (the
//   ghosts of unlit segments), becomes "unknown": "washed_out" where light over the panel saturates
//   the picture beside it, else "faint_ink";
// - a 1 whose place holds ink the box left out left of its stroke (a 7's bar, the rest of a digit),
//   or whose stroke is as wide as half a digit, and a 7 whose top bar reaches no further left than
//   its stroke, become "unknown" with the word "withheld".
// `places`, `results` and `readings` hold one entry per digit slot of the layout, in order.
void JudgeOneStrokes(const InkLayout& layout, const std::optional<InkLevels>& zone_levels,
                     const std::vector<cv::Rect>& places, const std::vector<DigitResult>& results,
                     std::vector<SlotReading>& readings);

}  // namespace tessvark
