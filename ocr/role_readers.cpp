#include "ocr/role_readers.h"

#include <algorithm>
#include <cctype>

#include "core/agent_roles.h"
#include "ocr/clock_layout.h"
#include "ocr/cover_touching.h"
#include "ocr/dimmed_places.h"
#include "ocr/digits_cut_by_zone.h"
#include "ocr/edge_ink.h"
#include "ocr/faint_ink.h"
#include "ocr/ink_not_digits.h"
#include "ocr/light_lifted_segments.h"
#include "ocr/light_over_panel.h"
#include "ocr/number_places.h"
#include "ocr/one_strokes.h"
#include "ocr/partly_dimmed_digits.h"
#include "ocr/picture_noise.h"
#include "ocr/segment_levels.h"
#include "ocr/segment_windows.h"
#include "ocr/small_digits.h"

namespace tessvark {
namespace {

// A whole digit is about this share of its height wide.
constexpr double kNominalDigitWidth = 0.56;

InkLayout PlaceSlots(const PreparedZone& prepared, const std::string& role, const ClockLayoutDetection& detection,
                     ClockFormat format) {
  std::optional<double> hint;
  std::optional<std::string> separator;
  if (detection.detected) {
    hint = detection.separator_x;
    separator = detection.separator;
  }
  return PlaceDigitSlots(prepared, role, hint, separator, format);
}

// See ReaderResult::digit_rows.
int32_t DigitRows(const InkLayout& layout) {
  int32_t cells = 0;
  for (const std::optional<DigitCell>& cell : layout.cells) {
    if (cell) cells = std::max(cells, cell->bottom - cell->top + 1);
  }
  if (cells > 0) return cells;
  int32_t slots = 0;
  for (const DigitSlot& slot : layout.slots) {
    if (slot.kind == "digit") slots = std::max(slots, slot.bottom - slot.top + 1);
  }
  return slots;
}

bool IsDigitReading(const SlotReading& reading) {
  return reading.status == "digit" && reading.digit.has_value();
}

// Prepares the picture, places the slots on its ink and recognises them. False when there is
// nothing to read; the result then already is the no-frame reading.
bool PrepareAndRecognize(const cv::Mat& zone_image, const std::string& role,
                         const std::optional<ZoneProcessing>& processing, const ClockLayoutDetection& detection,
                         ClockFormat format, ReaderResult& result, InkLayout* layout = nullptr) {
  if (zone_image.empty()) {
    result = NoFrameReading();
    return false;
  }
  const ZoneProcessing options = ProcessingForReader(processing);
  PreparedZone prepared = PrepareQuietly(zone_image, options);
  const EdgeInk edge = LeaveOutEdgeInk(prepared);
  result.image = prepared.binary;
  if (result.image.empty()) {
    result = NoFrameReading();
    return false;
  }
  InkLayout placed = PlaceSlots(prepared, role, detection, format);
  result.slots = RecognizeSlots(placed);
  result.digit_rows = DigitRows(placed);
  // Only dark digits fade under light: lit ones get brighter.
  if (options.invert) JudgeLightOverPanel(placed, result.slots);
  // Ink that is no digits in the zone or in any of its slots (solid, or the board read the wrong
  // way round) is no digits in the others either: whatever they sampled is not taken. A slot that
  // shows dark digits in its ink tells more than a blank one read the wrong way round (all ink).
  std::string no_digits = ZoneInkIsNoDigits(prepared.binary);
  for (const SlotReading& slot : result.slots) {
    if (slot.reason == "inverted" || (no_digits.empty() && slot.reason == "all_ink")) no_digits = slot.reason;
  }
  if (!no_digits.empty()) {
    for (SlotReading& slot : result.slots) {
      slot.digit.reset();
      slot.status = "unknown";
      slot.reason = no_digits;
    }
  }
  JudgeCoveredPlaces(edge, placed, result.slots);
  // The colours are weighed only where a digit was read that a cover may touch.
  const bool any_digit = std::any_of(result.slots.begin(), result.slots.end(), IsDigitReading);
  JudgeCoversTouchingDigits(placed, result.slots,
                            any_digit ? MeasureColourOffTheBoard(zone_image, prepared, options, placed)
                                      : ColourOffTheBoard{});
  JudgeLightLiftedSegments(placed, result.slots);
  // Whatever the places read, a digit the zone's edge cuts off leaves them short of the field.
  if (no_digits.empty() && DigitCutByZone(prepared.binary, edge.left_out, placed.slant)) {
    for (SlotReading& slot : result.slots) PutInDoubt(slot, "digits_beyond_zone");
  }
  if (layout != nullptr) *layout = std::move(placed);
  return true;
}

// Where a slot's digit is judged, in slot coordinates: the cell the layout found it in, or else
// its box; one much lower than the slot over the slot's rows where `over_slot_rows`, and one
// narrower than a whole digit (a 1's own, or what softening left of a digit) widened leftwards to
// one, as far as the slot goes.
cv::Rect JudgedBox(const InkLayout& layout, size_t index, const cv::Rect& place, const DigitResult& r,
                   bool over_slot_rows) {
  cv::Rect box(r.box_left, r.box_top, r.box_width, r.box_height);
  if (index < layout.cells.size() && layout.cells[index]) box = CellRect(*layout.cells[index]) - place.tl();
  if (over_slot_rows && box.height < kWholeDigitRows * place.height) {
    // Rows much lower than the slot's are a piece of a digit (what softening left above the
    // threshold): the digit may stand anywhere in the slot's rows.
    box.y = 0;
    box.height = place.height;
  }
  const int32_t whole = static_cast<int32_t>(kNominalDigitWidth * box.height);
  if (box.width < whole) {
    const int32_t right = box.x + box.width;
    box.x = std::max(0, right - whole);
    box.width = right - box.x;
  }
  return box & cv::Rect(0, 0, place.width, place.height);
}

// What softening, glare and low contrast did to the digits, told from the zone's grey levels: a
// digit whose segments do not stand apart is no digit ("faded"), and a place read as empty that
// holds ink as high as much of a digit says so in its reason, while it stays empty: the reading
// without it may be shorter than what the board shows. Where no place holds a digit, there is
// no shorter reading to give, and such a place is no blank.
void JudgeFaintInk(const InkLayout& layout, const std::optional<InkLevels>& zone_levels,
                   const std::vector<cv::Rect>& places, const std::vector<DigitResult>& results,
                   std::vector<SlotReading>& readings) {
  if (layout.levels.size() != layout.picture.size()) return;
  if (!zone_levels) {
    // A zone with ink and board whose levels hardly differ: its digits barely stand out of the
    // board, as far as they passed the threshold at all.
    const int64_t ink = cv::countNonZero(layout.picture);
    if (ink == 0 || ink == static_cast<int64_t>(layout.picture.total())) return;
    for (SlotReading& reading : readings) {
      if (reading.status != "digit") continue;
      PutInDoubt(reading, "faded");
    }
    return;
  }
  const InkLevels& zone = *zone_levels;
  const FaintZone faint{zone, layout.ink_from, &layout.levels, std::nullopt};
  std::vector<cv::Rect> boxes(readings.size());
  for (size_t i = 0; i < readings.size(); ++i) {
    SlotReading& reading = readings[i];
    if (reading.status != "digit" || !reading.digit) continue;
    boxes[i] = JudgedBox(layout, i, places[i], results[i], true);
    // The segments' bars are looked for in the digit's own rows (a zone drawn with wide margins
    // leaves its slots far higher than their digits).
    const cv::Rect bar_box = JudgedBox(layout, i, places[i], results[i], false);
    std::string faded = SegmentsFaded(layout.picture(places[i]), layout.levels(places[i]), boxes[i], bar_box,
                                      *reading.digit, faint);
    if (faded.empty()) continue;
    PutInDoubt(reading, std::move(faded));
  }
  const bool any_empty =
      std::any_of(readings.begin(), readings.end(), [](const SlotReading& r) { return r.status == "empty"; });
  if (!any_empty) return;
  // What the zone's digits leave unlit (their ghosts) is what an empty place may show as well.
  double unlit = zone.board;
  bool any_digit = false;
  for (size_t i = 0; i < readings.size(); ++i) {
    if (readings[i].status != "digit") continue;
    any_digit = true;
    unlit = std::max(unlit, UnlitLevel(layout.levels(places[i]), boxes[i], *readings[i].digit));
  }
  for (size_t i = 0; i < readings.size(); ++i) {
    SlotReading& reading = readings[i];
    if (reading.status == "empty") {
      reading.reason = EmptyPlaceInk(layout.levels(places[i]), layout.ink_from, zone, unlit);
    }
  }
  if (any_digit) return;
  for (SlotReading& reading : readings) {
    if (reading.status == "empty" && !reading.reason.empty()) reading.status = "unknown";
  }
}

void SetNumber(ReaderResult& result, int32_t number) {
  result.ok = true;
  result.numeric = true;
  result.has_value = true;
  result.number = number;
  result.status = "ok";
}

// The common start of the number readers. False when the result is already final: no picture,
// not the places of a number (two; three where the role's numbers may show a hundreds place and
// the ink showed three, see NumberPlaces), or no units digit. `layout` receives the layout read.
bool ReadPlaces(const cv::Mat& zone_image, const std::string& role, const std::optional<ZoneProcessing>& processing,
                ReaderResult& result, InkLayout& layout) {
  if (!PrepareAndRecognize(zone_image, role, processing, {}, ClockFormat::Auto, result, &layout)) return false;
  if (result.slots.size() != 2 && result.slots.size() != 3) {
    result.status = "layout";
    return false;
  }
  if (!IsDigitReading(result.slots.back())) {
    result.status = "missing_units";
    return false;
  }
  return true;
}

// The number of the slots read by ReadPlaces: blank places before its first digit read as a
// shorter number (a blank tens place below 10, a blank hundreds place below 100). False, with the
// status "unrecognized", where a place before the units holds no digit, or a blank follows a digit.
bool SetPlaces(ReaderResult& result) {
  int32_t number = 0;
  bool leading = true;
  for (size_t i = 0; i + 1 < result.slots.size(); ++i) {
    const SlotReading& place = result.slots[i];
    if (leading && place.status == "empty") continue;
    if (!IsDigitReading(place)) {
      result.status = "unrecognized";
      return false;
    }
    number = number * 10 + *place.digit;
    leading = false;
  }
  SetNumber(result, number * 10 + *result.slots.back().digit);
  return true;
}

SlotReading SeparatorEntry(const std::string& text, const std::string& status) {
  SlotReading entry;
  entry.kind = "separator";
  entry.separator_text = text;
  entry.status = status;
  return entry;
}

// The seconds of a clock text: the two digits after its colon, or the digits before its point.
int32_t SecondsOf(const std::string& text) {
  const size_t colon = text.find(':');
  const std::string seconds = colon != std::string::npos ? text.substr(colon + 1) : text.substr(0, text.find('.'));
  int32_t value = 0;
  for (char c : seconds) {
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  }
  return value;
}

void AppendReadings(std::vector<SlotReading>& out, const std::vector<SlotReading>& readings, size_t first,
                    size_t end) {
  for (size_t i = first; i < end && i < readings.size(); ++i) out.push_back(readings[i]);
}

// Says what the slots know better than the reader's word. A reading without a value says why where
// a slot knows that it holds no digit at all, and failing that where a place left empty holds faint
// ink. A value read with such a place may be shorter than what the board shows (a faded 1 before a
// 7): it keeps that place's word in place of the reader's, for the analysis to weigh against what
// the zone showed before. A cover or light over places of a zone without a value is said before
// what it did to the digits beside it (they may not stand out of a board it brightened).
void ExplainReading(ReaderResult& result) {
  if (result.status == "no_frame" || result.status == "layout") return;
  if (!result.ok) {
    for (const SlotReading& slot : result.slots) {
      if (slot.reason == "all_ink" || slot.reason == "light_over") {
        result.status = slot.reason;
        return;
      }
    }
  }
  for (const bool empty : {false, true}) {
    if (result.ok && !empty) continue;
    for (const SlotReading& slot : result.slots) {
      if (!slot.reason.empty() && (slot.status == "empty") == empty) {
        result.status = slot.reason;
        return;
      }
    }
  }
}

}  // namespace

SlotReading ToSlotReading(const DigitResult& result) {
  SlotReading reading;
  reading.kind = "digit";
  reading.digit = result.digit;
  reading.status = result.status;
  reading.reason = result.reason;
  reading.scored = result.scored;
  reading.coverage = result.coverage;
  reading.scores = result.scores;
  return reading;
}

std::vector<SlotReading> RecognizeSlots(const cv::Mat& prepared, const DigitLayout& layout) {
  InkLayout fixed;
  fixed.picture = prepared;
  fixed.slots = layout;
  return RecognizeSlots(fixed);
}

std::vector<SlotReading> RecognizeSlots(const InkLayout& layout) {
  std::vector<SlotReading> readings;
  std::vector<DigitResult> results;
  std::vector<cv::Rect> places;
  const std::optional<InkLevels> zone_levels = MeasureInkLevels(layout.picture, layout.levels);
  for (const DigitSlot& slot : layout.slots) {
    if (slot.kind != "digit") continue;
    const size_t index = readings.size();
    const std::optional<DigitCell> cell = index < layout.cells.size() ? layout.cells[index] : std::nullopt;
    results.push_back(RecognizeDigit(layout.picture, slot, cell, layout.levels, layout.ink_from, zone_levels));
    readings.push_back(ToSlotReading(results.back()));
    places.push_back(SlotPlace(layout.picture, slot));
  }
  JudgeFaintInk(layout, zone_levels, places, results, readings);
  JudgeDimmedPlaces(layout, zone_levels, places, readings);
  JudgePartlyDimmedDigits(layout, zone_levels, places, readings);
  JudgeSmallDigits(layout, zone_levels, places, results, readings);
  JudgeOneStrokes(layout, zone_levels, places, results, readings);
  return readings;
}

std::optional<std::vector<std::string>> DigitTexts(const std::vector<SlotReading>& readings, size_t first,
                                                   size_t end) {
  std::vector<std::string> texts;
  for (size_t i = first; i < end && i < readings.size(); ++i) {
    const SlotReading& reading = readings[i];
    if (IsDigitReading(reading)) {
      texts.push_back(std::to_string(*reading.digit));
    } else if (reading.status == "empty") {
      texts.emplace_back();
    } else {
      return std::nullopt;
    }
  }
  return texts;
}

std::string ConcatTexts(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += text;
  return joined;
}

std::string TrimLeadingSpace(const std::string& text) {
  size_t first = 0;
  while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  return text.substr(first);
}

ReaderResult NoFrameReading() {
  ReaderResult result;
  result.status = "no_frame";
  return result;
}

namespace {

ReaderResult ReadPeriodOnce(const cv::Mat& zone_image, const std::optional<ZoneProcessing>& processing) {
  ReaderResult result;
  if (!PrepareAndRecognize(zone_image, "period", processing, {}, ClockFormat::Auto, result)) {
    return result;
  }
  if (result.slots.empty()) {
    result.status = "layout";
  } else if (IsDigitReading(result.slots[0])) {
    SetNumber(result, *result.slots[0].digit);
  } else {
    result.status = result.slots[0].status;
  }
  ExplainReading(result);
  return result;
}

ReaderResult ReadNumberOnce(const cv::Mat& zone_image, const std::string& role,
                            const std::optional<ZoneProcessing>& processing) {
  ReaderResult result;
  InkLayout layout;
  const std::string layout_role = role.empty() ? "home_score" : role;
  if (ReadPlaces(zone_image, layout_role, processing, result, layout)) SetPlaces(result);
  ExplainReading(result);
  // Whatever the places read, it is not the field's value where the zone was read in fixed halves
  // that may lose or gain a place, or where a zone over two of a field's three places shows its
  // third digit at its edge (the ink reads three). A digit withheld there is in doubt for the same
  // reason.
  std::string doubt;
  const bool placed_doubt = result.ok || result.status == "withheld";
  if (placed_doubt && FixedPlacesInDoubt(layout_role, layout)) doubt = "places_unclear";
  if (result.slots.size() == 3 && !layout.cells.empty() && layout.cells[0] &&
      FirstDigitAtZoneEdge(result.image, *layout.cells[0])) {
    doubt = "digits_beyond_zone";
  }
  if (!doubt.empty()) {
    result.ok = result.numeric = result.has_value = false;
    result.number = 0;
    result.status = doubt;
  }
  return result;
}

ReaderResult ReadShotClockOnce(const cv::Mat& zone_image, const std::optional<ZoneProcessing>& processing) {
  ReaderResult result;
  // Most shot clocks leave the tens place blank below ten: " 9" is 9, given in the shot clock's
  // two-digit text (09) as a board showing 09 gives it. A 1 faded out of that place is weighed
  // by the analysis as a score's is (see WeighShorterReading).
  InkLayout layout;
  if (ReadPlaces(zone_image, "shot_clock", processing, result, layout) && SetPlaces(result)) {
    result.text = std::to_string(result.number / 10) + std::to_string(result.number % 10);
  }
  ExplainReading(result);
  return result;
}

ReaderResult ReadCountOnce(const cv::Mat& zone_image, const std::string& role,
                           const std::optional<ZoneProcessing>& processing) {
  ReaderResult result;
  const AgentRole* row = FindAgentRole(role);
  if (row == nullptr || row->reader != RoleReader::kCount) {
    result.status = "layout";
    return result;
  }
  InkLayout layout;
  if (!PrepareAndRecognize(zone_image, role, processing, {}, ClockFormat::Auto, result, &layout)) {
    return result;
  }
  if (layout.slots.size() != 1 || layout.slots[0].kind != "digit" || result.slots.empty()) {
    result.status = "layout";
    return result;
  }
  const SlotReading& reading = result.slots[0];
  if (IsDigitReading(reading) && *reading.digit >= 0 && *reading.digit <= 9) {
    SetNumber(result, *reading.digit);
  } else {
    result.status = reading.status;
  }
  ExplainReading(result);
  return result;
}

// "inverted" says that the board looks the other way round for the zone's processing, and an
// operator who reads it sets Invert the other way: it stands only where the zone read so (`read`
// with the other processing) gives a value, and no light lies over the board beside a part of it
// left unlit. Light from one side lifts the board above its digits there (red digits are darker in
// grey than a lit board), so that the zone looks, and may even read, the other way round: Invert
// would fit it no better. Elsewhere
// something over the board makes it look so, and the reading and its slots say what (see
// InkOverTheDigits; the zone's digits are no higher than the zone).
template <typename Read>
ReaderResult AdviseInvertOnlyWhereItReads(ReaderResult result, const cv::Mat& zone_image,
                                          const std::optional<ZoneProcessing>& processing, const Read& read) {
  if (result.status != "inverted") return result;
  const cv::Mat levels = PrepareQuietly(zone_image, ProcessingForReader(processing)).levels;
  const std::string over = InkOverTheDigits(levels, cv::Rect(0, 0, levels.cols, levels.rows), levels.rows);
  if (over != "light_over" || !ShowsUnlitBoard(levels)) {
    ZoneProcessing other = ProcessingForReader(processing);
    other.invert = !other.invert;
    if (read(std::optional<ZoneProcessing>(other)).has_value) return result;
  }
  result.status = over;
  for (SlotReading& slot : result.slots) {
    if (slot.reason == "inverted") slot.reason = over;
  }
  return result;
}

}  // namespace

ReaderResult ReadPeriod(const cv::Mat& zone_image, const std::optional<ZoneProcessing>& processing) {
  const auto read = [&](const std::optional<ZoneProcessing>& p) { return ReadPeriodOnce(zone_image, p); };
  return AdviseInvertOnlyWhereItReads(read(processing), zone_image, processing, read);
}

ReaderResult ReadNumber(const cv::Mat& zone_image, const std::string& role,
                        const std::optional<ZoneProcessing>& processing) {
  const auto read = [&](const std::optional<ZoneProcessing>& p) { return ReadNumberOnce(zone_image, role, p); };
  return AdviseInvertOnlyWhereItReads(read(processing), zone_image, processing, read);
}

ReaderResult ReadShotClock(const cv::Mat& zone_image, const std::optional<ZoneProcessing>& processing) {
  const auto read = [&](const std::optional<ZoneProcessing>& p) { return ReadShotClockOnce(zone_image, p); };
  return AdviseInvertOnlyWhereItReads(read(processing), zone_image, processing, read);
}

ReaderResult ReadCount(const cv::Mat& zone_image, const std::string& role,
                       const std::optional<ZoneProcessing>& processing) {
  const auto read = [&](const std::optional<ZoneProcessing>& p) { return ReadCountOnce(zone_image, role, p); };
  return AdviseInvertOnlyWhereItReads(read(processing), zone_image, processing, read);
}

InkLayout ReadingLayout(const cv::Mat& zone_image, const std::string& role,
                        const std::optional<ZoneProcessing>& processing, ClockFormat format) {
  ClockLayoutDetection detection;
  const bool clock = IsClockLikeRole(role);
  if (clock && format != ClockFormat::MinutesSeconds) detection = DetectZoneClockLayout(zone_image, processing);
  PreparedZone prepared = PrepareQuietly(zone_image, ProcessingForReader(processing));
  LeaveOutEdgeInk(prepared);
  if (prepared.binary.empty()) return InkLayout{};
  return PlaceSlots(prepared, role, detection, clock ? format : ClockFormat::Auto);
}

ClockLayoutDetection DetectZoneClockLayout(const cv::Mat& zone_image, const std::optional<ZoneProcessing>& processing) {
  // The separator is looked for on the colour crop: the prepared picture has lost the brightness
  // that tells a lit mark from the board. Dark digits on a light board are lit marks only once
  // inverted, as the readers see them; otherwise the board around a dark point passes for a colon.
  if (!processing || !processing->invert || zone_image.empty()) return DetectClockLayout(zone_image);
  cv::Mat inverted;
  cv::bitwise_not(zone_image, inverted);
  return DetectClockLayout(inverted);
}

namespace {

ReaderResult ReadClockOnce(const cv::Mat& zone_image, const std::string& role,
                           const std::optional<ZoneProcessing>& processing, ClockFormat format,
                           const ClockLayoutDetection* separator_given, InkLayout* placed) {
  if (zone_image.empty()) return NoFrameReading();
  const std::string layout_role = role.empty() ? "clock" : role;
  const bool minutes_seconds = format == ClockFormat::MinutesSeconds;
  const bool fixed_format = minutes_seconds || format == ClockFormat::TwoDigitMinutesSeconds;

  ClockLayoutDetection detection;
  if (!minutes_seconds) {
    detection = separator_given != nullptr ? *separator_given : DetectZoneClockLayout(zone_image, processing);
  }

  ReaderResult result;
  InkLayout layout;
  if (!PrepareAndRecognize(zone_image, layout_role, processing, detection, format, result, &layout)) return result;
  if (placed != nullptr) *placed = layout;
  // The separator the ink shows both marks of (or the one mark of a point) stands over what
  // detection found in its narrow strip: a colon's lower mark alone passes there for a point.
  std::string separator = ":";
  const bool separator_known = detection.detected || layout.separator.has_value();
  if (detection.detected) result.separator_x = detection.separator_x;
  if (fixed_format) {
    result.separator = ":";
    result.mode = "minutes";
  } else if (layout.separator) {
    separator = *layout.separator;
    result.separator = separator;
    result.mode = separator == ":" ? "minutes" : "tenths";
    if (!detection.detected) result.separator_x = layout.separator_x;
  } else if (detection.detected) {
    separator = detection.separator;
    result.separator = detection.separator;
    result.mode = detection.mode;
  }

  const std::vector<SlotReading> readings = std::move(result.slots);
  const size_t n = readings.size();
  result.slots.clear();
  bool separator_unclear = layout.separator_in_doubt;
  // Seconds always show two digits: one of them blank is a digit lost (light washing it out), not
  // a time of one seconds digit.
  bool seconds_short = false;

  if (minutes_seconds) {
    const auto minutes = DigitTexts(readings, 0, n > 0 ? 1 : 0);
    const auto seconds = DigitTexts(readings, 1, std::min<size_t>(n, 3));
    if (minutes && seconds) {
      const std::string m = ConcatTexts(*minutes);
      const std::string s = ConcatTexts(*seconds);
      if (!m.empty() && s.size() == 2) {
        result.text = m + ":" + s;
        result.ok = true;
      }
      seconds_short = !m.empty() && s.size() == 1;
    }
    AppendReadings(result.slots, readings, 0, 1);
    result.slots.push_back(SeparatorEntry(":", "separator"));
    AppendReadings(result.slots, readings, 1, 3);
  } else {
    const auto left = DigitTexts(readings, 0, std::min<size_t>(n, 2));
    if (separator == ".") {
      const auto right = DigitTexts(readings, 2, std::min<size_t>(n, 3));
      if (left && right) {
        const std::string l = TrimLeadingSpace(ConcatTexts(*left));
        const std::string r = right->empty() ? std::string() : right->front();
        if (!l.empty() && !r.empty()) {
          result.text = l + "." + r;
          result.ok = true;
        }
      }
    } else {
      const auto right = DigitTexts(readings, 2, std::min<size_t>(n, 4));
      if (left && right) {
        const std::string l = TrimLeadingSpace(ConcatTexts(*left));
        const std::string r = ConcatTexts(*right);
        if (r.size() == 1 && !fixed_format && (!separator_known || (detection.detected && detection.separator == "."))) {
          // A colon before a single digit where detection saw a point, or where nothing showed
          // the separator: a tenths point (a slanted one the ink showed as a colon as well, one
          // touching its digits) may be either.
          separator_unclear = true;
        } else if (!l.empty() && r.size() == 2) {
          result.text = l + ":" + r;
          result.ok = true;
        } else {
          seconds_short = !l.empty() && r.size() == 1;
        }
      }
    }
    AppendReadings(result.slots, readings, 0, 2);
    result.slots.push_back(SeparatorEntry(separator, separator_known ? "separator" : "unknown"));
    AppendReadings(result.slots, readings, 2, 4);
  }
  // Seconds run from 00 to 59: 60 or more is a misreading (solid ink, ghosts read as lit).
  const bool not_a_time = result.ok && SecondsOf(result.text) >= 60;
  if (separator_unclear || not_a_time) {
    result.ok = false;
    result.text.clear();
  }
  result.has_value = result.ok;
  result.status = result.ok                ? "raw"
                  : separator_unclear      ? "separator_unclear"
                  : not_a_time             ? "not_a_time"
                  : seconds_short          ? "missing_units"
                                           : "unrecognized";
  ExplainReading(result);
  return result;
}

}  // namespace

ReaderResult ReadClock(const cv::Mat& zone_image, const std::string& role,
                       const std::optional<ZoneProcessing>& processing, ClockFormat format,
                       const ClockLayoutDetection* separator_given, InkLayout* placed) {
  const auto read = [&](const std::optional<ZoneProcessing>& p) {
    return ReadClockOnce(zone_image, role, p, format, nullptr, nullptr);
  };
  return AdviseInvertOnlyWhereItReads(ReadClockOnce(zone_image, role, processing, format, separator_given, placed),
                                      zone_image, processing, read);
}

}  // namespace tessvark
