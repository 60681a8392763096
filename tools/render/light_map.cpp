/*
 * Builds a one-channel float map of light to add to a frame. Each pixel gets `strength` times
 * either a Gaussian blob about a centre placed inside `area`, or a sideways ramp through that
 * centre.
 */
#include "tools/render/light_map.h"

#include <algorithm>
#include <cmath>

namespace tessvark {

cv::Mat LightMap(const cv::Size& frame, const cv::Rect& area, const cv::Point2d& centre, double radius,
                 double strength, bool gradient, bool from_left) {
  cv::Mat map(frame, CV_32FC1, cv::Scalar(0));
  const double cx = area.x + centre.x * area.width;
  const double cy = area.y + centre.y * area.height;
  // The radius never falls below 4 px, so a tiny area still gets a visible spot.
  const double r = std::max(radius * area.width, 4.0);
  for (int y = 0; y < frame.height; ++y) {
    float* row = map.ptr<float>(y);
    for (int x = 0; x < frame.width; ++x) {
      double v = 0.0;
      if (gradient) {
        // The ramp runs over 2r pixels and is 0.5 at the centre. With r = 10, the value is 1 at x
        // = cx + 10, or 0 there when `from_left` is set.
        v = std::clamp(0.5 + (from_left ? cx - x : x - cx) / (2.0 * r), 0.0, 1.0);
      } else {
        const double d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (r * r);
        // Pixels beyond three radii keep zero.
        if (d2 > 9.0) continue;
        v = std::exp(-d2);
      }
      row[x] = static_cast<float>(strength * v);
    }
  }
  return map;
}

}  // namespace tessvark
