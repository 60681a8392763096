// A score that passes 100 on a board with a hundreds place (blank below 100): a zone over the three
// places reads them, a blank hundreds place as a blank tens place reads, on an LED board whose unlit
// segments glow, a light panel and a board of round LEDs. A zone over two of the three places says
// so rather than read a part of the score, a hundreds place fading out leaves the value in doubt,
// ink beside a two-place score (a neighbour's digits, a label) is never read as its hundreds, and
// places the ink does not lay out are not guessed.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "ocr/role_readers.h"
#include "ocr/shorter_readings.h"
#include "rendered_zone.h"
#include "stored_zone.h"
#include "tests/support/score_board_looks.h"

namespace tessvark {
namespace {

using testing::ScoreLook;

struct LookInfo {
  ScoreLook look;
  const char* name;
};
constexpr LookInfo kLooks[] = {{ScoreLook::kLed, "LED board"}, {ScoreLook::kLightPanel, "light panel"},
                               {ScoreLook::kRoundLeds, "round LEDs"}};

BoardField FieldIn(ScoreLook look, const std::string& text, int height) {
  BoardField field = SevenSegmentField(text.c_str(), height);
  testing::DressInLook(field, look);
  return field;
}

std::optional<ZoneProcessing> ProcessingOf(ScoreLook look) {
  if (testing::InvertedLook(look)) return Inverted();
  return std::nullopt;
}

// A zone over the field's places with `left` digit heights of board before its first place (less
// than none: the zone starts inside the field).
cv::Mat ZoneOver(const BoardField& field, ScoreLook look, double left) {
  BoardField drawn = field;
  drawn.side_margins = FieldMargins{left, 0.2, 0.2, 0.2};
  return RenderedFieldZone(drawn, testing::BoardColourOf(look));
}

// Where the second place of a three-place field begins, in digit heights from its first.
double SecondPlace(const BoardField& field) { return field.digit_width + field.cell_gap; }

TEST(OcrThreePlaceNumbers, AScoreReadsThreePlacesWhereItsZoneCoversThem) {
  const struct {
    const char* shown;
    int number;
  } cases[] = {{"  0", 0},   {"  7", 7},   {" 42", 42},  {" 98", 98},  {" 99", 99},  {"100", 100},
               {"101", 101}, {"102", 102}, {"105", 105}, {"111", 111}, {"119", 119}, {"187", 187}};
  for (const LookInfo& look : kLooks) {
    for (const auto& c : cases) {
      for (const char* role : {"home_score", "guest_score"}) {
        const BoardField field = FieldIn(look.look, c.shown, 48);
        const ReaderResult r = ReadNumber(ZoneOver(field, look.look, 0.2), role, ProcessingOf(look.look));
        EXPECT_EQ(r.status, "ok") << look.name << " '" << c.shown << "' " << role;
        EXPECT_TRUE(r.has_value) << look.name << " '" << c.shown << "' " << role;
        EXPECT_EQ(r.number, c.number) << look.name << " '" << c.shown << "' " << role;
      }
    }
  }
}

// Leaning digits, large and small ones, and a zone with no board before its hundreds place's cell.
TEST(OcrThreePlaceNumbers, LeaningSmallAndLargeDigitsReadTheirThreePlaces) {
  const struct {
    const char* shown;
    double slant;
    int height;
    double left;
  } cases[] = {{"103", 0.18, 48, 0.2}, {" 99", 0.18, 48, 0.2}, {"116", 0.0, 28, 0.2},
               {" 64", 0.0, 28, 0.2},  {"190", 0.1, 120, 0.2}, {" 90", 0.0, 48, 0.0}};
  for (const LookInfo& look : kLooks) {
    for (const auto& c : cases) {
      BoardField field = FieldIn(look.look, c.shown, c.height);
      field.slant = c.slant;
      const ReaderResult r = ReadNumber(ZoneOver(field, look.look, c.left), "home_score", ProcessingOf(look.look));
      EXPECT_EQ(r.status, "ok") << look.name << " '" << c.shown << "' " << c.height << " px";
      EXPECT_EQ(r.number, std::stoi(c.shown)) << look.name << " '" << c.shown << "' " << c.height << " px";
    }
  }
}

// Only the scores read a hundreds place: the other numbers keep their two places.
TEST(OcrThreePlaceNumbers, OtherNumbersKeepTheirTwoPlaces) {
  const BoardField field = FieldIn(ScoreLook::kLed, "100", 48);
  const cv::Mat zone = ZoneOver(field, ScoreLook::kLed, 0.2);
  auto digit_slots = [&](const char* role) {
    size_t count = 0;
    for (const DigitSlot& slot : ReadingLayout(zone, role, std::nullopt, ClockFormat::Auto).slots) {
      count += slot.kind == "digit" ? 1 : 0;
    }
    return count;
  };
  EXPECT_EQ(digit_slots("home_score"), 3u);
  EXPECT_EQ(digit_slots("guest_score"), 3u);
  for (const char* role : {"home_shots", "guest_shots", "home_penalty_player_1", "to_go", "ball_on", "shot_clock"}) {
    EXPECT_EQ(digit_slots(role), 2u) << role;
    EXPECT_FALSE(ReadNumber(zone, role, std::nullopt).has_value) << role;
  }
  EXPECT_FALSE(ReadShotClock(zone, std::nullopt).has_value);
}

// A zone drawn over the tens and units of a three-place field shows the hundreds digit at its
// edge, cut or whole: the tile says that the zone does not cover all of the field's digits, and no
// part of the score (00 of 100) is read. With board before that digit the zone covers it.
TEST(OcrThreePlaceNumbers, AZoneOverTwoOfThreePlacesSaysSo) {
  const struct {
    const char* shown;
    double before_tens;  // digit heights of the field the zone shows before its tens place
  } cut[] = {{"100", 0.24}, {"105", 0.28}, {"119", 0.31}, {"187", 0.3}};
  for (const LookInfo& look : kLooks) {
    for (const auto& c : cut) {
      const BoardField field = FieldIn(look.look, c.shown, 48);
      const cv::Mat zone = ZoneOver(field, look.look, c.before_tens - SecondPlace(field));
      const ReaderResult r = ReadNumber(zone, "home_score", ProcessingOf(look.look));
      EXPECT_EQ(r.status, "digits_beyond_zone") << look.name << " '" << c.shown << "' " << c.before_tens;
      EXPECT_FALSE(r.has_value) << look.name << " '" << c.shown << "' " << c.before_tens;
    }
    const BoardField field = FieldIn(look.look, "105", 48);
    const ReaderResult whole = ReadNumber(ZoneOver(field, look.look, 0.45 - SecondPlace(field)), "home_score",
                                          ProcessingOf(look.look));
    EXPECT_EQ(whole.status, "ok") << look.name;
    EXPECT_EQ(whole.number, 105) << look.name;
  }
}

// A hundreds 1 faded below the threshold (soft focus, low contrast) leaves its place blank but for
// its faint ink: 105 reads 5 with the word that the place may hold a digit, and after 105 the
// analysis does not take it; on the LED board, where the faded 1 still stands at half the light of
// the digits beside it (a band dimmed it), the place is in doubt and the zone reads no value.
TEST(OcrThreePlaceNumbers, AFaintHundredsDigitLeavesTheValueInDoubt) {
  for (const LookInfo& look : {kLooks[0], kLooks[1]}) {
    BoardField faint = FieldIn(look.look, "1  ", 48);
    faint.ghosts = false;
    faint.lit_colour = look.look == ScoreLook::kLightPanel ? cv::Scalar::all(175) : cv::Scalar::all(105);
    BoardField rest = FieldIn(look.look, " 05", 48);
    rest.side_margins = FieldMargins{0.2, 0.2, 0.2, 0.2};
    BoardDescription board = SingleFieldBoard(rest, testing::BoardColourOf(look.look));
    faint.x = board.fields[0].x;
    faint.y = board.fields[0].y;
    board.fields.push_back(faint);
    const RenderedBoard drawn = RenderScoreboard(board);
    const FieldTruth& t = drawn.fields[0];
    const cv::Mat zone = CropNormalizedRect(drawn.image, t.x, t.y, t.width, t.height);

    const ReaderResult r = ReadNumber(zone, "home_score", ProcessingOf(look.look));
    if (look.look != ScoreLook::kLightPanel) {
      EXPECT_FALSE(r.has_value) << look.name << " read " << r.number;
      EXPECT_EQ(r.status, "faded") << look.name;
      continue;
    }
    ASSERT_TRUE(r.has_value) << look.name;
    EXPECT_EQ(r.number, 5) << look.name;
    EXPECT_EQ(r.status, "faint_ink") << look.name;
    RoleReading last;
    last.value = StateValue::MakeInt(105);
    last.status = "ok";
    RoleReading reading;
    reading.value = StateValue::MakeInt(r.number);
    reading.status = r.status;
    WeighShorterReading(&last, reading, 0.0);
    EXPECT_EQ(reading.value.kind, StateKind::kNull) << look.name;
  }
}

// A label beside a two-place score, or a neighbouring field's digits that its zone reaches into,
// is never read as a hundreds digit: 17 never turns into 117 (nor 817).
TEST(OcrThreePlaceNumbers, InkBesideATwoPlaceScoreIsNoHundredsDigit) {
  const struct {
    const char* beside;  // a neighbouring field's digits, or a label in letters
    bool label;
    double gap;    // digit heights of board between it and the score
    double reach;  // digit heights of it that the score's zone shows
  } cases[] = {{"1", false, 0.6, 0.3},  {"8", false, 0.6, 0.2},   {"18", false, 0.8, 0.6}, {"1", false, 1.0, 0.45},
               {"HOME", true, 0.3, 0.6}, {"1ST", true, 0.3, 0.5}, {"I", true, 0.4, 0.3}};
  for (const LookInfo& look : kLooks) {
    for (const char* score : {"17", " 7"}) {
      for (const auto& c : cases) {
        BoardField field = FieldIn(look.look, score, 48);
        const double hd = field.digit_height;
        field.side_margins = FieldMargins{c.gap + c.reach, 0.2, 0.2, 0.2};
        BoardDescription board = SingleFieldBoard(field, testing::BoardColourOf(look.look));
        // Room for what stands beside the score.
        const double left = board.fields[0].x * board.width + 3.0 * hd;
        board.width += static_cast<int>(3.0 * hd);
        board.fields[0].x = left / board.width;
        if (!c.label) {
          BoardField neighbour = FieldIn(look.look, c.beside, 48);
          neighbour.name = "neighbour";
          neighbour.x = (left - c.gap * hd - FieldTextWidth(neighbour)) / board.width;
          neighbour.y = board.fields[0].y;
          board.fields.push_back(neighbour);
        }
        RenderedBoard drawn = RenderScoreboard(board);
        if (c.label) {
          const int thickness = 3;
          const double scale =
              cv::getFontScaleFromHeight(cv::FONT_HERSHEY_SIMPLEX, static_cast<int>(0.6 * hd), thickness);
          int base = 0;
          const cv::Size size = cv::getTextSize(c.beside, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &base);
          const cv::Point at(static_cast<int>(left - c.gap * hd - size.width),
                             static_cast<int>(board.fields[0].y * board.height + 0.8 * hd));
          cv::putText(drawn.image, c.beside, at, cv::FONT_HERSHEY_SIMPLEX, scale, field.lit_colour, thickness,
                      cv::LINE_AA);
        }
        const FieldTruth& t = drawn.fields[0];
        const cv::Mat zone = CropNormalizedRect(drawn.image, t.x, t.y, t.width, t.height);
        const ReaderResult r = ReadNumber(zone, "home_score", ProcessingOf(look.look));
        EXPECT_TRUE(!r.has_value || r.number < 100)
            << look.name << " '" << score << "' beside " << c.beside << ": " << r.number;
      }
    }
  }
}

// Zones of the polygon corpus's three-place scores, stored with the processing estimated for them,
// where the ink's places could not be laid out: a neighbour's ink cut at the zone's edge, or a 1
// standing close before the next digit. Read in two fixed halves, each gave a value with a place
// lost or gained (16 read 6, 20 read 1, 84 read 14, 116 read 16, 185 read 16); they give none, but
// where the digit after the close 1 lights its own left side: that 1 is no piece of it, and the
// places lay out (16, 116 and 185 read so).
TEST(OcrThreePlaceNumbers, PlacesTheInkDoesNotLayOutGiveNoValue) {
  const struct {
    const char* file;
    int threshold;  // of the processing estimated for the zone
    bool invert;
    const char* expected;  // the value, or the word of a reading without one
  } cases[] = {{"three_places_16.png", 114, false, "16"},
               {"three_places_20.png", 100, false, "places_unclear"},
               {"three_places_84.png", 118, false, "places_unclear"},
               {"three_places_116.png", 124, true, "116"},
               {"three_places_185.png", 84, false, "185"}};
  for (const auto& c : cases) {
    ZoneProcessing processing;
    processing.threshold = c.threshold;
    processing.invert = c.invert;
    const bool value = std::string(c.expected) != "places_unclear";
    ExpectStoredReading(std::string("drawn/") + c.file, "number", processing, value, c.expected);
  }
}

}  // namespace
}  // namespace tessvark
