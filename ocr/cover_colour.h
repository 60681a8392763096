#pragma once

#include <opencv2/core.hpp>

#include "ocr/ink_layout.h"
#include "ocr/zone_preprocessing.h"

namespace tessvark {

// A board's own pixels take the colours its board and its lit ink span with white and black: blur
// blends board and ink, light and glare blend them toward white, shade and exposure toward black,
// unlit segments lie between board and ink. Skin, sleeves and most graphics lie off that span, even
// where their grey level is the board's or the ink's, so that in grey nothing parts them from the
// board. Only the hue and saturation of a colour are weighed (what is left of it once its grey is
// taken out): each blend keeps them between the board's and the ink's, whatever its brightness.
// A cover whose colour lies on the span (a grey sleeve on a grey board, a black glove) is not told.

// How far the colour of each pixel of `zone_image` lies off the span of the prepared zone's board
// and ink (levels across the grey axis), in the coordinates of the layout's picture (sheared
// upright alike), and the distance beyond which a colour is clearly off: more than the picture's
// noise and JPEG's blocks of colour make it stray.
struct ColourOffTheBoard {
  cv::Mat distance;  // 8-bit, 0 up to a quarter of the least `off`; empty where nothing is told
  double off = 0.0;
};

// Nothing is told where the picture is grey (one channel, or equal channels), where the board and
// the ink do not both show, or where their hues lie so far apart that they span every hue.
ColourOffTheBoard MeasureColourOffTheBoard(const cv::Mat& zone_image, const PreparedZone& prepared,
                                           const ZoneProcessing& options, const InkLayout& layout);

}  // namespace tessvark
