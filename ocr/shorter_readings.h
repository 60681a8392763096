#pragma once

#include <optional>

#include "ocr/analysis_values.h"

namespace tessvark {

// What a value counts: a clock's seconds in its mode (`mode` null for any other role), a shot
// clock's or a score's number; nothing for a value that counts none.
std::optional<double> ReadingAmount(const StateValue& value, const StateValue& mode);

// How long after its hold ended a zone's lost value still weighs against a faint reading: long
// enough that a board softened for a few seconds does not put a value short of its leading digit
// on air once the hold is over, short enough that a place that only looks faint (the unlit
// segments of an LED board) cannot keep a field off air for long.
inline constexpr double kLostValueSeconds = 5.0;

// A reader gives a value with the word "faint_ink" or "washed_out" in place of "ok" or "raw" where
// it read a digit place as empty that holds faint ink: a faded 1 before a 7 reads 7. Such a value
// is weighed against what the zone last showed: its standing value, or the value its last hold
// ended, for kLostValueSeconds after that. With fewer digits, and ten or more away (ten seconds of
// a clock: the least a lost leading digit takes away), it is in doubt itself (no value, the word
// kept), so that the analysis holds the last value for its bound rather than put a shorter one on
// air. A value that goes on from the last one (a clock or shot clock from 10:00 to 9:59 or from 10
// to 9) is taken, as is any other: as read ("ok", or "raw" for a clock). `last` is the zone's
// stored reading under the same zones, or null; `now` is on the analysis clock.
void WeighShorterReading(const RoleReading* last, RoleReading& reading, double now);

}  // namespace tessvark
