#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

namespace tessvark {

// What tells ink that is not digits, so that no reader takes bars from it. Seven-segment digits
// are strokes on a board: they leave the middle of their counters (the insides of an 8 above and
// below its middle bar) dark, and the board around them. Where the ink fills both, it is the board
// itself: solid ink ("all_ink": a threshold below the whole picture, a cover of the digits'
// colour) or a board read the wrong way round for its processing ("inverted": dark digits on a
// light board read as light digits on a dark one, or the other way round), whose digits then
// show as dark strokes in the ink.

// Ink at least this share of the digits' rows (or of a digit's slot) high is as high as a whole
// digit; lower, it is a piece of one, whose junctions may fill its middle.
constexpr double kWholeDigitRows = 0.6;

// The reason a digit's box holds no digit: "all_ink" when ink fills the box and both of its
// counters, "inverted" when ink fills both counters of a box that shows dark strokes. Empty when
// it may hold a digit. Boxes narrower than a whole digit (a fat 1's) are not judged.
std::string BoxInkIsNoDigit(const cv::Mat& box_image);

// The reason a prepared zone's ink is no digits: its outermost pixels are ink nearly all round,
// where any digits leave the board ("all_ink" when the ink fills the zone, else "inverted"), or a
// block of ink as high as its digits fills its box ("all_ink": a cover with board left round it).
// Empty when it may show digits. The edge is judged at every margin but none: a zone cut tight
// around the digits is judged by its boxes.
std::string ZoneInkIsNoDigits(const cv::Mat& binary);

// What ink that looks like a zone's board read the wrong way round, or that came in over the
// zone's edge, is, told from the zone's grey levels (thresholded into that ink) over the part
// `over`, where the zone's digits are `digit_rows` high (0 where that is not known):
// "light_over" where light lies over the board there, rising broadly from it as glare and light
// do; else "too_small" where it is strokes with board between them beside digits lower than
// kSmallDigitRows (a label cut by the zone's edge, blurred at that size, tells nothing of light or
// of a cover); else "all_ink" (a cover or a graphic over the digits, or settings that fit the board
// neither way round).
std::string InkOverTheDigits(const cv::Mat& levels, const cv::Rect& over, int32_t digit_rows);

// Whether a zone's grey levels show its board unlit over a broad part, farther than half a digit's
// stroke from anything brighter: light from one side leaves the board dark on the other, where a
// board read the wrong way round shows only its digits' strokes dark.
bool ShowsUnlitBoard(const cv::Mat& levels);

// True when BoxInkIsNoDigit finds solid ink.
bool FillsDigitCounters(const cv::Mat& box_image);

}  // namespace tessvark
