#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "ocr/digit_recognition.h"

namespace tessvark {

// How the segments a digit lights in each of its forms stand as bars, each measured across the
// segment against the levels beside it (a lit segment is a bar with darker levels on both sides:
// its counter and the board round the digit, while softened or glared light lies over those too):
// `spread` where one stands hardly out, lifted above the board or beside segments the digit leaves
// unlit that do stand out (a digit read from softened or glared light, not from the board's
// segments); `clear` where each stands well out and no unlit one does (a sharp digit, whatever glow
// lies in its counters). `levels` are the slot's grey levels (lit bright), `box` the digit's box in
// it; `zone` holds the zone's lit and board levels.
struct LitBars {
  bool spread = false;
  bool clear = false;
};
LitBars JudgeLitBars(const cv::Mat& levels, const cv::Rect& box, int32_t digit, const InkLevels& zone);

}  // namespace tessvark
