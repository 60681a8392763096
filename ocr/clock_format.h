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

// The status word of a clock reading in doubt for its format (see KeepClockFormat).
inline constexpr const char* kOtherFormatStatus = "other_format";

// Whether a value read in the other format than the one shown goes on from it: clocks change
// format where they pass a minute (1:00 to 59.9 counting down, 59.9 to 1:00 counting up), so both
// lie within a second and a half of it, as far apart as a lost picture or two leaves them.
bool FormatChangeGoesOn(const ClockShown& shown, const std::string& text, const std::string& mode);

// A clock zone keeps the format it showed. A value read in the other format (seconds and tenths
// after minutes and seconds, or the reverse) stands only where it goes on from the value shown; any
// other is in doubt: its value and seconds become null and its status kOtherFormatStatus, so that
// the analysis holds the last value, marked, for its bound. What was shown binds for that bound
// after the picture it was last read from (`at` is this picture's time): a clock that really
// changed its format (0.0 to a new period's 20:00) shows it once the last value's hold is over.
// Returns what the zone shows after this reading.
std::optional<ClockShown> KeepClockFormat(const std::optional<ClockShown>& shown, double at, ZoneValue& value);

}  // namespace tessvark
