#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "ocr/digit_recognition.h"

namespace tessvark {

// What softening (a lens in the sun, focus breathing), glare and low contrast leave of a board's
// digits, told from the grey levels a zone was thresholded from (lit bright). A digit whose
// segments have faded or spread together passes the threshold as a blob that samples as another
// digit (an 8 as a 4, a 1 as a 4); a thin 1 that faded below the threshold leaves its place
// looking blank, and 17 reads 7. Neither is read as a value the board shows.

// What the faint-ink tests know of a zone: its lit and board levels, the least level that is ink
// and its grey levels (their darkest are looked at only where needed).
struct FaintZone {
  InkLevels levels;
  int32_t ink_from = 0;
  const cv::Mat* picture_levels = nullptr;
  mutable std::optional<double> dark;  // measured once, when first needed
};

// Why `digit`, read from the slot's ink, is no digit the board shows, or empty: "faded" where its
// segments do not stand apart (a segment it lights hardly a bar above the levels beside it, the
// middles of its counters nearly as bright as its strokes, or its ink just the top of softened
// light over a glowing board). `mask` and `levels` are the slot's, `box` the digit's box in it
// (over the slot's rows where the digit's own are much lower), `bar_box` the same over the
// digit's own rows.
std::string SegmentsFaded(const cv::Mat& mask, const cv::Mat& levels, const cv::Rect& box, const cv::Rect& bar_box,
                          int32_t digit, const FaintZone& zone);

// The brightest of the windows of the segments a digit leaves unlit, in the levels (its ghosts
// where the board draws them): what a place without a digit may show as well.
double UnlitLevel(const cv::Mat& levels, const cv::Rect& box, int32_t digit);

// What a digit place read as empty holds: nothing but board (and what `unlit`, the level of the
// zone's unlit segments, allows), or ink as high as much of a digit below the threshold. Empty
// for a clean place; "washed_out" where light over the place lifted its board too (light washes the
// digit out), else "faint_ink" (a digit faded by softening, glare or low contrast).
// `levels` is the slot's; `ink_from` the least level that is ink.
std::string EmptyPlaceInk(const cv::Mat& levels, int32_t ink_from, const InkLevels& zone, double unlit);

}  // namespace tessvark
