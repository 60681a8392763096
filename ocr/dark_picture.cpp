#include "ocr/dark_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessvark {
namespace {

// A pixel is lit from this level up in its brightest channel: well above the black of a glitch and
// the noise a compressed dark frame carries, well below the dimmest lit digit the readers read.
constexpr int kLitLevel = 48;
// A picture is dark while at most this share of its pixels is lit: a few stray bright specks.
constexpr double kLitShare = 0.001;
// About this many pixels are looked at, evenly spread over the picture.
constexpr double kSamples = 65536.0;

}  // namespace

bool PictureIsDark(const cv::Mat& picture) {
  if (picture.empty() || picture.depth() != CV_8U) return false;
  const int step = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(picture.total()) / kSamples)));
  const int channels = picture.channels();
  const int64_t looked = static_cast<int64_t>((picture.rows + step - 1 - step / 2) / step) *
                         ((picture.cols + step - 1 - step / 2) / step);
  // A picture with anything lit is told after a few of its lit pixels.
  const int64_t most_lit = static_cast<int64_t>(kLitShare * static_cast<double>(looked));
  int64_t lit = 0;
  for (int y = step / 2; y < picture.rows; y += step) {
    const uchar* row = picture.ptr<uchar>(y);
    for (int x = step / 2; x < picture.cols; x += step) {
      const uchar* pixel = row + static_cast<ptrdiff_t>(x) * channels;
      if (*std::max_element(pixel, pixel + channels) >= kLitLevel && ++lit > most_lit) return false;
    }
  }
  return true;
}

}  // namespace tessvark
