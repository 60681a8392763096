#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "ocr/digit_recognition.h"

namespace tessvark {

// What the grey levels a slot was thresholded from say of its digit: a digit just below the
// threshold is no blank, and a segment the digit leaves unlit must be dark.

// True when a slot's grey levels hold, just below the ink level, as many pixels as the emptiness
// test allows ink: the slot is no blank, its digit stands just below the threshold.
bool HoldsNearlyLitDigit(const cv::Mat& levels, int32_t ink_from);
// False when a segment the digit leaves unlit is nearly as bright, in the grey levels, as the
// segments it lights: a segment just below the threshold (a dim frame's 7 taken for a 1), not the
// ghost of an unlit one. The mask and the levels are those of the slot, the box the digit's in it;
// nearly lit rows just above or below the box count as the digit's.
bool UnlitSegmentsStayDark(const cv::Mat& mask, const cv::Mat& levels, const DigitBox& box, int32_t digit,
                           int32_t variant = 0);

}  // namespace tessvark
