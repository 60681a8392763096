#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/ink_layout.h"
#include "ocr/role_readers.h"
#include "ocr/zone_preprocessing.h"

namespace tessvark {

// A cover over a neighbouring field (a hand, glare or a graphic of the digits' colour) often reaches
// into a zone from its edge: through its margin above, below or beside the digits. Read as it is,
// that ink joins the digit beside it (a 6 read 8, a 5 read 9) or fills the zone with a block (no
// value): a neighbour's cover would put a wrong value on air or take a readable one off it. Such
// ink is left out of the zone's reading, and where it may hide a digit the place is in doubt.

// What was left out of a zone's picture, for judging the places read without it.
struct EdgeInk {
  cv::Mat left_out;  // 255 where ink was left out, else 0; empty when none was
  // The last row of the digits in the picture left, about which leaning ink is sheared upright.
  int32_t digits_bottom = 0;
  // What the left-out ink is, for the places it may hide a digit in: "light_over" where it rises
  // from the board around it as glare and light do, else "too_small" beside small digits (a
  // label's blurred strokes cut by the zone's edge), else "all_ink" (a hand, a graphic).
  std::string word;
};

// Leaves out of the prepared zone (its ink, and its grey levels, which then show the board) the
// ink that came in over its edge: pieces lying wholly at the edge, apart from the columns of the
// digits the zone shows clear of it, that lie above or below the digits' rows, or are solid where no
// digit of the field stands: wider than a 1, or beside the digits where a 1 cannot stand (closer to
// the digit before it, or further, than a cell of board; reaching past one end of the digits' rows
// only, or through the whole zone). Only where the digits clear of the edge span most of the zone's
// height: a zone whose digits reach its edge (one cut tight), or whose ink runs round all of it
// (the board read as ink, a cover over all of it), is left as it is.
EdgeInk LeaveOutEdgeInk(PreparedZone& zone);

// A place of the layout that the left-out ink may hide a digit in says so (the edge's word): a place
// read blank whose right side, where every digit lights a segment, lies under it stays blank, and
// the reader's value carries the word (see WeighCoveredReading); a 1 that it reaches up to, hiding
// any bars the digit would reach across to it, and any other digit whose cell it reaches into is
// not told (an "unknown" slot), nor is a place it reaches into that held no digit for a reason of
// its own (light fading out of the ink left out that is nearly as bright as a digit).
// `readings` are those of the layout's digit slots, in order.
void JudgeCoveredPlaces(const EdgeInk& edge, const InkLayout& layout, std::vector<SlotReading>& readings);

}  // namespace tessvark
