#pragma once

#include <opencv2/core.hpp>

namespace tessvark {

// Whether `element` (8-bit, its anchor in its middle) fits somewhere in the 8-bit `mask`: whether
// cv::erode of the mask by it, with the picture's surroundings counting as set as they do for
// erode, leaves any pixel set. Each row of the element's set pixels is looked up at once, so a
// large disc costs little more than a small one.
bool FitsSomewhere(const cv::Mat& mask, const cv::Mat& element);

}  // namespace tessvark
