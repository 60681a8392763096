#include "ocr/clock_memory.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ocr/zone_geometry.h"
#include "rendered_zone.h"

namespace tessvark {
namespace {

struct Board {
  const char* name;
  cv::Scalar background;
  cv::Scalar digits;
  std::optional<ZoneProcessing> processing;
};

const Board kBoards[] = {{"dark board", kDarkBoard, cv::Scalar(40, 190, 255), std::nullopt},
                         {"light board", kLightBoard, kDarkDigits, Inverted()}};

// The clock drawn on a board of its own, cut along the zone an operator drew on `zone_text`: the
// zone stays where it was drawn while the text and the colon change. `shift` moves the text right
// by that many pixels within it, `height` draws it at another size.
cv::Mat ClockZone(const Board& board, const std::string& zone_text, const std::string& text, bool colon_dark,
                  double slant = 0.0, int shift = 0, int height = 40) {
  BoardField drawn = SevenSegmentField(zone_text.c_str(), 40);
  drawn.slant = slant;
  drawn.lit_colour = board.digits;
  const BoardDescription described = SingleFieldBoard(drawn, board.background);
  const FieldTruth truth = RenderScoreboard(described).fields.front();
  BoardDescription shown = described;
  BoardField& field = shown.fields.front();
  field.text = text;
  field.separator_dark = colon_dark;
  field.digit_height = height;
  field.x += static_cast<double>(shift) / shown.width;
  const cv::Mat picture = RenderScoreboard(shown).image;
  return CropNormalizedRect(picture, truth.x, truth.y, truth.width, truth.height);
}

// A clock whose colon blinks, read in its dark half with the layout of its last reading with the
// colon lit: the time is read at once, whatever the clock shows in that second (a 1 after the
// colon, a minute digit standing alone, a tens digit coming or going, a tenths clock).
TEST(ClockMemoryTest, AClockIsReadWithItsColonDarkWhereItsDigitsStood) {
  const struct {
    const char* lit;   // the last reading with the separator lit
    const char* dark;  // the next second, its separator dark
    const char* expected;
  } ticks[] = {{"1:12", "1:11", "1:11"}, {"1:11", "1:10", "1:10"}, {"8:43", "8:42", "8:42"},
               {"11:12", "11:11", "11:11"}, {"10:00", " 9:59", "9:59"}, {" 9:59", "10:00", "10:00"},
               {"59.4", "59.3", "59.3"}, {"10.1", " 9.9", "9.9"}};
  for (const Board& board : kBoards) {
    for (double slant : {0.0, 0.12}) {
      for (const auto& tick : ticks) {
        SCOPED_TRACE(std::string(board.name) + " slant " + std::to_string(slant) + " " + tick.lit + " -> " + tick.dark);
        const RememberingClockReading lit = ReadClockRemembering(
            ClockZone(board, tick.lit, tick.lit, false, slant), "clock", board.processing, ClockFormat::Auto, nullptr);
        ASSERT_TRUE(lit.result.has_value) << lit.result.status;
        // Where the ink does not show where the colon stands (4 digits read by their halves), there
        // is nothing to remember, and nothing the dark colon needs.
        const RememberingClockReading dark =
            ReadClockRemembering(ClockZone(board, tick.lit, tick.dark, true, slant), "clock", board.processing,
                                 ClockFormat::Auto, lit.layout ? &*lit.layout : nullptr);
        EXPECT_EQ(dark.result.text, tick.expected) << dark.result.status;
        EXPECT_FALSE(dark.layout.has_value()) << "a reading as remembered is not remembered in turn";
      }
    }
  }
}

// The memory never makes a value the picture alone does not: where the digits moved (by a third
// of a digit or more), the clock is drawn at another size, the zone shows a score instead or the
// picture is of another size, the reading is what ReadClock alone gives.
TEST(ClockMemoryTest, WhereTheDigitsDoNotStandAsRememberedThePictureIsReadAlone) {
  for (const Board& board : kBoards) {
    SCOPED_TRACE(board.name);
    const RememberingClockReading lit = ReadClockRemembering(ClockZone(board, "1:12", "1:12", false), "clock",
                                                             board.processing, ClockFormat::Auto, nullptr);
    ASSERT_TRUE(lit.layout.has_value());
    const struct {
      const char* what;
      cv::Mat picture;
    } pictures[] = {
        {"moved a third of a digit", ClockZone(board, "1:12", "1:11", true, 0.0, 8)},
        {"moved a whole digit", ClockZone(board, "1:12", "1:11", true, 0.0, 25)},
        {"drawn smaller", ClockZone(board, "1:12", "1:11", true, 0.0, 0, 32)},
        {"a score", ClockZone(board, "1:12", " 1 11", true)},
        {"another size", ClockZone(board, "11:12", "1:11", true)},
    };
    for (const auto& p : pictures) {
      SCOPED_TRACE(p.what);
      const ReaderResult alone = ReadClock(p.picture, "clock", board.processing, ClockFormat::Auto);
      const RememberingClockReading read =
          ReadClockRemembering(p.picture, "clock", board.processing, ClockFormat::Auto, &*lit.layout);
      EXPECT_EQ(read.result.has_value, alone.has_value);
      EXPECT_EQ(read.result.text, alone.text);
      EXPECT_EQ(read.result.status, alone.status);
    }
  }
}

TEST(ClockMemoryTest, DigitsStandAsRememberedWithinAFewPixels) {
  const RememberingClockReading lit = ReadClockRemembering(ClockZone(kBoards[0], "1:12", "1:12", false), "clock",
                                                           std::nullopt, ClockFormat::Auto, nullptr);
  ASSERT_TRUE(lit.layout.has_value());
  const ClockLayoutMemory& remembered = *lit.layout;
  for (int shift : {-2, 0, 2}) {
    const cv::Mat picture = ClockZone(kBoards[0], "1:12", "1:11", true, 0.0, shift);
    InkLayout placed;
    ASSERT_TRUE(ReadClock(picture, "clock", std::nullopt, ClockFormat::Auto, &remembered.separator, &placed).has_value)
        << shift;
    EXPECT_TRUE(DigitsStandAsRemembered(remembered, picture.size(), placed)) << shift;
    EXPECT_FALSE(DigitsStandAsRemembered(remembered, cv::Size(picture.cols + 1, picture.rows), placed)) << shift;
  }
}

// A clock in a set minutes-and-seconds format is read without its separator: nothing to remember.
TEST(ClockMemoryTest, AClockOfOneMinuteDigitNeedsNoMemory) {
  const cv::Mat dark = ClockZone(kBoards[0], "8:43", "8:42", true);
  const RememberingClockReading read =
      ReadClockRemembering(dark, "clock", std::nullopt, ClockFormat::MinutesSeconds, nullptr);
  EXPECT_EQ(read.result.text, "8:42");
  EXPECT_FALSE(read.layout.has_value());
}

}  // namespace
}  // namespace tessvark
