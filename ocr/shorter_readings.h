#pragma once

#include "ocr/analysis_values.h"
#include "ocr/value_continuity.h"

namespace tessvark {

// A reader gives a value with the word "faint_ink" or "washed_out" in place of "ok" or "raw" where
// it read a digit place as empty that holds faint ink: a faded 1 before a 7 reads 7. Digits lower
// than kSmallDigitRows lose a thin leading 1 for seconds without a trace a reader can tell (a
// distant board's 10 reads 0 for as long as 5 s). Such a value, and any value of digits that small,
// is weighed against what the zone last showed while that holds it back (HoldsBack): its standing
// value, or the value its last hold ended, for kLostValueSeconds after that. Where it has fewer
// digits and no game shows it next (WeighContinuity: 17 read 7, 18 read 4), it is in doubt itself
// (no value; the word kept, or "too_small"), so that the analysis holds the last value for its
// bound rather than put a shorter one on air; past that bound, such a value waits in the analysis
// as any value that shows less light than the board (kLessLight). Any other is taken as read (a
// faint place's word "ok", or "raw" for a clock), and weighed as every reading is: a clock or shot
// clock counting from 10:00 to 9:59 or from 10 to 9 goes on at once. After the zone said that a
// digit stands at its edge ("digits_beyond_zone": a zoom slid it over the edge;
// `last->digit_left_zone`), a value is weighed against the value the zone showed however long ago
// its hold ended: the digit may since have gone wholly out of the zone, and a value short of a
// digit at either end of where the board can have gone (14 read 1 once its 4 left) stays in doubt
// with that word until the zone gives a value that shows all its digits. `last` is the zone's
// stored reading under the same zones, or null; `now` is on the analysis clock.
void WeighShorterReading(const RoleReading* last, RoleReading& reading, double now);

}  // namespace tessvark
