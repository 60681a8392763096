#pragma once

#include <opencv2/core.hpp>

#include "ocr/zone_preprocessing.h"

namespace tessvark {

// Heavy noise on a zone's picture (a dark camera's gain, a poor feed) leaves specks of ink all over
// the prepared picture, where the readers would take them for LEDs or for the digits' rows. The
// readers read such a picture smoothed first, so that what passes the threshold is the digits.

// The standard deviation of the noise in a single-channel 8-bit picture's levels, estimated from
// its second differences; 0 for a picture too small to tell.
double EstimatePictureNoise(const cv::Mat& grey);

// The zone's picture prepared as the readers read it: as PrepareZone prepares it, smoothed first in
// proportion to its noise where the grey levels show heavy noise.
PreparedZone PrepareQuietly(const cv::Mat& picture, const ZoneProcessing& processing);

}  // namespace tessvark
