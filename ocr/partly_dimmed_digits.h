#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/digit_recognition.h"
#include "ocr/ink_layout.h"
#include "ocr/role_readers.h"

namespace tessvark {

// A band rolling through an LED wall's digits may dim part of a digit: the segments on its dark side
// fall below the threshold while those on its light side pass, and what passed samples as another
// digit (a 2 whose lower left stroke alone passed reads 1). Such a digit's ink stands well below the
// light of the other digits read, and the segments it lost still glow beside that ink, well above
// the board and the glow of unlit segments, just below the threshold: it is in doubt ("faded"),
// never read as the digit its remains show. Soft focus and coarse coding (a zooming camera), or a
// band's edge, may dim one segment alone of a digit lit like the others (19 read 15, its upper
// right stroke at half its light): where that segment's light still rises as a stroke's does, well
// above the board beside it and the glow of the zone's unlit segments, the digit is in doubt as
// well. Light over the board, which lifts the board beside the digit too, leaves it read. `places`
// are the slots' rectangles in the layout's picture, one per reading.
void JudgePartlyDimmedDigits(const InkLayout& layout, const std::optional<InkLevels>& zone_levels,
                             const std::vector<cv::Rect>& places, std::vector<SlotReading>& readings);

}  // namespace tessvark
