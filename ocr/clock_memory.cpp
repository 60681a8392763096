#include "ocr/clock_memory.h"

#include <cmath>

namespace tessvark {
namespace {

// How far a digit's right side (where every digit has ink) and its top and bottom may lie from where
// they stood, as shares of the digits' height: a camera's shake and a compressed picture's wobble
// stay well within, a clock shifted by a third of a digit or drawn at another size does not. The
// rows allow for a segment's thickness: a 1 or a 4 without a whole digit beside it lacks a bar's.
constexpr double kColumnDrift = 0.15;
constexpr double kRowDrift = 0.2;
// How much the lean found may differ from the remembered one (two of its steps): more moves the
// cells on the upright picture.
constexpr double kSlantDrift = 0.04;

// The layout of a value read with the separator found on the picture (by detection or in the ink),
// where the ink showed it, else where detection found it.
std::optional<ClockLayoutMemory> LayoutToRemember(const ReaderResult& result, const InkLayout& placed,
                                                  const cv::Size& picture) {
  if (!result.has_value || !placed.placed || !result.separator || !result.mode) return std::nullopt;
  const std::optional<double> x = placed.separator ? placed.separator_x : result.separator_x;
  if (!x) return std::nullopt;
  ClockLayoutMemory memory;
  memory.separator.detected = true;
  memory.separator.separator_x = *x;
  memory.separator.separator = *result.separator;
  memory.separator.mode = *result.mode;
  memory.picture = picture;
  memory.slant = placed.slant;
  memory.cells = placed.cells;
  return memory;
}

}  // namespace

bool DigitsStandAsRemembered(const ClockLayoutMemory& remembered, const cv::Size& picture, const InkLayout& layout) {
  if (!layout.placed || picture != remembered.picture || layout.cells.size() != remembered.cells.size()) return false;
  if (std::abs(layout.slant - remembered.slant) > kSlantDrift) return false;
  for (size_t i = 0; i < layout.cells.size(); ++i) {
    const std::optional<DigitCell>& now = layout.cells[i];
    const std::optional<DigitCell>& then = remembered.cells[i];
    if (!now || !then) {
      if (i > 0 && now.has_value() != then.has_value()) return false;
      continue;
    }
    const double height = then->bottom - then->top + 1.0;
    if (std::abs(now->right - then->right) > kColumnDrift * height ||
        std::abs(now->top - then->top) > kRowDrift * height ||
        std::abs(now->bottom - then->bottom) > kRowDrift * height) {
      return false;
    }
  }
  return true;
}

RememberingClockReading ReadClockRemembering(const cv::Mat& zone_image, const std::string& role,
                                             const std::optional<ZoneProcessing>& processing, ClockFormat format,
                                             const ClockLayoutMemory* remembered) {
  RememberingClockReading reading;
  InkLayout placed;
  reading.result = ReadClock(zone_image, role, processing, format, nullptr, &placed);
  if (reading.result.has_value) reading.layout = LayoutToRemember(reading.result, placed, zone_image.size());
  // One minute digit and two seconds digits are placed without the separator: it is never dark.
  if (remembered == nullptr || format == ClockFormat::MinutesSeconds || remembered->picture != zone_image.size()) {
    return reading;
  }
  // A value in the other format than the remembered one (seconds and tenths where minutes and
  // seconds stood) is what a dark colon makes of a picture where something in its place passes for
  // a point: the picture is read at the remembered places too. A picture without a value is read so
  // where it shows no separator of its own.
  const std::string& mode = remembered->separator.mode;
  const bool other_format = reading.result.has_value && reading.result.mode && *reading.result.mode != mode;
  if (reading.result.has_value ? !other_format : placed.separator.has_value()) return reading;
  InkLayout as_remembered;
  ReaderResult again = ReadClock(zone_image, role, processing, format, &remembered->separator, &as_remembered);
  const bool kept_format = other_format ? again.mode == mode : !as_remembered.separator;
  if (again.has_value && kept_format && DigitsStandAsRemembered(*remembered, zone_image.size(), as_remembered)) {
    reading.result = std::move(again);
    reading.layout.reset();
  }
  return reading;
}

}  // namespace tessvark
