#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/digit_recognition.h"
#include "ocr/ink_layout.h"
#include "ocr/role_readers.h"

namespace tessvark {

// A place's light is the level its brightest pixels reach (this share of them brighter): a lit
// stroke's, thin as a 1's may be.
inline constexpr double kLightRank = 0.98;
double LightOf(const cv::Mat& levels, double rank);
// Light over a place lifts its board too (see EmptyPlaceInk), where a band only dims: true where the
// place's board (the middle of its levels) stands well above the zone's `board`, against the
// digits' light `lit`.
bool BoardLifted(const cv::Mat& place_levels, double board, double lit);
// The segments a digit leaves unlit in every form of it.
std::array<bool, 7> UnlitInEveryForm(int32_t digit);
// The light of the segments a digit leaves unlit in every form of it (their glow), in its cell's
// levels; none for an 8, which leaves none unlit.
std::optional<double> GlowOf(const cv::Mat& cell_levels, int32_t digit);

// A band rolling through an LED wall's digits (a shutter beating with the scan of its LEDs) dims
// one place well below the others: its digit falls below the threshold, and the place reads blank
// (44.4 read 4.4). A place read blank whose faint ink (see EmptyPlaceInk) stands well above the board
// against the light of the digits read beside it is no blank: it is in doubt ("faded"), and the
// reading gives no value rather than one short of a digit. `places` are the slots' rectangles in the
// layout's picture, one per reading.
void JudgeDimmedPlaces(const InkLayout& layout, const std::optional<InkLevels>& zone_levels,
                       const std::vector<cv::Rect>& places, std::vector<SlotReading>& readings);

}  // namespace tessvark
