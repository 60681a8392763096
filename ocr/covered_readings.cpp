/*
 * A value read with "all_ink", "light_over" or "too_small" is kept only where WeighContinuity
 * finds that it follows the zone's last stored value; otherwise its value and clock seconds become
 * null and the status word stays.
 */
#include "ocr/covered_readings.h"

#include "ocr/value_continuity.h"

namespace tessvark {

void WeighCoveredReading(const RoleReading* last, RoleReading& reading) {
  if (reading.value.kind == StateKind::kNull ||
      (reading.status != "all_ink" && reading.status != "light_over" && reading.status != "too_small")) {
    return;
  }
  const bool follows = last != nullptr && last->value.kind != StateKind::kNull &&
                       WeighContinuity(reading.role, TimedValue{last->value, last->clock_mode, last->read_at},
                                       TimedValue{reading.value, reading.clock_mode, reading.read_at}) ==
                           Continuity::kFollows;
  if (!follows) {
    reading.value = StateValue::MakeNull();
    reading.clock_seconds = StateValue::MakeNull();
    return;
  }
  // Taken: "ok" without a clock mode, "raw" with one.
  reading.status = reading.clock_mode.kind == StateKind::kNull ? "ok" : "raw";
}

}  // namespace tessvark
