#include "ocr/shorter_readings.h"

#include <optional>
#include <string>

namespace tessvark {

void WeighShorterReading(const RoleReading* last, RoleReading& reading, double now) {
  const bool faint_place = reading.status == "faint_ink" || reading.status == "washed_out";
  const bool after_edge = last != nullptr && last->status == "digits_beyond_zone";
  if (reading.value.kind == StateKind::kNull || !(faint_place || after_edge)) return;
  const bool recent = last != nullptr && (last->value.kind != StateKind::kNull || after_edge ||
                                          now - last->lost_at < kLostValueSeconds);
  const std::optional<TimedValue> shown = recent ? WeighedAgainst(*last) : std::nullopt;
  const TimedValue read{reading.value, reading.clock_mode, reading.read_at};
  const bool in_doubt =
      shown && (ShortOfLeadingDigits(*shown, read) ||
                (DigitsShown(read.value, read.mode).size() < DigitsShown(shown->value, shown->mode).size() &&
                 WeighContinuity(reading.role, *shown, read) == Continuity::kNeedsMore));
  if (in_doubt) {
    reading.value = StateValue::MakeNull();
    reading.clock_seconds = StateValue::MakeNull();
    if (!faint_place) reading.status = last->status;
    return;
  }
  if (faint_place) reading.status = reading.clock_mode.kind == StateKind::kNull ? "ok" : "raw";
}

}  // namespace tessvark
