#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "ocr/zone_preprocessing.h"
#include "tools/render/scoreboard_render.h"

namespace tessvark::testing {

// Three looks of a score board: amber digits on a dark LED board whose unlit segments glow, dark
// digits on a light panel (read with Invert, as an operator sets it for one), and amber digits of
// round LEDs.
enum class ScoreLook { kLed, kLightPanel, kRoundLeds };

// The field drawn in the look.
inline void DressInLook(BoardField& field, ScoreLook look) {
  field.lit_colour = look == ScoreLook::kLightPanel ? cv::Scalar(30, 25, 20) : cv::Scalar(40, 190, 255);
  if (look == ScoreLook::kLed) {
    field.ghosts = true;
    field.ghost_colour = cv::Scalar(46, 46, 46);
  }
  if (look == ScoreLook::kRoundLeds) {
    field.led_pitch = 0.14;
    field.thickness = 0.12;
  }
}

inline cv::Scalar BoardColourOf(ScoreLook look) {
  return look == ScoreLook::kLightPanel ? cv::Scalar(225, 228, 230) : cv::Scalar(18, 18, 18);
}

// Whether a zone of the look is read with Invert.
inline bool InvertedLook(ScoreLook look) { return look == ScoreLook::kLightPanel; }

}  // namespace tessvark::testing
