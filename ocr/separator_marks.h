#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace tessvark {

// What the columns of an upright prepared picture show of a clock's separator: a colon (two small
// marks stacked about the middle of the digits' rows) or a point (one small mark at their bottom),
// told apart from the digits' strokes, which run over more of the rows.

// A separator's mark is at most this share of the digits' height tall, and at most kMarkAspect
// times as tall as the columns it fills.
inline constexpr double kMarkHeight = 0.34;
inline constexpr double kMarkAspect = 1.6;

// What one column over the digits' rows top..bottom shows: ":", "." or neither (empty), and its
// longest mark.
struct MarkColumn {
  std::string shape;
  int32_t longest = 0;
};
MarkColumn MarkColumnAt(const cv::Mat& upright, int32_t x, int32_t top, int32_t bottom);

// Columns left..right (inclusive) of one shape and their longest mark.
struct MarkRun {
  std::string shape;
  int32_t left = 0;
  int32_t right = 0;
  int32_t longest = 0;
};
// The first run of at least two columns strictly inside left..right that show only a separator's
// marks, no taller than marks are for their width, with ink that is no mark in the columns on
// both sides of it: a point or a colon touching the digits before and after it.
std::optional<MarkRun> MarksBetweenInk(const cv::Mat& upright, int32_t left, int32_t right, int32_t top,
                                       int32_t bottom);

}  // namespace tessvark
