#include "ocr/picture_noise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

namespace tessvark {
namespace {

// Noise below this standard deviation (in grey levels) is left alone: clean pictures and
// compression stay well below it, and smoothing a moderately noisy picture costs thin strokes near
// the threshold more than its specks do. Above it the picture is blurred with a sigma of the noise over
// kNoisePerSigma, within the bounds below (a fraction of the zone's height, so that thin strokes
// of small digits keep their shape).
constexpr double kHeavyNoise = 16.0;
constexpr double kNoisePerSigma = 20.0;
constexpr double kLeastSigma = 0.8;
constexpr double kMostSigma = 2.0;
constexpr double kMostSigmaShare = 0.03;
// The mask's responses are at most 16 times the brightest level; they are taken at every
// kSampleStep-th row and column.
constexpr int32_t kResponseBins = 16 * 256;
constexpr int32_t kSampleStep = 3;

}  // namespace

double EstimatePictureNoise(const cv::Mat& grey) {
  if (grey.rows < 3 || grey.cols < 3 || grey.type() != CV_8UC1) return 0.0;
  // The mask (1 -2 1 / -2 4 -2 / 1 -2 1) cancels the picture's flat parts and its straight edges,
  // and leaves noise of the standard deviation s as values of the standard deviation 6 s
  // (Immerkaer). Their lower quartile in size is taken, so that the edges of digits and LEDs,
  // which fill less than the rest, add nothing; every third row and column tell it as well as all.
  std::array<uint32_t, kResponseBins> counts{};
  uint64_t total = 0;
  for (int32_t y = 1; y + 1 < grey.rows; y += kSampleStep) {
    const uchar* a = grey.ptr<uchar>(y - 1);
    const uchar* r = grey.ptr<uchar>(y);
    const uchar* b = grey.ptr<uchar>(y + 1);
    for (int32_t x = 1; x + 1 < grey.cols; x += kSampleStep) {
      const int32_t response = a[x - 1] + a[x + 1] + b[x - 1] + b[x + 1] + 4 * r[x] -
                               2 * (a[x] + b[x] + r[x - 1] + r[x + 1]);
      ++counts[std::min<int32_t>(std::abs(response), kResponseBins - 1)];
      ++total;
    }
  }
  uint64_t seen = 0;
  int32_t quartile = 0;
  while (quartile < kResponseBins - 1 && (seen += counts[quartile]) <= total / 4) ++quartile;
  // The lower quartile of |x| for x normal with deviation d is 0.3186 d.
  return quartile / (0.3186 * 6.0);
}

PreparedZone PrepareQuietly(const cv::Mat& picture, const ZoneProcessing& processing) {
  PreparedZone prepared = PrepareZone(picture, processing);
  const double noise = EstimatePictureNoise(prepared.levels);
  if (noise < kHeavyNoise) return prepared;
  const double sigma = std::clamp(noise / kNoisePerSigma, kLeastSigma,
                                  std::max(kLeastSigma, std::min(kMostSigma, kMostSigmaShare * picture.rows)));
  cv::Mat smooth;
  cv::GaussianBlur(picture, smooth, cv::Size(0, 0), sigma);
  return PrepareZone(smooth, processing);
}

}  // namespace tessvark
