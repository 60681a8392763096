#pragma once

#include <opencv2/core.hpp>

namespace tessvark {

// What tells ink that is not digits: solid ink, and a board read the wrong way round for its
// processing, whose ink is the board around the digits.

// True when ink fills the box and both of its counters (the dark insides of an 8 above and below
// its middle bar), which every digit leaves dark: solid ink, no digit. Boxes narrower than a whole
// digit (a fat 1's) are not judged.
bool FillsDigitCounters(const cv::Mat& box_image);

}  // namespace tessvark
