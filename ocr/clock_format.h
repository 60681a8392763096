#pragma once

#include <optional>
#include <string>

namespace tessvark {

struct ZoneValue;

// What a clock zone last showed: the text and mode ("minutes" or "tenths") of its last value that
// stood, and when the picture it was read from came in, on the analysis clock.
struct ClockShown {
  std::string text;
  std::string mode;
  double at = 0.0;
};

// The status word of a clock whose reading in its other format waits to be read alike (see
// TakeOrWait).
inline constexpr const char* kOtherFormatStatus = "other_format";

// A clock zone keeps the format it showed. A value read in the other format (seconds and tenths
// after minutes and seconds, or the reverse) that does not follow from the value shown (see
// WeighContinuity: a clock passing a minute changes format) teaches the zone no layout: a colon
// gone dark where something passes for a point must not make the zone forget where the digits
// stood with it lit. The analysis weighs the value itself as any other (a value no game shows next
// waits). What was shown binds for kDoubtHoldSeconds after the picture it was last read from (`at`
// is this picture's time): a clock that really changed its format (0.0 to a new period's 20:00)
// learns the new one once that is over. Returns what the zone shows after this reading.
std::optional<ClockShown> KeepClockFormat(const std::optional<ClockShown>& shown, double at, ZoneValue& value);

}  // namespace tessvark
