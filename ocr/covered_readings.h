#pragma once

#include "ocr/analysis_values.h"

namespace tessvark {

// A hand, a graphic or glare over the next field that reaches into a zone over a place read blank
// hides whether a digit stands there: the reader gives the value read without one with the word
// "all_ink" (or "light_over", or "too_small" where a label's strokes lie over a small digit's place)
// in place of "ok" or "raw" (" 3" may be 13 under it, and a 10 after a 9 would read 0). Such a
// value is taken, as read, only where it follows from the zone's standing value (WeighContinuity: a
// score's next points, a clock's next ticks; `last` is the zone's stored reading under the same
// zones, or null); otherwise it is in doubt (no value, the word kept), and the analysis holds the
// standing value for its bound.
void WeighCoveredReading(const RoleReading* last, RoleReading& reading);

}  // namespace tessvark
