#include "ocr/shorter_readings.h"

#include <optional>
#include <string>

#include "ocr/small_digits.h"

namespace tessvark {

void WeighShorterReading(const RoleReading* last, RoleReading& reading, double now) {
  const bool faint_place = reading.status == "faint_ink" || reading.status == "washed_out";
  const bool after_edge = last != nullptr && last->digit_left_zone;
  const int32_t rows = reading.digit_rows > 0 || last == nullptr ? reading.digit_rows : last->digit_rows;
  const bool small = rows > 0 && rows < kSmallDigitRows;
  if (reading.value.kind == StateKind::kNull || !(faint_place || small || after_edge)) return;
  const std::optional<TimedValue> shown =
      last != nullptr && (after_edge || HoldsBack(*last, now)) ? WeighedAgainst(*last) : std::nullopt;
  const TimedValue read{reading.value, reading.clock_mode, reading.read_at};
  const Continuity continuity = shown ? WeighContinuity(reading.role, *shown, read) : Continuity::kFollows;
  const bool fewer =
      shown && DigitsShown(read.value, read.mode).size() < DigitsShown(shown->value, shown->mode).size();
  bool in_doubt = fewer && NoGameShowsNext(continuity);
  // After a digit stood at the zone's edge, every value short of a digit at either end of where the
  // board can have gone, since the digit may have left the zone wholly (14 read 1, a shot clock's
  // 12 read 1), until the zone gives one that shows all its digits.
  if (after_edge && shown) in_doubt = in_doubt || ShortOfWhereItCanHaveGone(reading.role, *shown, read);
  if (in_doubt) {
    reading.value = StateValue::MakeNull();
    reading.clock_seconds = StateValue::MakeNull();
    if (!faint_place) reading.status = after_edge ? "digits_beyond_zone" : "too_small";
    return;
  }
  if (faint_place) reading.status = reading.clock_mode.kind == StateKind::kNull ? "ok" : "raw";
}

}  // namespace tessvark
