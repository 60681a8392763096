#include "ocr/covered_readings.h"

#include <cmath>
#include <optional>

#include "ocr/shorter_readings.h"

namespace tessvark {

void WeighCoveredReading(const RoleReading* last, RoleReading& reading) {
  if (reading.value.kind == StateKind::kNull || (reading.status != "all_ink" && reading.status != "light_over")) return;
  std::optional<double> before;
  if (last != nullptr && last->value.kind != StateKind::kNull) before = ReadingAmount(last->value, last->clock_mode);
  const std::optional<double> after = ReadingAmount(reading.value, reading.clock_mode);
  if (!before || !after || std::fabs(*after - *before) >= kCoveredStep) {
    reading.value = StateValue::MakeNull();
    reading.clock_seconds = StateValue::MakeNull();
    return;
  }
  reading.status = reading.clock_mode.kind == StateKind::kNull ? "ok" : "raw";
}

}  // namespace tessvark
