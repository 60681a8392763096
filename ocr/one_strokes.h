#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/digit_recognition.h"
#include "ocr/ink_layout.h"
#include "ocr/role_readers.h"

namespace tessvark {

// A 1 is two segments, and a few pixels of them decide a place at any size: a 7 whose top bar the
// digit's box left out reads 1 (74 read 14), a fat or leaning 1 whose stroke reaches into the top
// bar's window reads 7, a blob of light reads 1, and a leading 1 set close before the next digit,
// faded below the threshold or washed out reads as a blank place (14.1 read 4.1, 12 read 2). Such a
// place is in doubt, never read as the other value:
// - a 7 whose top bar reaches hardly further left than its stroke, a 1 read from a stroke as wide
//   as a blob and a 1 whose place holds a 7's bar left of its stroke become "unknown" with the word
//   "withheld"; a first digit whose box holds a lone stroke standing apart before the rest of its
//   ink (the leading 1 in its place) with the word "places_unclear";
// - an empty place before the first digit whose grey levels show a 1's stroke over both halves of
//   the digits' rows, standing above the board either side of it and above any other stroke there,
//   stays empty with the word "faint_ink": the value read without it is weighed against what the
//   field showed (see WeighShorterReading), since a blank place's ghosts may show so as well.
// `places`, `results` and `readings` hold one entry per digit slot of the layout, in order.
void JudgeOneStrokes(const InkLayout& layout, const std::optional<InkLevels>& zone_levels,
                     const std::vector<cv::Rect>& places, const std::vector<DigitResult>& results,
                     std::vector<SlotReading>& readings);

}  // namespace tessvark
