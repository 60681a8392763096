#pragma once

#include <opencv2/core.hpp>

namespace tessvark {

// Heavy noise on a zone's picture (a dark camera's gain, a poor feed) leaves specks of ink all over
// the prepared picture, where the readers would take them for LEDs or for the digits' rows. The
// readers read such a picture smoothed first, so that what passes the threshold is the digits.

// The standard deviation of the noise in a picture's grey levels, estimated from its second
// differences; 0 for a picture too small to tell.
double EstimatePictureNoise(const cv::Mat& picture);

// The picture as the readers prepare it: smoothed in proportion to its noise where the noise is
// heavy, else the picture itself.
cv::Mat QuietenNoise(const cv::Mat& picture);

}  // namespace tessvark
