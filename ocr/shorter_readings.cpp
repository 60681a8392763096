#include "ocr/shorter_readings.h"

#include <optional>
#include <string>

#include "ocr/small_digits.h"

namespace tessvark {

void WeighShorterReading(const RoleReading* last, RoleReading& reading, double now) {
  const bool faint_place = reading.status == "faint_ink" || reading.status == "washed_out";
  // After the zone said a digit stands at its edge, however long ago its hold ended: the digit may
  // since have gone wholly out of the zone.
  const bool after_edge = last != nullptr && last->status == "digits_beyond_zone";
  const int32_t rows = reading.digit_rows > 0 || last == nullptr ? reading.digit_rows : last->digit_rows;
  const bool small = rows > 0 && rows < kSmallDigitRows;
  if (reading.value.kind == StateKind::kNull || !(faint_place || small || after_edge)) return;
  const std::optional<TimedValue> shown =
      last != nullptr && (after_edge || HoldsBack(*last, now)) ? WeighedAgainst(*last) : std::nullopt;
  const TimedValue read{reading.value, reading.clock_mode, reading.read_at};
  const bool in_doubt =
      shown && (ShortOfLeadingDigits(*shown, read) ||
                (DigitsShown(read.value, read.mode).size() < DigitsShown(shown->value, shown->mode).size() &&
                 WeighContinuity(reading.role, *shown, read) == Continuity::kNeedsMore));
  if (in_doubt) {
    reading.value = StateValue::MakeNull();
    reading.clock_seconds = StateValue::MakeNull();
    if (!faint_place) reading.status = after_edge ? last->status : "too_small";
    return;
  }
  if (faint_place) reading.status = reading.clock_mode.kind == StateKind::kNull ? "ok" : "raw";
}

}  // namespace tessvark
