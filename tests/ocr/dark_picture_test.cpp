#include "ocr/dark_picture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "rendered_zone.h"

namespace tessvark {
namespace {

cv::Mat Noisy(cv::Mat picture, double sigma) {
  cv::Mat noise(picture.size(), CV_32FC3);
  cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0.0, sigma);
  cv::Mat sum;
  picture.convertTo(sum, CV_32FC3);
  sum += noise;
  sum.convertTo(picture, CV_8UC3);
  return picture;
}

cv::Mat Board(const cv::Scalar& background, const cv::Scalar& digits, double gain = 1.0) {
  BoardField field = SevenSegmentField("12:34", 40);
  field.lit_colour = digits;
  BoardPerturbation perturbation;
  perturbation.gain = gain;
  return RenderScoreboard(SingleFieldBoard(field, background), perturbation).image;
}

// A picture gone black (a glitch, a compressed black frame with its noise, a speck or two) is dark;
// a board showing anything lit, however dim, and a light board are not.
TEST(DarkPictureTest, APictureIsDarkOnlyWhenNothingInItIsLit) {
  const cv::Mat black = cv::Mat::zeros(720, 1280, CV_8UC3);
  cv::Mat specks = black.clone();
  specks.at<cv::Vec3b>(100, 100) = cv::Vec3b(255, 255, 255);
  specks.at<cv::Vec3b>(500, 900) = cv::Vec3b(255, 255, 255);
  const struct {
    const char* picture;
    cv::Mat image;
    bool dark;
  } cases[] = {
      {"black", black, true},
      {"the black of a compressed frame, noisy", Noisy(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(16, 16, 16)), 6.0), true},
      {"black with two specks", specks, true},
      {"an LED board", Board(kDarkBoard, cv::Scalar(40, 190, 255)), false},
      {"an LED board in a dim frame", Board(kDarkBoard, cv::Scalar(40, 190, 255), 0.3), false},
      {"a light board", Board(kLightBoard, kDarkDigits), false},
      {"a grey picture", cv::Mat(720, 1280, CV_8UC1, cv::Scalar(90)), false},
      {"no picture", cv::Mat(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(PictureIsDark(c.image), c.dark) << c.picture;
}

}  // namespace
}  // namespace tessvark
