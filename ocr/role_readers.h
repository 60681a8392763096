#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/clock_layout.h"
#include "ocr/digit_layout.h"
#include "ocr/digit_recognition.h"
#include "ocr/ink_layout.h"
#include "ocr/zone_preprocessing.h"

namespace tessvark {

// The reading of one slot, or the separator entry that the clock reader inserts.
struct SlotReading {
  std::string kind;  // "digit" or "separator"
  std::optional<int32_t> digit;
  std::optional<std::string> separator_text;  // only on the separator entry
  std::string status;  // "digit", "empty", "unknown"; "separator" or "unknown" on the separator
  // Why an "unknown" is no digit, where the recognizer knows (see DigitResult), or "faded" (see
  // SegmentsFaded); on an "empty" slot, the faint ink it holds all the same (see EmptyPlaceInk).
  std::string reason;
  bool scored = false;  // the segments were sampled (the DigitResult flag of the same name)
  SegmentValues coverage{};
  SegmentValues scores{};
};

// Leaves a slot's digit untold, `word` saying why.
inline void PutInDoubt(SlotReading& reading, std::string word) {
  reading.digit.reset();
  reading.status = "unknown";
  reading.reason = std::move(word);
}

// One reading of one scoreboard field. has_value always equals ok.
struct ReaderResult {
  bool ok = false;
  bool numeric = false;
  int32_t number = 0;
  std::string text;  // set by the clock and shot-clock readers
  bool has_value = false;
  // "ok", "raw", "no_frame", "layout", "unrecognized", "missing_units", ...; where the reader can
  // say why no digit or value can be right: "all_ink" (solid ink, no digit), "inverted" (the board
  // read the wrong way round for the zone's processing: only where the zone read the other way
  // round gives a value), "light_over" (glare or light over the digits that looks like it),
  // "not_a_time" (seconds of 60 or more) or "separator_unclear" (a colon and a point the ink does
  // not tell apart), "faded" (a digit's segments faded or spread together), "faint_ink" or
  // "washed_out" (a place that holds ink below the threshold, nothing else read; or, "washed_out",
  // a digit that light over a light panel may have taken a segment of), "digits_beyond_zone" (a
  // number's zone whose first of three digits stands at its edge: the zone does not cover all of
  // the field's digits). A value read with a place left empty that holds such ink carries that
  // place's word in place of "ok" or "raw": the board may show more digits.
  std::string status;
  std::vector<SlotReading> slots;
  std::optional<std::string> separator;
  std::optional<std::string> mode;  // "minutes" or "tenths"
  std::optional<double> separator_x;
  cv::Mat image;  // the prepared picture, kept for display
  // How high the zone's digits stand in its picture, in rows: the highest cell the ink showed a
  // digit in, else the highest digit slot; 0 where the picture held none. The analysis weighs a
  // small board's readings more warily: its misreadings last.
  int32_t digit_rows = 0;
};

// Recognises every digit slot of the layout in order; separator slots give nothing.
std::vector<SlotReading> RecognizeSlots(const cv::Mat& prepared, const DigitLayout& layout);
// The digit slots of a layout placed on the ink, each digit read in its cell where the ink showed
// one, against the picture's grey levels where they are known.
std::vector<SlotReading> RecognizeSlots(const InkLayout& layout);
SlotReading ToSlotReading(const DigitResult& result);

// The texts of readings [first, end): a digit's decimal text, "" for an empty slot; any other
// reading makes the whole result absent. The walk stops at the end of the list.
std::optional<std::vector<std::string>> DigitTexts(const std::vector<SlotReading>& readings, size_t first,
                                                   size_t end);
std::string ConcatTexts(const std::vector<std::string>& texts);
std::string TrimLeadingSpace(const std::string& text);
ReaderResult NoFrameReading();

// The layout a reader reads a zone picture in: the prepared picture (upright where its characters
// lean) and the slots placed on it, as the readers place them. No slots for an empty picture.
InkLayout ReadingLayout(const cv::Mat& zone_image, const std::string& role,
                        const std::optional<ZoneProcessing>& processing, ClockFormat format);

// Clock-layout detection on a zone's colour crop as the readers see it: inverted when the zone's
// invert option is set.
ClockLayoutDetection DetectZoneClockLayout(const cv::Mat& zone_image, const std::optional<ZoneProcessing>& processing);

// The readers never throw for a bad picture; every outcome is a status word. OpenCV errors
// raised inside preparation pass to the caller.
// The clock reader looks for the separator itself unless `separator_given` stands for what it would
// find (a remembered one: see ReadClockRemembering); `placed`, when given, receives the layout the
// digits were read in.
ReaderResult ReadClock(const cv::Mat& zone_image, const std::string& role,
                       const std::optional<ZoneProcessing>& processing, ClockFormat format,
                       const ClockLayoutDetection* separator_given = nullptr, InkLayout* placed = nullptr);
ReaderResult ReadPeriod(const cv::Mat& zone_image, const std::optional<ZoneProcessing>& processing);
// A number of two places, or three where the role's numbers may show a hundreds place (see
// NumberPlaces); such a number read where its places are unclear gives none (see FixedPlacesInDoubt).
ReaderResult ReadNumber(const cv::Mat& zone_image, const std::string& role,
                        const std::optional<ZoneProcessing>& processing);
ReaderResult ReadShotClock(const cv::Mat& zone_image, const std::optional<ZoneProcessing>& processing);
ReaderResult ReadCount(const cv::Mat& zone_image, const std::string& role,
                       const std::optional<ZoneProcessing>& processing);

}  // namespace tessvark
