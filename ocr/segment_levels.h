#pragma once

#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

#include "ocr/digit_recognition.h"

namespace tessvark {

// What the grey levels a slot was thresholded from say of its digit: a digit just below the
// threshold is no blank, a segment the digit leaves unlit must be dark, and one it lights must be
// lit like the zone's other lit segments.

// True when a slot's grey levels hold, just below the ink level, as many pixels as the emptiness
// test allows ink: the slot is no blank, its digit stands just below the threshold.
bool HoldsNearlyLitDigit(const cv::Mat& levels, int32_t ink_from);
// False when a segment the digit leaves unlit is nearly as bright, in the grey levels, as the
// segments it lights: a segment just below the threshold (a dim frame's 7 taken for a 1), not the
// ghost of an unlit one. The mask and the levels are those of the slot, the box the digit's in it;
// nearly lit rows just above or below the box count as the digit's.
bool UnlitSegmentsStayDark(const cv::Mat& mask, const cv::Mat& levels, const DigitBox& box, int32_t digit,
                           int32_t variant = 0);

// The grey levels of a prepared zone's ink near its brightest (its lit segments) and of its board:
// nothing where the zone holds no ink or no board, or the two do not differ.
std::optional<InkLevels> MeasureInkLevels(const cv::Mat& binary, const cv::Mat& levels);
// False when a segment the digit lights holds its ink only at levels well below the zone's lit
// ink: the ghost of an unlit segment, or noise, passed the threshold there, and the digit may be
// another. Mask, levels and box as for UnlitSegmentsStayDark.
bool LitSegmentsStandOut(const cv::Mat& mask, const cv::Mat& levels, const DigitBox& box, int32_t digit,
                         int32_t variant, const InkLevels& zone);

}  // namespace tessvark
