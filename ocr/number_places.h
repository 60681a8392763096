#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/agent_roles.h"
#include "ocr/digit_recognition.h"
#include "ocr/ink_layout.h"

namespace tessvark {

// A number's place that the ink shows blank.
inline constexpr int32_t kBlankPlace = -1;

// The places of a number (a score, a count) read from the digits its zone's ink shows, left to right
// (their cells, in the columns of the picture stood upright): for each place the index of its digit,
// or kBlankPlace. A lone digit in the right half of the picture (`width` columns) is the units after
// a blank tens place; two digits are the tens and the units. A role of up to three digits (a score
// that passes 100) reads three places where the ink shows them: three digits standing as one
// number's, evenly spaced and in step in height (a label's letters and a neighbour's digits stand
// further apart, or are larger or smaller); or two digits after a blank hundreds place where the
// zone covers the cell of a digit before the tens, at the digits' spacing, so that a faint or lost
// leading 1 there is weighed as in the tens place. `zone_left` is the column of the zone's left edge
// where it reaches furthest into the digits' rows. Nothing where the ink does not show the number's
// places (more digits, or a lone digit in the left half): the fixed layout is read.
std::optional<std::vector<int32_t>> NumberPlaces(RoleLayout layout, const std::vector<DigitCell>& digits,
                                                 double digit_width, int32_t digit_height, int32_t width,
                                                 int32_t zone_left);

// Whether a number read for `role` in the fixed layout (its zone in equal halves, where the ink did
// not lay out its places) is in doubt. A zone of a score that may show three places holds one, two or
// three digits, and may reach into a label or a neighbour's digits: its halves are read only where
// each holds at most one digit's ink, whole (116 read in halves gives 16, 20 beside a neighbour's
// ink gives 1). A zone of a role of two places holds two.
bool FixedPlacesInDoubt(const std::string& role, const InkLayout& layout);

// Whether the prepared zone picture (not stood upright) holds ink in its first columns over the rows
// of `cell`, the first of three digits read: the zone ends at that digit or cuts it, and a zone drawn
// over two of a field's three places shows its third digit so. The zone may not cover all of the
// field's digits, and the value read is not the field's.
bool FirstDigitAtZoneEdge(const cv::Mat& prepared, const DigitCell& cell);

// Whether a digit whose ink begins at column `left` of the upright picture lights a stroke at its
// left side over a good part of the digits' rows top..bottom (a 0, 2, 4, 5, 6, 8 or 9 does; a 3's or
// a 7's bars end there): a lone stroke close before it is then no piece of it but a 1.
bool HasLeftSide(const cv::Mat& upright, int32_t left, int32_t top, int32_t bottom);

}  // namespace tessvark
