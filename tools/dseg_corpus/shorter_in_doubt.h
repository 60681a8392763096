#pragma once

#include <string>

#include "ocr/covered_readings.h"
#include "ocr/shorter_readings.h"

namespace tessvark {

// Whether the analysis holds the reader's value `read` (with its word `status`) as in doubt rather
// than take it, by the analysis's own rules (WeighShorterReading, WeighCoveredReading), every zone
// taken to have just shown what it draws (`expected`, "-" for nothing). A clock's text counts in
// its mode: minutes with a colon, tenths with a point.
inline bool ShorterInDoubt(const std::string& read, const std::string& status, const std::string& expected) {
  const auto reading = [](const std::string& text, const std::string& word) {
    RoleReading r;
    r.value = StateValue::MakeString(std::string(text));
    const char* mode = text.find(':') != std::string::npos   ? "minutes"
                       : text.find('.') != std::string::npos ? "tenths"
                                                             : nullptr;
    r.clock_mode = mode != nullptr ? StateValue::MakeString(mode) : StateValue::MakeNull();
    r.status = word;
    return r;
  };
  const RoleReading shown = reading(expected, "ok");
  const RoleReading* last = expected == "-" ? nullptr : &shown;
  RoleReading now = reading(read, status);
  WeighShorterReading(last, now, 0.0);
  WeighCoveredReading(last, now);
  return now.value.kind == StateKind::kNull;
}

}  // namespace tessvark
