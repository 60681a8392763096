#include "ocr/shorter_readings.h"

#include <string>

namespace tessvark {
namespace {

// The digits a value shows: those of a clock's text, or of an integer.
int DigitCount(const StateValue& value) {
  int digits = 0;
  for (char c : StateValue::ToOptionalText(&value).value_or("")) digits += c >= '0' && c <= '9' ? 1 : 0;
  return digits;
}

bool Certain(const std::string& status) {
  return status == "ok" || status == "raw" || status == "empty" || status == "no_frame";
}

}  // namespace

void WeighShorterReading(const RoleReading* last, RoleReading& reading) {
  const bool faint_place = reading.status == "faint_ink" || reading.status == "washed_out";
  if (reading.value.kind == StateKind::kNull || !faint_place) return;
  const bool shorter = last != nullptr && last->value.kind != StateKind::kNull &&
                       DigitCount(reading.value) < DigitCount(last->value);
  const bool lost_to_doubt = last != nullptr && last->value.kind == StateKind::kNull && !Certain(last->status);
  if (shorter || lost_to_doubt) {
    reading.value = StateValue::MakeNull();
    reading.clock_seconds = StateValue::MakeNull();
    return;
  }
  reading.status = reading.clock_mode.kind == StateKind::kNull ? "ok" : "raw";
}

}  // namespace tessvark
