#pragma once

#include <opencv2/core.hpp>

namespace tessvark {

// A zone is drawn over a field once; a camera that zooms in by a few percent (a bumped or breathing
// lens) or drifts slides the field's digits over the zone's edges, and what is left inside reads as
// a shorter number or another one: 14 read 1 (the 4 cut off at the right), 17 read 01, 09 read 79
// (the right half of the 0 read 7), 23 read 00 (their lower halves below the zone). A field whose
// digit stands across the zone's edge gives no value: the zone does not cover all of its digits.

// Whether a digit of the field stands across an edge of the zone's thresholded picture `prepared`
// (without the ink left out over its edge, given apart in `left_out`, empty for none: a piece a side
// cut off a digit may have been left out as a cover beside the digits). At the left or right side:
// ink reaching the side within the digits' rows and over most of them (a cover or a hand comes in
// past them, a label is lower), or at their top (what is left of a 7 or a 4 at the right), at the
// field's own spacing from its next digit (a neighbour's digits and labels stand further off), and
// narrower than the zone's whole digits (a whole digit, or a 1 a digit's pitch from the digit
// before it, may stand at the side of a zone drawn tight), and not a digit whose own outer strokes
// stand whole along the side (a soft digit in a zone drawn tight spreads them into its last column).
// At the top or the bottom: digits reaching it that are far lower than seven-segment digits are for
// their width. `slant` is the lean of the characters, in columns per row.
bool DigitCutByZone(const cv::Mat& prepared, const cv::Mat& left_out, double slant);

}  // namespace tessvark
