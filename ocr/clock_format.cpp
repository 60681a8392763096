/*
 * Keeps what a clock zone last showed, and strips the layout from a reading in the other mode that
 * does not follow from it within kDoubtHoldSeconds.
 */
#include "ocr/clock_format.h"

#include "ocr/analysis_core.h"
#include "ocr/value_continuity.h"

namespace tessvark {

std::optional<ClockShown> KeepClockFormat(const std::optional<ClockShown>& shown, double at, ZoneValue& value) {
  const std::optional<std::string> text = StateValue::ToOptionalText(&value.value);
  const std::optional<std::string> mode = StateValue::ToOptionalText(&value.clock_mode);
  // A null value, or one without text or mode, leaves what was shown unchanged.
  if (value.value.kind == StateKind::kNull || !text || !mode) return shown;
  const bool binds = shown && at - shown->at < kDoubtHoldSeconds;
  if (binds && *mode != shown->mode &&
      WeighContinuity("clock",
                      TimedValue{StateValue::MakeString(std::string(shown->text)),
                                 StateValue::MakeString(std::string(shown->mode)), shown->at},
                      TimedValue{value.value, value.clock_mode, at}) != Continuity::kFollows) {
    // The value itself stays for weighing; only its layout is dropped, and the old format goes on
    // binding.
    value.clock_layout.reset();
    return shown;
  }
  return ClockShown{*text, *mode, at};
}

}  // namespace tessvark
