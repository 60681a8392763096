#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/digit_recognition.h"
#include "ocr/ink_layout.h"
#include "ocr/role_readers.h"

namespace tessvark {

// A band rolling through an LED wall's digits (a shutter beating with the scan of its LEDs) dims
// one place well below the others: its digit falls below the threshold, and the place reads blank
// (44.4 read 4.4). A place read blank whose faint ink (see EmptyPlaceInk) stands well above the board
// against the light of the digits read beside it is no blank: it is in doubt ("faded"), and the
// reading gives no value rather than one short of a digit. `places` are the slots' rectangles in the
// layout's picture, one per reading.
void JudgeDimmedPlaces(const InkLayout& layout, const std::optional<InkLevels>& zone_levels,
                       const std::vector<cv::Rect>& places, std::vector<SlotReading>& readings);

}  // namespace tessvark
