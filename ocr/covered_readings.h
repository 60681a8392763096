#pragma once

#include "ocr/analysis_values.h"

namespace tessvark {

// A reading less than this far from the zone's standing value (in points of a number, seconds of a
// clock) goes on from it: a score's next points, a clock's next ticks. A digit hidden in the place
// of a number's tens, or of a clock's tens of minutes or of seconds, makes it ten or more away.
inline constexpr double kCoveredStep = 5.0;

// A hand, a graphic or glare over the next field that reaches into a zone over a place read blank
// hides whether a digit stands there: the reader gives the value read without one with the word
// "all_ink" (or "light_over") in place of "ok" or "raw" (" 3" may be 13 under it, and a 10 after a
// 9 would read 0). Such a
// value is taken, as read, only where it goes on from the zone's standing value (`last` is the
// zone's stored reading under the same zones, or null); otherwise it is in doubt (no value, the
// word kept), and the analysis holds the standing value for its bound.
void WeighCoveredReading(const RoleReading* last, RoleReading& reading);

}  // namespace tessvark
