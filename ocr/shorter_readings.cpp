#include "ocr/shorter_readings.h"

#include <optional>
#include <string>

namespace tessvark {

void WeighShorterReading(const RoleReading* last, RoleReading& reading, double now) {
  const bool faint_place = reading.status == "faint_ink" || reading.status == "washed_out";
  if (reading.value.kind == StateKind::kNull || !faint_place) return;
  const bool recent =
      last != nullptr && (last->value.kind != StateKind::kNull || now - last->lost_at < kLostValueSeconds);
  const std::optional<TimedValue> shown = recent ? WeighedAgainst(*last) : std::nullopt;
  const TimedValue read{reading.value, reading.clock_mode, reading.read_at};
  const bool in_doubt =
      shown && (ShortOfLeadingDigits(*shown, read) ||
                (DigitsShown(read.value, read.mode).size() < DigitsShown(shown->value, shown->mode).size() &&
                 WeighContinuity(reading.role, *shown, read) == Continuity::kNeedsMore));
  if (in_doubt) {
    reading.value = StateValue::MakeNull();
    reading.clock_seconds = StateValue::MakeNull();
    return;
  }
  reading.status = reading.clock_mode.kind == StateKind::kNull ? "ok" : "raw";
}

}  // namespace tessvark
