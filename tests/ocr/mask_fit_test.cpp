// FitsSomewhere answers what an erosion by the element would: whether any pixel of the mask is
// left, the picture's surroundings counting as set. Checked against cv::erode itself on masks of
// blobs and noise, blobs cut by the picture's edges, and elements of every size the cover judge
// uses, so that the judge decides as it did with the erosion.

#include <cstdint>
#include <random>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "ocr/mask_fit.h"

namespace tessvark {
namespace {

bool ErosionLeavesAny(const cv::Mat& mask, const cv::Mat& element) {
  cv::Mat core;
  cv::erode(mask, core, element);
  return cv::countNonZero(core) > 0;
}

// Blobs of random sizes where they fall, some reaching over the picture's edges, with noise.
cv::Mat RandomMask(std::mt19937& random, cv::Size size) {
  cv::Mat mask = cv::Mat::zeros(size, CV_8U);
  std::uniform_int_distribution<int32_t> count(0, 4);
  std::uniform_int_distribution<int32_t> x(-10, size.width + 10);
  std::uniform_int_distribution<int32_t> y(-10, size.height + 10);
  std::uniform_int_distribution<int32_t> radius(1, 14);
  for (int32_t i = count(random); i > 0; --i) {
    const cv::Point centre(x(random), y(random));
    const int32_t r = radius(random);
    if (random() % 2 == 0) {
      cv::circle(mask, centre, r, cv::Scalar(255), cv::FILLED);
    } else {
      cv::rectangle(mask, cv::Rect(centre.x - r, centre.y - r / 2, 2 * r, r + 1), cv::Scalar(255), cv::FILLED);
    }
  }
  std::uniform_int_distribution<int32_t> speck(0, 99);
  for (int32_t row = 0; row < size.height; ++row) {
    for (int32_t column = 0; column < size.width; ++column) {
      const int32_t s = speck(random);
      if (s == 0) mask.at<uchar>(row, column) = 255;
      if (s == 1) mask.at<uchar>(row, column) = 0;
    }
  }
  return mask;
}

TEST(OcrMaskFit, AnswersAsTheErosionForDiscsOfEverySize) {
  std::mt19937 random(7);
  int32_t fits = 0;
  int32_t cases = 0;
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(7, 3), cv::Size(40, 25), cv::Size(90, 60)}) {
    for (int32_t r = 0; r <= 16; ++r) {
      const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1));
      for (int32_t trial = 0; trial < 12; ++trial) {
        const cv::Mat mask = RandomMask(random, size);
        const bool expected = ErosionLeavesAny(mask, disc);
        ASSERT_EQ(FitsSomewhere(mask, disc), expected) << size << " radius " << r << " trial " << trial;
        fits += expected ? 1 : 0;
        ++cases;
      }
    }
  }
  // Both answers were asked for many times.
  EXPECT_GT(fits, cases / 10);
  EXPECT_LT(fits, cases - cases / 10);
}

TEST(OcrMaskFit, ElementsOfOtherShapesAnswerAsTheErosion) {
  std::mt19937 random(11);
  const cv::Mat ring = [] {
    cv::Mat element = cv::Mat::zeros(7, 7, CV_8U);
    cv::circle(element, cv::Point(3, 3), 3, cv::Scalar(1), 1);
    return element;
  }();
  for (const cv::Mat& element : {cv::Mat(cv::Mat::ones(5, 9, CV_8U)), ring,
                                 cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(5, 5))}) {
    for (int32_t trial = 0; trial < 40; ++trial) {
      const cv::Mat mask = RandomMask(random, cv::Size(50, 30));
      ASSERT_EQ(FitsSomewhere(mask, element), ErosionLeavesAny(mask, element)) << "trial " << trial;
    }
  }
  EXPECT_FALSE(FitsSomewhere(cv::Mat(), ring));
}

}  // namespace
}  // namespace tessvark
