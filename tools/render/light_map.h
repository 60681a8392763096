#pragma once

#include <opencv2/core.hpp>

namespace tessvark {

// Light falling on part of a board (sun, a lamp beside it), as grey levels to add to a picture of
// `frame`'s size (one float channel): a blob of `strength` at `centre` fading as a Gaussian of the
// radius, or with `gradient` a ramp of it across `area` from its left to its right (falling from
// the left with `from_left`), `centre` moving the ramp's middle. `centre` is in shares of the area's
// width and height from its top left, `radius` in shares of its width.
cv::Mat LightMap(const cv::Size& frame, const cv::Rect& area, const cv::Point2d& centre, double radius,
                 double strength, bool gradient, bool from_left = false);

}  // namespace tessvark
