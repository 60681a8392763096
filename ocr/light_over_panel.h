#pragma once

#include <vector>

#include "ocr/ink_layout.h"
#include "ocr/role_readers.h"

namespace tessvark {

// Light over part of a light panel (the sun on its face, a lamp's reflection) lifts the board and
// the dark digits under it alike, up to white: a segment under the light passes for board, and
// the digit read without it is another (an 8 read 6, a 3 read 5, 13 read 4). Where the light lifted
// the board under a digit (or saturates it and dims the digit's ink, the whole zone under it), the
// digit is read again with the threshold lowered to a share of the way from the board under it to
// the digit's own lit level; a digit that then reads otherwise is in doubt: its reading becomes
// "unknown" with the reason "washed_out". A segment the light left barely darker than the white
// around it is not told this way. A blank place before the digits under such light may hold a 1
// the light took whole: its reading stays empty with the reason "washed_out", so that the value
// read without it is weighed against what the field showed. `layout` is a zone read inverted (its levels lit bright, the light dark); `readings`
// hold one reading per digit slot, in order.
void JudgeLightOverPanel(const InkLayout& layout, std::vector<SlotReading>& readings);

}  // namespace tessvark
