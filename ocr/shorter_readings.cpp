#include "ocr/shorter_readings.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "ocr/analysis_core.h"

namespace tessvark {
namespace {

// The digits a value shows: those of a clock's text, or of a number (a shot clock's 09 is the
// form it is given in, whether the board showed 09 or 9).
int DigitCount(const StateValue& value, const StateValue& mode) {
  std::string shown = StateValue::ToOptionalText(&value).value_or("");
  if (mode.kind == StateKind::kNull) {
    const std::optional<double> number = ReadingAmount(value, mode);
    if (number) shown = std::to_string(static_cast<int64_t>(*number));
  }
  int digits = 0;
  for (char c : shown) digits += c >= '0' && c <= '9' ? 1 : 0;
  return digits;
}

}  // namespace

std::optional<double> ReadingAmount(const StateValue& value, const StateValue& mode) {
  if (mode.kind != StateKind::kNull) {
    return ClockSecondsFromText(StateValue::ToOptionalText(&value), StateValue::ToOptionalText(&mode));
  }
  if (value.kind == StateKind::kInt) return static_cast<double>(value.int_value);
  const std::string text = StateValue::ToOptionalText(&value).value_or("");
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  int number = 0;
  const auto [end, error] = std::from_chars(text.data() + first, text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

void WeighShorterReading(const RoleReading* last, RoleReading& reading, double now) {
  const bool faint_place = reading.status == "faint_ink" || reading.status == "washed_out";
  if (reading.value.kind == StateKind::kNull || !faint_place) return;
  const StateValue* shown = nullptr;
  if (last != nullptr && last->value.kind != StateKind::kNull) {
    shown = &last->value;
  } else if (last != nullptr && last->lost_value.kind != StateKind::kNull && now - last->lost_at < kLostValueSeconds) {
    shown = &last->lost_value;
  }
  bool in_doubt =
      shown != nullptr && DigitCount(reading.value, reading.clock_mode) < DigitCount(*shown, last->clock_mode);
  if (in_doubt) {
    const std::optional<double> before = ReadingAmount(*shown, last->clock_mode);
    const std::optional<double> after = ReadingAmount(reading.value, reading.clock_mode);
    // Ten apart, give or take the tenths of a clock's text.
    in_doubt = !before || !after || std::fabs(*before - *after) > 9.5;
  }
  if (in_doubt) {
    reading.value = StateValue::MakeNull();
    reading.clock_seconds = StateValue::MakeNull();
    return;
  }
  reading.status = reading.clock_mode.kind == StateKind::kNull ? "ok" : "raw";
}

}  // namespace tessvark
