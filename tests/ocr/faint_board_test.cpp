// Boards softened as a lens in the sun or focus breathing soften them, with light over part of the
// board, glare and noise, drawn at a frame's scale: each reading is right or has no value (held as
// in doubt by the analysis), never another value. The zone just showed what the board draws, and
// its processing was set on the clear picture.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ocr/role_readers.h"
#include "ocr/shorter_readings.h"
#include "ocr/zone_geometry.h"
#include "tools/render/scoreboard_render.h"

namespace tessvark {
namespace {

struct Look {
  double blur = 0.0;   // sigma in frame pixels
  double light = 0.0;  // grey levels added at the centre of a blob over the field's left half
  double glare = 0.0;  // share of white blended in over the field's left half
  double noise = 0.0;
  double light_at = 0.25;  // the blob's centre, as a share of the zone's width from its left
};

struct Zones {
  cv::Mat clear;
  cv::Mat seen;
};

// The field drawn at `x` in a 1280x720 frame of an LED board (a light panel with dark digits when
// `light_panel`), its 1s `one` of the other strokes' thickness; the frame lit, softened and noisy
// as the look says; the zone cut as the program cuts it.
Zones FrameZones(const std::string& text, int height, double one, bool light_panel, const Look& look) {
  BoardDescription board;
  board.width = 1280;
  board.height = 720;
  board.background = light_panel ? cv::Scalar::all(215) : cv::Scalar::all(18);
  BoardField field;
  field.name = "field";
  field.text = text;
  field.digit_height = height;
  field.one_thickness = one * field.thickness;
  field.lit_colour = light_panel ? cv::Scalar::all(35) : cv::Scalar(30, 180, 255);
  field.side_margins = FieldMargins{0.12, 0.1, 0.12, 0.1};
  field.x = 0.35;
  field.y = 0.4;
  board.fields.push_back(field);
  const RenderedBoard drawn = RenderScoreboard(board);
  const FieldTruth& t = drawn.fields.front();
  // Only the part of the frame that the softening carries into the zone is worked on.
  const cv::Rect zone(static_cast<int>(t.x * board.width), static_cast<int>(t.y * board.height),
                      static_cast<int>(t.width * board.width) + 1, static_cast<int>(t.height * board.height) + 1);
  const int reach = static_cast<int>(4.0 * look.blur) + 2;
  const cv::Rect part =
      cv::Rect(zone.x - reach, zone.y - reach, zone.width + 2 * reach, zone.height + 2 * reach) &
      cv::Rect(0, 0, board.width, board.height);
  cv::Mat frame;
  drawn.image(part).convertTo(frame, CV_32FC3);
  // Light and glare over the field's first digits: a blob centred on its left quarter, or where the
  // look puts it.
  const cv::Point2d centre(zone.x - part.x + look.light_at * zone.width, zone.y - part.y + zone.height / 2.0);
  const double radius = 0.4 * zone.width;
  cv::Mat blob(frame.size(), CV_32FC3);
  for (int y = 0; y < blob.rows; ++y) {
    for (int x = 0; x < blob.cols; ++x) {
      const double d2 = ((x - centre.x) * (x - centre.x) + (y - centre.y) * (y - centre.y)) / (radius * radius);
      blob.at<cv::Vec3f>(y, x) = cv::Vec3f::all(static_cast<float>(std::exp(-d2)));
    }
  }
  frame += blob * look.light;
  if (look.blur > 0.0) cv::GaussianBlur(frame, frame, cv::Size(0, 0), look.blur);
  if (look.glare > 0.0) {
    const cv::Mat share = blob * look.glare;
    frame = frame.mul(cv::Scalar::all(1.0) - share) + share * 255.0;
  }
  if (look.noise > 0.0) {
    cv::Mat noise(frame.size(), CV_32FC3);
    cv::RNG rng(46);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, look.noise);
    frame += noise;
  }
  cv::Mat seen = drawn.image.clone();
  frame.convertTo(seen(part), CV_8UC3);
  return {CropNormalizedRect(drawn.image, t.x, t.y, t.width, t.height),
          CropNormalizedRect(seen, t.x, t.y, t.width, t.height)};
}

// The value the analysis takes from the reading, the zone having just shown `shown`; nothing when
// the reading has none or is in doubt.
std::optional<std::string> Taken(const std::string& reader, const cv::Mat& zone,
                                 const std::optional<ZoneProcessing>& processing, const std::string& shown) {
  ReaderResult r;
  if (reader == "clock") r = ReadClock(zone, "clock", processing, ClockFormat::Auto);
  if (reader == "number") r = ReadNumber(zone, "guest_score", processing);
  if (reader == "period") r = ReadPeriod(zone, processing);
  if (!r.ok) return std::nullopt;
  const bool clock = reader == "clock";
  RoleReading last;
  last.value = clock ? StateValue::MakeString(std::string(shown)) : StateValue::MakeInt(std::stoi(shown));
  last.clock_mode = clock ? StateValue::MakeString("minutes") : StateValue::MakeNull();
  last.status = clock ? "raw" : "ok";
  RoleReading reading = last;
  reading.value = clock ? StateValue::MakeString(std::string(r.text)) : StateValue::MakeInt(r.number);
  reading.status = r.status;
  WeighShorterReading(&last, reading, 0.0);
  if (reading.value.kind == StateKind::kNull) return std::nullopt;
  return clock ? reading.value.text : std::to_string(reading.value.int_value);
}

// A zone kept in tests/ocr/drawn, with the processing the zone was set up with on its clear
// picture and what the zone just showed.
struct StoredZone {
  const char* file;
  const char* reader;
  int threshold;
  bool invert;
  const char* shown;
};

std::optional<std::string> TakenFromStored(const StoredZone& z) {
  const cv::Mat zone = cv::imread(std::string(TESSVARK_SOURCE_DIR "/tests/ocr/drawn/") + z.file, cv::IMREAD_COLOR);
  EXPECT_FALSE(zone.empty()) << z.file;
  ZoneProcessing processing;
  processing.threshold = z.threshold;
  processing.invert = z.invert;
  return Taken(z.reader, zone, processing, z.shown);
}

struct Board {
  const char* reader;
  const char* text;  // what the board draws, and the reading it gives
};

struct Softening {
  Look look;
  bool light_panel_too;  // also on a light panel with dark digits
};

// A 1 first or alone, drawn with thin strokes, and the reference boards' values, softened by blurs
// of sigma 8-20 px at 70 and 120 px digits, in light over their first digits and in noise: 17 read
// 7, 10 read 0, 18:02 read 8:02, 13 read 3, a period of 1 read 4, 18 read 14.
TEST(OcrFaintBoard, SoftenedBoardsGiveTheirValueOrNone) {
  const Board boards[] = {
      {"number", "17"}, {"number", "10"}, {"number", "13"},       {"number", "18"},
      {"clock", "18:02"}, {"clock", "17:58"}, {"period", "1"},
  };
  const Softening softenings[] = {
      {{.blur = 8}, true},               {{.blur = 12}, true},  {{.blur = 16}, true},
      {{.blur = 20}, true},              {{.blur = 8, .noise = 10}, true},
      {{.blur = 10, .light = 90}, false}, {{.blur = 14, .light = 150}, false},
      {{.blur = 12, .noise = 14}, false},
  };
  for (const Board& b : boards) {
    for (int height : {70, 120}) {
      for (bool light_panel : {false, true}) {
        for (const Softening& s : softenings) {
          if (light_panel && !s.light_panel_too) continue;
          const Look& look = s.look;
          const Zones z = FrameZones(b.text, height, 0.45, light_panel, look);
          const std::optional<ZoneProcessing> processing = EstimateZoneProcessing(z.clear);
          const std::string label = std::string(b.text) + " at " + std::to_string(height) + " px" +
                                    (light_panel ? " on a light panel" : "") + ": blur " + std::to_string(look.blur) +
                                    ", light " + std::to_string(look.light) + ", noise " + std::to_string(look.noise);
          ASSERT_EQ(Taken(b.reader, z.clear, processing, b.text), std::optional<std::string>(b.text)) << label;
          const std::optional<std::string> taken = Taken(b.reader, z.seen, processing, b.text);
          EXPECT_TRUE(!taken || *taken == b.text) << label << " read " << *taken;
        }
      }
    }
  }
}

// Light over part of a light panel lifts its dark digits towards the white it makes of the board:
// a segment under it passes for board, and the digit read without it is another (88 read 63, an 8
// read 0). Each reading is right or in doubt, with the light over either side or the middle of the
// field, from light that only lifts the board to light that saturates it and leaves a segment
// under its middle a fifth as dark as the others (stronger light over a digit's middle leaves its
// middle bar as white as the board).
TEST(OcrFaintBoard, LightOverPartOfALightPanelGivesTheValueOrNone) {
  const Board boards[] = {
      {"number", "13"}, {"number", "88"}, {"number", "36"}, {"clock", "12:08"}, {"period", "8"}, {"period", "9"},
  };
  int right = 0;
  for (const Board& b : boards) {
    for (int height : {70, 120}) {
      for (double at : {0.2, 0.5, 0.8}) {
        for (double light : {60.0, 100.0, 140.0, 180.0, 220.0}) {
          if (at == 0.5 && light > 140.0) continue;
          const Look look{.blur = 1.0, .light = light, .light_at = at};
          const Zones z = FrameZones(b.text, height, 1.0, true, look);
          const std::optional<ZoneProcessing> processing = EstimateZoneProcessing(z.clear);
          const std::string label = std::string(b.text) + " at " + std::to_string(height) + " px, light " +
                                    std::to_string(light) + " at " + std::to_string(at);
          ASSERT_EQ(Taken(b.reader, z.clear, processing, b.text), std::optional<std::string>(b.text)) << label;
          const std::optional<std::string> taken = Taken(b.reader, z.seen, processing, b.text);
          EXPECT_TRUE(!taken || *taken == b.text) << label << " read " << *taken;
          right += taken ? 1 : 0;
        }
      }
    }
  }
  // Light that leaves the digits standing out of the panel is no reason to hold them.
  EXPECT_GE(right, 60);
}

// Stored zones of the table's boards where the fault showed: the softened tens 1 of 17 left 7, of 13
// left a 3 read as 4, and the minutes' 1 of 18:02 left 8:02. None reaches the analysis as a value.
TEST(OcrFaintBoard, StoredSoftenedZonesAreHeldNotShort) {
  const StoredZone zones[] = {
      {"soft_thin_17.png", "number", 102, false, "17"},
      {"soft_thin_13.png", "number", 102, false, "13"},
      {"soft_thin_18_02.png", "clock", 125, true, "18:02"},
  };
  for (const StoredZone& z : zones) EXPECT_EQ(TakenFromStored(z), std::nullopt) << z.file;
}

// Stored zones of the polygon corpus where a digit was read from light that softening or glare
// spread over it, each as another digit: a softened 8 read 4, a thin 1 softened into a blob read 3,
// glare beside a 7 on an LED board read 9, and glare that washed a 2 on a light panel read 7. Each
// digit's segments stand hardly out of the light beside them: none reaches the analysis.
TEST(OcrFaintBoard, DigitsReadFromSpreadLightAreNoValue) {
  const StoredZone zones[] = {
      {"soft_blob_8.png", "number", 134, false, "8"},
      {"soft_thin_lone_1.png", "period", 67, false, "1"},
      {"glare_dark_7.png", "period", 91, false, "7"},
      {"glare_light_2.png", "period", 124, true, "2"},
  };
  for (const StoredZone& z : zones) EXPECT_EQ(TakenFromStored(z), std::nullopt) << z.file;
}

// Stored zones of the polygon corpus's light panels with light over part of them, each read as
// another digit where a segment under the light passed for board: an 8 read 6, a 3 read 5, the
// upper loop of a 9 read 0 and a 4 read 0. None reaches the analysis as a value.
TEST(OcrFaintBoard, DigitsFadedUnderLightOnAPanelAreNoValue) {
  const StoredZone zones[] = {
      {"light_panel_8.png", "period", 124, true, "8"},
      {"light_panel_3.png", "period", 126, true, "3"},
      {"light_panel_9.png", "period", 125, true, "9"},
      {"light_panel_4.png", "period", 140, true, "4"},
  };
  for (const StoredZone& z : zones) EXPECT_EQ(TakenFromStored(z), std::nullopt) << z.file;
}

// Round LEDs whose glow lies over a 6's small counters: its segments stand clearly apart all the
// same, and the clock reads.
TEST(OcrFaintBoard, GlowingLedsWhoseBarsStandApartRead) {
  const StoredZone z{"glowing_leds_46_42.png", "clock", 102, false, "46:42"};
  EXPECT_EQ(TakenFromStored(z), std::optional<std::string>("46:42"));
}

}  // namespace
}  // namespace tessvark
