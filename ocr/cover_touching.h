#pragma once

#include <string>
#include <vector>

#include "ocr/cover_colour.h"
#include "ocr/ink_layout.h"
#include "ocr/role_readers.h"

namespace tessvark {

// A hand, an arm or a graphic over a field, or over the field beside it, that reaches a digit adds
// ink to it or takes ink from it: a 5 touched at its right side reads 9, a 2 whose left half an arm
// hides reads 1. Seven-segment digits are strokes, and a cover is not: it is thicker than any of
// the zone's strokes where it comes in over the zone's edge, as ink or as something neither board
// nor ink (a sleeve, skin) that a sharp step parts from the board. A digit whose cell such a cover
// touches or overlaps is not told. Ink at the zone's edge clear of the digits is left out before
// (see LeaveOutEdgeInk) and is no cover here; glare, whose light fades into the board, is none
// either; a cover no thicker than the strokes (one finger) is not told from a segment by its grey.

// The digit readings whose cells a cover touches become "unknown", with the word "covered".
// `readings` hold one reading per digit slot of the layout, in order. Where `colour` tells how far
// the zone's colours lie off its board's (see MeasureColourOffTheBoard), a piece clearly off them
// is a cover whatever its grey level or its thickness: larger than a colour fringe, reaching into
// the digits' rows (a label's colour blurred in over the zone's edge above them adds no segment),
// and with a sharp edge (tinted light fades into the board).
void JudgeCoversTouchingDigits(const InkLayout& layout, std::vector<SlotReading>& readings,
                               const ColourOffTheBoard& colour = {});

}  // namespace tessvark
