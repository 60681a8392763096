#pragma once

#include <vector>

#include "ocr/ink_layout.h"
#include "ocr/role_readers.h"

namespace tessvark {

// Light over the board (a lamp from one side, the sun over part of it) lifts the board beside a
// digit over the threshold, and with it a segment the digit leaves unlit: a 3 lit from the left
// reads 8. A digit's stroke ends where the digit does, and stands above the light beside it; light
// lifted the board further. A digit place whose side segment's band is lit from the zone's top row
// to its bottom one, past where the digit's bars end, with no stroke along the segment above the
// light at those rows, and whose digit without that segment may be another, is in doubt: "unknown"
// with the word "light_over". `readings` hold one reading per digit slot of the layout, in order; a
// place already judged (covered, say) keeps its word.
void JudgeLightLiftedSegments(const InkLayout& layout, std::vector<SlotReading>& readings);

}  // namespace tessvark
