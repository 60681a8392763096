#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ocr/zone_geometry.h"
#include "ocr/zone_preprocessing.h"
#include "tools/render/scoreboard_render.h"

namespace tessvark {

// The zone picture of one synthetic field: the field drawn alone on a board and cut out along
// its ground-truth rectangle, as an operator's zone would cut it.
inline cv::Mat RenderedFieldZone(const BoardField& field, const cv::Scalar& background,
                                 const BoardPerturbation& perturbation = {}) {
  const RenderedBoard board = RenderScoreboard(SingleFieldBoard(field, background), perturbation);
  const FieldTruth& truth = board.fields.front();
  return CropNormalizedRect(board.image, truth.x, truth.y, truth.width, truth.height);
}

// A picture as a camera and its feed deliver it: softened by `blur` pixels, with noise of 3 grey
// levels drawn from `seed`, coded at JPEG `quality`.
inline cv::Mat ThroughCamera(const cv::Mat& picture, double blur, uint64_t seed, int quality) {
  cv::Mat soft;
  cv::GaussianBlur(picture, soft, cv::Size(0, 0), blur);
  cv::Mat noise(soft.size(), CV_16SC3);
  cv::RNG(seed).fill(noise, cv::RNG::NORMAL, 0.0, 3.0);
  cv::add(soft, noise, soft, cv::noArray(), CV_8UC3);
  std::vector<uchar> coded;
  cv::imencode(".jpg", soft, coded, {cv::IMWRITE_JPEG_QUALITY, quality});
  return cv::imdecode(coded, cv::IMREAD_COLOR);
}

inline BoardField SevenSegmentField(const char* text, int digit_height) {
  BoardField field;
  field.name = "field";
  field.text = text;
  field.digit_height = digit_height;
  return field;
}

inline const cv::Scalar kDarkBoard{18, 18, 18};

// Dark digits on a light board, read with the invert option an operator sets for such a board.
inline const cv::Scalar kLightBoard{225, 228, 230};
inline const cv::Scalar kDarkDigits{30, 25, 20};
inline ZoneProcessing Inverted() {
  ZoneProcessing processing;
  processing.invert = true;
  return processing;
}

}  // namespace tessvark
