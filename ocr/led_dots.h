#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/digit_recognition.h"

namespace tessvark {

// Digits made of round LEDs: which marks of a box are its LEDs, how the gaps between them are
// closed along their segments, and which segments hold one.

// The LEDs of a digit made of them (many small marks and hardly anything else), as their bounding
// boxes; nothing for any other box.
std::vector<cv::Rect> LedsOf(const cv::Mat& box_image);
// The box with the gaps between its LEDs (`dots`, from LedsOf) closed along their segments, so
// that its bars sample as bars; the box as it is without LEDs.
cv::Mat CloseLedGaps(const cv::Mat& box_image, const std::vector<cv::Rect>& dots);
// The same for a box whose LEDs are not yet known.
cv::Mat CloseDottedInk(const cv::Mat& box_image);
// 1 for each segment of an h by w box whose window holds an LED's centre, a bar's LEDs reaching
// across the digit: sparse LEDs fill too little of a bar's row for it to sample as a bar.
SegmentValues SegmentsHoldingLeds(const std::vector<cv::Rect>& dots, double h, double w);

// Fills, column by column, runs of at most gap empty pixels between two ink pixels of a 0/1 mask.
cv::Mat CloseVertically(const cv::Mat& mask, int32_t gap);

}  // namespace tessvark
