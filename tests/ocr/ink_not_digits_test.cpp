// Ink that is not digits gives no value in any reader, at any margin, and says why: a board read
// the wrong way round for its processing (snug zones of a light board read with a dark board's
// settings published 0 for a 4, scores 88 and 98 for other values), solid ink, and solid board.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_kinds.h"
#include "ocr/ink_not_digits.h"
#include "ocr/role_readers.h"
#include "stored_zone.h"

namespace tessvark {
namespace {

struct Reader {
  const char* name;
  const char* shown;  // what the board shows in this reader's zone
  std::function<ReaderResult(const cv::Mat&, const std::optional<ZoneProcessing>&)> read;
};

const std::vector<Reader>& Readers() {
  static const std::vector<Reader> readers = {
      {"clock", "12:34",
       [](const cv::Mat& z, const std::optional<ZoneProcessing>& p) {
         return ReadClock(z, "clock", p, ClockFormat::Auto);
       }},
      {"tenths", "48.6 ",
       [](const cv::Mat& z, const std::optional<ZoneProcessing>& p) {
         return ReadClock(z, "clock", p, ClockFormat::Auto);
       }},
      {"penalty", " 2:00",
       [](const cv::Mat& z, const std::optional<ZoneProcessing>& p) {
         return ReadClock(z, "home_penalty_1", p, ClockFormat::MinutesSeconds);
       }},
      {"score", "64", [](const cv::Mat& z, const std::optional<ZoneProcessing>& p) { return ReadNumber(z, "home_score", p); }},
      {"one-digit score", " 6",
       [](const cv::Mat& z, const std::optional<ZoneProcessing>& p) { return ReadNumber(z, "guest_score", p); }},
      {"period", "4", [](const cv::Mat& z, const std::optional<ZoneProcessing>& p) { return ReadPeriod(z, p); }},
      {"shot clock", "21", [](const cv::Mat& z, const std::optional<ZoneProcessing>& p) { return ReadShotClock(z, p); }},
      {"down", "3", [](const cv::Mat& z, const std::optional<ZoneProcessing>& p) { return ReadCount(z, "down", p); }},
  };
  return readers;
}

// The board's field with margins of `share` of the zone on every side (none: cut tight around the
// characters).
BoardField Field(const Reader& reader, double share, bool ghosts) {
  BoardField field = SevenSegmentField(reader.shown, 48);
  field.ghosts = ghosts;
  field.side_margins = MarginsAsZoneShares(field, share, share, share, share);
  return field;
}

// A light board read with the settings of a dark one, and a dark board read with those of a
// light one, at margins from none to the README's tenth and wider: no value in any reader, and the
// reason that the board looks the other way round.
TEST(OcrInkNotDigits, AZoneReadTheWrongWayRoundGivesNoValueInAnyReader) {
  const double margins[] = {0.0, 0.01, 0.02, 0.035, 0.05, 0.1, 0.25};
  ZoneProcessing dark_settings;  // a threshold between a dark board and its light digits
  dark_settings.threshold = 120;
  ZoneProcessing light_settings = dark_settings;
  light_settings.invert = true;
  for (const Reader& reader : Readers()) {
    for (double margin : margins) {
      for (bool ghosts : {false, true}) {
        BoardField light = Field(reader, margin, ghosts);
        light.lit_colour = kDarkDigits;
        light.ghost_colour = kLightBoard - cv::Scalar::all(20);
        BoardField dark = Field(reader, margin, ghosts);
        dark.ghost_colour = kDarkBoard + cv::Scalar::all(20);
        const struct {
          const char* board;
          cv::Mat zone;
          ZoneProcessing processing;
        } boards[] = {
            {"light board read as dark", RenderedFieldZone(light, kLightBoard), dark_settings},
            {"dark board read as light", RenderedFieldZone(dark, kDarkBoard), light_settings},
        };
        for (const auto& b : boards) {
          const ReaderResult r = reader.read(b.zone, b.processing);
          const std::string label = std::string(reader.name) + ", " + b.board + ", margin " + std::to_string(margin) +
                                    (ghosts ? ", ghosts" : "");
          EXPECT_FALSE(r.has_value) << label << " read " << r.text << " " << r.number;
          EXPECT_EQ(r.status, "inverted") << label;
          // Read the right way round, the same zone gives its value.
          ZoneProcessing right = b.processing;
          right.invert = !right.invert;
          EXPECT_TRUE(reader.read(b.zone, right).has_value) << label << " read the right way round";
        }
      }
    }
  }
}

// A zone covered by a box of the digits' colour (a glove, glare, a graphic) is solid ink, one of
// the board's colour solid board: no reader takes bars from either, whatever the zone's size (a
// zone five pixels wide once threw out of the reader).
TEST(OcrInkNotDigits, SolidInkAndSolidBoardGiveNoValueInAnyReader) {
  const cv::Size sizes[] = {{160, 60}, {60, 60}, {20, 60}, {5, 59}, {3, 30}};
  const cv::Scalar amber(30, 180, 255);
  for (const Reader& reader : Readers()) {
    for (const cv::Size& size : sizes) {
      const struct {
        const char* cover;
        cv::Scalar colour;
        double noise;
        const char* status;  // what the reader says, where it is known
      } covers[] = {
          {"ink", amber, 0.0, "all_ink"},
          {"ink with noise", amber, 12.0, "all_ink"},
          {"board", kDarkBoard, 0.0, nullptr},
          {"board with noise", kDarkBoard, 12.0, nullptr},
      };
      for (const auto& c : covers) {
        cv::Mat zone(size, CV_8UC3, c.colour);
        if (c.noise > 0.0) {
          cv::Mat noise(size, CV_32FC3);
          cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0.0, c.noise);
          cv::Mat noisy;
          zone.convertTo(noisy, CV_32FC3);
          cv::Mat(noisy + noise).convertTo(zone, CV_8UC3);
        }
        const std::string label = std::string(reader.name) + ", " + c.cover + ", " + std::to_string(size.width) +
                                  "x" + std::to_string(size.height);
        ReaderResult r;
        ASSERT_NO_THROW(r = reader.read(zone, ZoneProcessing{})) << label;
        EXPECT_FALSE(r.has_value) << label;
        if (c.status != nullptr && size.width >= 4 && size.height >= 8) {
          EXPECT_EQ(r.status, c.status) << label;
        }
      }
    }
  }
}

// A cover of the digits' colour over the digits (a glove, glare, a graphic) leaves the board's
// margins round it, so the zone's edge is no solid ink; over all the digits, over the digits and
// out to one edge, or over a digit's place and its neighbour's strokes, no reader takes bars from
// it, at any margin.
TEST(OcrInkNotDigits, ACoverOfInkOverTheDigitsGivesNoValueAtAnyMargin) {
  const double margins[] = {0.0, 0.01, 0.02, 0.035, 0.05, 0.1, 0.25};
  const cv::Scalar amber(30, 180, 255);
  for (const Reader& reader : Readers()) {
    for (double margin : margins) {
      BoardField field = Field(reader, margin, false);
      field.lit_colour = amber;
      const cv::Mat board = RenderedFieldZone(field, kDarkBoard);
      const int w = board.cols;
      const int h = board.rows;
      const int mx = static_cast<int>(margin * w);
      const int my = static_cast<int>(margin * h);
      const struct {
        const char* cover;
        cv::Rect box;
      } covers[] = {
          {"the digits", cv::Rect(mx, my, w - 2 * mx, h - 2 * my)},
          {"the digits out to the left edge", cv::Rect(0, my, w - mx, h - 2 * my)},
          {"the digits out to the top edge", cv::Rect(mx, 0, w - 2 * mx, h - my)},
          {"the digits, and a little less", cv::Rect(mx + h / 20, my + h / 20, w - 2 * mx - h / 10, h - 2 * my - h / 10)},
      };
      for (const auto& c : covers) {
        cv::Mat zone = board.clone();
        zone(c.box).setTo(amber);
        const std::string label = std::string(reader.name) + ", cover over " + c.cover + ", margin " + std::to_string(margin);
        const ReaderResult r = reader.read(zone, ZoneProcessing{});
        EXPECT_FALSE(r.has_value) << label << " read " << r.text << " " << r.number;
        // Where the board shows beside the cover within a digit's box, the box may look like
        // a digit read the wrong way round: the reason is ink that is no digits (a cover), never
        // the Invert an operator would set wrongly, whose reading shows no digits.
        EXPECT_EQ(r.status, "all_ink") << label;
      }
    }
  }
}

// Glare over an LED board lights its board round the digits, which then look like a board read
// the wrong way round (the tile once advised Invert); read that way the zone shows no digits
// either. The reason names the light, and a setting that fits the board stays as it is.
TEST(OcrInkNotDigits, GlareThatLooksLikeABoardReadTheWrongWayRoundIsNamedAsLight) {
  const struct {
    const char* file;
    const char* reader;
    int threshold;
  } zones[] = {
      {"drawn/glare_over_1.png", "number", 130},
      {"drawn/glare_over_13_41.png", "clock", 102},
  };
  for (const auto& z : zones) {
    ZoneProcessing processing;
    processing.threshold = z.threshold;
    ExpectStoredReading(z.file, z.reader, processing, false, "light_over");
    processing.invert = true;
    ASSERT_TRUE(ReadStoredZone(z.file, z.reader, processing).found) << z.file;
    EXPECT_FALSE(ReadStoredZone(z.file, z.reader, processing).ok) << z.file << " read the other way round";
  }
}

// The word names what lies over the digits. A distant board's painted label, cut by the zone's
// edge close above its small digits, leaves blurred strokes with board between them: the place
// under them is in doubt because the digits are too small to tell, not under light (the tile said
// "glare or light over the digits" with no glare on the board). An LED board lit from its left
// side, its red digits darker in grey than the lit board, looks and even reads the other way
// round: light lies over it, and the tile must not advise Invert.
TEST(OcrInkNotDigits, TheWordNamesLightOnlyWhereLightLiesOverTheBoard) {
  const struct {
    const char* file;
    const char* reader;
    int threshold;
    const char* word;
    const char* shows;  // what the board shows
  } zones[] = {
      {"drawn/small_label_clock_9_14.png", "clock", 92, "too_small", "9:14"},
      {"drawn/small_label_clock_2_33.png", "clock", 108, "too_small", "2:33"},
      {"drawn/small_label_19.png", "number", 96, "too_small", "19"},
      {"drawn/small_label_11.png", "number", 98, "too_small", "11"},
      {"drawn/small_label_7.png", "period", 112, "too_small", "7"},
      {"drawn/side_light_2.png", "period", 58, "light_over", "2"},
      {"drawn/side_light_6.png", "period", 68, "light_over", "6"},
      {"drawn/side_light_12.png", "number", 59, "light_over", "12"},
      {"drawn/side_light_1.png", "number", 57, "light_over", "1"},
  };
  for (const auto& z : zones) {
    ZoneProcessing processing;
    processing.threshold = z.threshold;
    if (std::string(z.word) != "too_small") {
      ExpectStoredReading(z.file, z.reader, processing, false, z.word);
      continue;
    }
    // Small digits whose strokes stand clear of the label may be read: then as the board shows them,
    // and never named as under light.
    const StoredReading r = ReadStoredZone(z.file, z.reader, processing);
    ASSERT_TRUE(r.found) << z.file;
    EXPECT_NE(r.read, "light_over") << z.file;
    if (r.ok) {
      EXPECT_EQ(r.value, z.shows) << z.file;
    }
  }
}

// Ink in a digit's box where every digit leaves its counters dark: a 0 or an 8 read from the board
// around a dark digit, or solid ink. A fat 1 through the counters' windows is a digit still, and so
// is an 8 with its counters.
TEST(OcrInkNotDigits, TheBoxOfAnInvertedDigitIsToldFromBoldInk) {
  auto box = [](std::initializer_list<cv::Rect> ink, std::initializer_list<cv::Rect> dark = {}) {
    cv::Mat b(40, 24, CV_8UC1, cv::Scalar(0));
    for (const cv::Rect& r : ink) b(r).setTo(1);
    for (const cv::Rect& r : dark) b(r).setTo(0);
    return b;
  };
  // A 4 read the wrong way round: the board ink, its f, b, g and c strokes dark.
  const cv::Mat inverted_four = box({{0, 0, 24, 40}}, {{1, 2, 4, 18}, {19, 2, 4, 36}, {1, 18, 22, 4}});
  // A fat 1 at the right of a cell as wide as a digit, through both counters' windows.
  const cv::Mat fat_one = box({{9, 0, 15, 40}});
  const cv::Mat solid = box({{0, 0, 24, 40}});
  EXPECT_EQ(BoxInkIsNoDigit(inverted_four), "inverted");
  EXPECT_EQ(BoxInkIsNoDigit(solid), "all_ink");
  EXPECT_EQ(BoxInkIsNoDigit(fat_one), "");
  // An 8 with its counters: a digit.
  EXPECT_EQ(BoxInkIsNoDigit(box({{0, 0, 24, 40}}, {{5, 5, 14, 12}, {5, 23, 14, 12}})), "");
}

}  // namespace
}  // namespace tessvark
