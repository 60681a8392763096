#include "ocr/clock_format.h"

#include <cmath>

#include "ocr/analysis_core.h"

namespace tessvark {
namespace {

// How far from one minute a format change may lie: the clock reads every few hundredths of a second,
// and a second and a half covers a picture or two lost at the change.
constexpr double kChangeReach = 1.5;

bool NearAMinute(const std::string& text, const std::string& mode) {
  const std::optional<double> seconds = ClockSecondsFromText(text, mode);
  return seconds && std::fabs(*seconds - 60.0) <= kChangeReach;
}

}  // namespace

bool FormatChangeGoesOn(const ClockShown& shown, const std::string& text, const std::string& mode) {
  return NearAMinute(shown.text, shown.mode) && NearAMinute(text, mode);
}

std::optional<ClockShown> KeepClockFormat(const std::optional<ClockShown>& shown, double at, ZoneValue& value) {
  const std::optional<std::string> text = StateValue::ToOptionalText(&value.value);
  const std::optional<std::string> mode = StateValue::ToOptionalText(&value.clock_mode);
  if (value.value.kind == StateKind::kNull || !text || !mode) return shown;
  const bool binds = shown && at - shown->at < kDoubtHoldSeconds;
  if (binds && *mode != shown->mode && !FormatChangeGoesOn(*shown, *text, *mode)) {
    value.value = StateValue::MakeNull();
    value.clock_seconds = StateValue::MakeNull();
    value.status = kOtherFormatStatus;
    value.clock_layout.reset();
    return shown;
  }
  return ClockShown{*text, *mode, at};
}

}  // namespace tessvark
