#include "ocr/picture_noise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace tessvark {
namespace {

// Noise below this standard deviation (in grey levels) is left alone: clean pictures and
// compression stay well below it. Above it the picture is blurred with a sigma of the noise over
// kNoisePerSigma, within the bounds below (a fraction of the zone's height, so that thin strokes
// of small digits keep their shape).
constexpr double kHeavyNoise = 12.0;
constexpr double kNoisePerSigma = 20.0;
constexpr double kLeastSigma = 0.8;
constexpr double kMostSigma = 2.0;
constexpr double kMostSigmaShare = 0.03;

}  // namespace

double EstimatePictureNoise(const cv::Mat& picture) {
  if (picture.rows < 3 || picture.cols < 3) return 0.0;
  cv::Mat grey;
  if (picture.channels() == 1) {
    grey = picture;
  } else {
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  }
  // The mask cancels the picture's flat parts and its straight edges, and leaves noise of the
  // standard deviation s as values of the standard deviation 6 s (Immerkaer). Their lower quartile
  // in size is taken, so that the edges of digits and LEDs, which fill less than the rest, add
  // nothing.
  static const cv::Mat mask = (cv::Mat_<float>(3, 3) << 1, -2, 1, -2, 4, -2, 1, -2, 1);
  cv::Mat response;
  cv::filter2D(grey, response, CV_32F, mask, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
  std::vector<float> sizes;
  sizes.reserve(static_cast<size_t>(grey.rows - 2) * (grey.cols - 2));
  for (int32_t y = 1; y + 1 < grey.rows; ++y) {
    const float* row = response.ptr<float>(y);
    for (int32_t x = 1; x + 1 < grey.cols; ++x) sizes.push_back(std::abs(row[x]));
  }
  const auto quartile = sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 4);
  std::nth_element(sizes.begin(), quartile, sizes.end());
  // The lower quartile of |x| for x normal with deviation d is 0.3186 d.
  return *quartile / (0.3186 * 6.0);
}

cv::Mat QuietenNoise(const cv::Mat& picture) {
  const double noise = EstimatePictureNoise(picture);
  if (noise < kHeavyNoise) return picture;
  const double sigma = std::clamp(noise / kNoisePerSigma, kLeastSigma,
                                  std::max(kLeastSigma, std::min(kMostSigma, kMostSigmaShare * picture.rows)));
  cv::Mat smooth;
  cv::GaussianBlur(picture, smooth, cv::Size(0, 0), sigma);
  return smooth;
}

}  // namespace tessvark
