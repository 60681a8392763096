#pragma once

#include "ocr/analysis_values.h"

namespace tessvark {

// A reader gives a value with the word "faint_ink" or "washed_out" in place of "ok" or "raw" where
// it read a digit place as empty that holds faint ink: a faded 1 before a 7
// reads 7. Such a value is weighed against what the zone last showed. With fewer digits than the
// zone's standing value, or while the zone's last value was lost to a reading in doubt, it is in
// doubt itself (no value, the word kept), so that the analysis holds the last value for its bound
// rather than put a shorter one on air. Otherwise it is taken as read ("ok", or "raw" for a
// clock). `last` is the zone's stored reading under the same zones, or null.
void WeighShorterReading(const RoleReading* last, RoleReading& reading);

}  // namespace tessvark
