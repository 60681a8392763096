// Digits a few tens of pixels high have strokes of two or three pixels: one that softening or
// motion takes just below the threshold turns an 8 into a 6, a 4 into a 1, a 10 into a 0. Such a
// digit is judged at its size: where a segment it leaves unlit holds light most of the way to the
// threshold and lit would make another digit, the place is in doubt ("too_small"), never read as
// the digit with fewer segments; glow alike on every unlit segment leaves it read.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "ocr/role_readers.h"
#include "rendered_zone.h"
#include "stored_zone.h"

namespace tessvark {
namespace {

enum class Reader { kPeriod, kNumber, kClock };

struct Case {
  const char* shown;   // what the board lights (board 18, lit 230, threshold 150)
  Reader reader;
  int digit_height;
  // What stands under it at `faded` grey (strokes softening took below the threshold); the unlit
  // segments glow at 40.
  const char* under;
  double faded;
  std::optional<std::string> expected;  // none: in doubt
};

ReaderResult ReadCase(const Case& c) {
  BoardField lost = SevenSegmentField(c.under, c.digit_height);
  lost.lit_colour = cv::Scalar::all(c.faded);
  lost.ghosts = true;
  lost.ghost_colour = cv::Scalar::all(40);
  BoardField shown = lost;
  shown.text = c.shown;
  shown.lit_colour = cv::Scalar::all(230);
  shown.ghosts = false;
  BoardDescription board = SingleFieldBoard(lost, kDarkBoard);
  board.fields.push_back(board.fields.front());
  board.fields.back().text = c.shown;
  board.fields.back().lit_colour = shown.lit_colour;
  board.fields.back().ghosts = false;
  const RenderedBoard drawn = RenderScoreboard(board);
  const FieldTruth& truth = drawn.fields.front();
  const cv::Mat zone = CropNormalizedRect(drawn.image, truth.x, truth.y, truth.width, truth.height);
  switch (c.reader) {
    case Reader::kPeriod: return ReadPeriod(zone, std::nullopt);
    case Reader::kNumber: return ReadNumber(zone, "home_score", std::nullopt);
    case Reader::kClock: return ReadClock(zone, "clock", std::nullopt, ClockFormat::Auto);
  }
  return {};
}

std::optional<std::string> ValueOf(const ReaderResult& r, Reader reader) {
  if (!r.has_value) return std::nullopt;
  return reader == Reader::kClock ? r.text : std::to_string(r.number);
}

TEST(OcrSmallDigits, AStrokeJustBelowTheThresholdLeavesASmallDigitInDoubt) {
  // 115 is 73 % of the way from the board to the threshold: a stroke softening took just below it.
  const Case cases[] = {
      {"6", Reader::kPeriod, 22, "8", 115, std::nullopt},            // an 8 that lost its upper right bar
      {"0", Reader::kPeriod, 22, "8", 115, std::nullopt},            // an 8 that lost its middle bar
      {"5", Reader::kPeriod, 26, "9", 115, std::nullopt},            // a 9
      {"3", Reader::kPeriod, 18, "9", 115, std::nullopt},            // a 9
  };
  for (const Case& c : cases) {
    const ReaderResult r = ReadCase(c);
    EXPECT_EQ(ValueOf(r, c.reader), c.expected) << "'" << c.shown << "' at " << c.digit_height << " px";
    EXPECT_EQ(r.status, "too_small") << "'" << c.shown << "'";
  }
}

TEST(OcrSmallDigits, FaintlyGlowingUnlitSegmentsLeaveASmallDigitRead) {
  // Glow of unlit LEDs, faint (40, a seventh of the way to the threshold) or strong (115, as much
  // as the faded strokes above) but alike on every unlit segment: no stroke stands out of it.
  const Case cases[] = {
      {"1", Reader::kPeriod, 20, "8", 115, "1"},      {"7", Reader::kPeriod, 24, "8", 115, "7"},
      {"5", Reader::kPeriod, 26, "5", 40, "5"},       {" 4", Reader::kNumber, 24, " 4", 40, "4"},
      {"37", Reader::kNumber, 16, "37", 40, "37"},    {" 0:44", Reader::kClock, 24, " 0:44", 40, "0:44"},
      {"12:09", Reader::kClock, 30, "12:09", 40, "12:09"},
  };
  for (const Case& c : cases) {
    const ReaderResult r = ReadCase(c);
    EXPECT_EQ(ValueOf(r, c.reader), c.expected) << "'" << c.shown << "' at " << c.digit_height << " px: " << r.status;
  }
}

TEST(OcrSmallDigits, ALitSegmentWithNoCounterBesideItLeavesAStoredSmallDigitInDoubt) {
  // Stored zones of 13 to 24 rows of digits. The first three are distant boards (soft, moved and
  // JPEG-coded) where softening ran strokes together: a 1 spread as wide as an 8, a 4's arms joined
  // over its top. The segment the other digit needs is bright but rises straight into the strokes
  // beside it, with no counter between: each read 8, 8 and 9 before. The rest are read right and
  // must stay so: slanted and dim boards whose strokes stand close to a neighbour or a label (light
  // beside their outer side). A thick slanted 7 whose bar runs into its stroke is no 9 or 3 to this
  // judge ("too_small"); its bar, cut by the box's edge, leaves it in doubt as a fat 1 ("withheld"),
  // since an arm over an 8's left half leaves the same look.
  struct Case {
    const char* file;
    const char* reader;
    std::optional<ZoneProcessing> processing;
    bool value;
    const char* expected;  // the value, or the reader's word
  };
  auto threshold = [](int level, bool invert) {
    ZoneProcessing p;
    p.threshold = level;
    p.invert = invert;
    return std::optional<ZoneProcessing>(p);
  };
  const Case cases[] = {
      {"drawn/small_1.png", "period", threshold(95, false), false, "too_small"},
      {"drawn/small_1_13.png", "period", threshold(53, false), false, "too_small"},
      {"drawn/small_4.png", "period", threshold(61, false), false, "too_small"},
      {"drawn/small_slanted_88.png", "number", std::nullopt, true, "88"},
      {"drawn/small_slanted_95.png", "number", std::nullopt, true, "95"},
      {"drawn/small_dim_44_9.png", "clock", std::nullopt, true, "44.9"},
      {"drawn/small_dim_42_9.png", "clock", std::nullopt, true, "42.9"},
      {"drawn/small_thick_27.png", "number", threshold(118, true), false, "withheld"},
  };
  for (const Case& c : cases) ExpectStoredReading(c.file, c.reader, c.processing, c.value, c.expected);
}

// A 1 stands at the right of a whole digit's box: its own stroke, widened by softening or a
// graphic's light outline, reaches into the middle of the box, where the bars of a 7 would stand.
// Those bars are looked for clear of it, and a clear small 1 is read (each was "too_small" before).
TEST(OcrSmallDigits, AClearSmallOneIsRead) {
  auto threshold = [](int level, bool invert) {
    ZoneProcessing p;
    p.threshold = level;
    p.invert = invert;
    return std::optional<ZoneProcessing>(p);
  };
  const struct {
    const char* file;
    std::optional<ZoneProcessing> processing;
    const char* expected;
  } cases[] = {
      {"drawn/small_outlined_14.png", threshold(119, false), "14"},   // 17 rows, a green outlined graphic
      {"drawn/small_outlined_14_b.png", threshold(103, false), "14"},
      {"drawn/small_amber_14.png", threshold(91, false), "14"},       // 17 rows, soft amber LEDs
      {"drawn/small_panel_1.png", threshold(126, true), "1"},         // 18 rows, a light panel
  };
  for (const auto& c : cases) ExpectStoredReading(c.file, "number", c.processing, true, c.expected);
}

// A score of 17 px digits of thin strokes through a distant camera: `phase` of six sub-pixel
// positions, softened by 1.2 pixels, noisy and coded at JPEG quality 50.
cv::Mat SoftSmallScore(int shown, int phase) {
  const std::string text = shown < 10 ? " " + std::to_string(shown) : std::to_string(shown);
  BoardField field = SevenSegmentField(text.c_str(), 17);
  field.thickness = 0.11;
  field.one_thickness = 0.09;
  const RenderedBoard drawn = RenderScoreboard(SingleFieldBoard(field, kDarkBoard));
  cv::Mat shifted;
  const cv::Matx23d shift(1.0, 0.0, phase / 6.0, 0.0, 1.0, (phase * 5 % 6) / 6.0);
  cv::warpAffine(drawn.image, shifted, shift, drawn.image.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  const cv::Mat picture = ThroughCamera(shifted, 1.2, 100 * shown + phase + 1, 50);
  const FieldTruth& truth = drawn.fields.front();
  return CropNormalizedRect(picture, truth.x, truth.y, truth.width, truth.height);
}

// There a segment falls just below the threshold while the light beside it rises with it (the
// digit's hollows are a pixel or two wide), and the remains read as another digit: 8 as 0, 9 and 5
// as 7, 28 as 20. Such a place is in doubt ("too_small"); no value read at that size is wrong.
TEST(OcrSmallDigits, SoftSmallDigitsGiveNoWrongValue) {
  for (int shown = 0; shown <= 29; ++shown) {
    for (int phase = 0; phase < 6; ++phase) {
      const ReaderResult r = ReadNumber(SoftSmallScore(shown, phase), "home_shots", std::nullopt);
      if (r.has_value) {
        EXPECT_EQ(r.number, shown) << "phase " << phase;
      }
    }
  }
  const std::pair<int, int> read_wrong_before[] = {{8, 0}, {8, 3}, {8, 5}, {9, 3}, {5, 2}, {28, 0}, {28, 1}};
  for (const auto& [shown, phase] : read_wrong_before) {
    EXPECT_EQ(ReadNumber(SoftSmallScore(shown, phase), "home_shots", std::nullopt).status, "too_small")
        << shown << ", phase " << phase;
  }
}

}  // namespace
}  // namespace tessvark
