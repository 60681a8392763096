// A zone is drawn over a field once; a camera that zooms in or drifts slides the field's digits over
// the zone's edge. A digit standing across the edge is no part of a value: the zone says that it
// does not cover all of the field's digits, in every reader, rather than read the digits left
// inside it (14 as 1, 17 as 01, 09 as 79). A whole digit standing at the edge of a zone drawn tight,
// and ink beside the digits that the zone leaves out, are read as before.

#include <gtest/gtest.h>

#include <string>

#include <opencv2/imgproc.hpp>

#include "ocr/role_readers.h"
#include "rendered_zone.h"

namespace tessvark {
namespace {

enum class Reader { kNumber, kShotClock, kClock };

struct Case {
  const char* name;
  Reader reader;
  const char* shown;
  // Digit heights the picture slid right (positive) or left under the zone drawn over the field, and
  // how far down.
  double slide_x;
  double slide_y;
  double slant;
};

// The zone drawn over the field, cut from the picture slid under it.
cv::Mat SlidZone(const Case& c, const cv::Scalar& board, const cv::Scalar& lit) {
  BoardField field = SevenSegmentField(c.shown, 40);
  field.lit_colour = lit;
  field.slant = c.slant;
  const RenderedBoard drawn = RenderScoreboard(SingleFieldBoard(field, board));
  cv::Mat slid;
  const cv::Matx23d move(1.0, 0.0, c.slide_x * field.digit_height, 0.0, 1.0, c.slide_y * field.digit_height);
  cv::warpAffine(drawn.image, slid, move, drawn.image.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  const FieldTruth& truth = drawn.fields.front();
  return CropNormalizedRect(slid, truth.x, truth.y, truth.width, truth.height);
}

ReaderResult Read(const Case& c, const cv::Mat& zone, const std::optional<ZoneProcessing>& processing) {
  switch (c.reader) {
    case Reader::kNumber: return ReadNumber(zone, "guest_score", processing);
    case Reader::kShotClock: return ReadShotClock(zone, processing);
    case Reader::kClock: return ReadClock(zone, "clock", processing, ClockFormat::Auto);
  }
  return {};
}

std::string ValueOf(const Case& c, const ReaderResult& r) {
  if (!r.has_value) return "none (" + r.status + ")";
  return c.reader == Reader::kNumber ? std::to_string(r.number) : r.text;
}

TEST(OcrDigitsCutByZone, ADigitAcrossTheZonesEdgeGivesNoValueInEveryReader) {
  const Case cases[] = {
      {"units slid half out at the right", Reader::kNumber, "14", 0.35, 0.0, 0.0},     // read 1
      {"units slid mostly out at the right", Reader::kNumber, "20", 0.6, 0.0, 0.0},    // read 2
      {"units 7's bar left at the right", Reader::kNumber, "17", 0.4, 0.0, 0.0},       // read 1
      {"shot clock's 7 slid out", Reader::kShotClock, "17", 0.55, 0.0, 0.0},          // read 01
      {"shot clock's 0 cut at the left", Reader::kShotClock, "09", -0.45, 0.0, 0.12},  // read 79
      {"clock's seconds cut at the right", Reader::kClock, "10:44", 0.45, 0.0, 0.0},
      {"lower halves below the zone", Reader::kShotClock, "23", 0.0, 0.55, 0.0},      // read 00
  };
  for (const bool light : {false, true}) {
    const cv::Scalar board = light ? kLightBoard : kDarkBoard;
    const cv::Scalar lit = light ? kDarkDigits : cv::Scalar(40, 190, 255);
    const std::optional<ZoneProcessing> processing = light ? std::optional<ZoneProcessing>(Inverted()) : std::nullopt;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (light ? ", light panel" : ", LED board"));
      const ReaderResult r = Read(c, SlidZone(c, board, lit), processing);
      EXPECT_FALSE(r.has_value) << ValueOf(c, r);
      EXPECT_EQ(r.status, "digits_beyond_zone");
    }
  }
}

// The same fields where the zone covers them, or drawn tight round their whole digits (no margin
// at a side), read their values.
TEST(OcrDigitsCutByZone, WholeDigitsAtTheZonesEdgeAreRead) {
  const Case cases[] = {
      {"within the zone", Reader::kNumber, "14", 0.0, 0.0, 0.0},
      {"within the zone, leaning", Reader::kShotClock, "09", 0.0, 0.0, 0.12},
      {"a clock within the zone", Reader::kClock, "10:44", 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReaderResult r = Read(c, SlidZone(c, kDarkBoard, cv::Scalar(40, 190, 255)), std::nullopt);
    EXPECT_EQ(ValueOf(c, r), c.reader == Reader::kNumber ? std::to_string(std::stoi(c.shown)) : std::string(c.shown));
  }
  for (const char* shown : {"14", "20", "71", "88"}) {
    for (const double side : {0.0, 0.02}) {
      BoardField field = SevenSegmentField(shown, 40);
      field.side_margins = FieldMargins{side, 0.2, side, 0.2};
      const ReaderResult r = ReadNumber(RenderedFieldZone(field, kDarkBoard), "guest_score", std::nullopt);
      EXPECT_TRUE(r.has_value) << shown << " drawn tight, margin " << side << ": " << r.status;
      EXPECT_EQ(r.number, std::stoi(shown)) << shown << " drawn tight, margin " << side;
    }
  }
}

// A distant board is soft and coarsely coded, and an operator draws its zones with a small margin:
// the softened right strokes of a 3, a 7 or a 4 spread into the zone's last column, where the zone
// leaves them whole. Every value is read, none said to stand at the zone's edge.
TEST(OcrDigitsCutByZone, SoftSmallDigitsWholeInsideASnugZoneAreRead) {
  BoardPerturbation camera;
  camera.blur_sigma = 0.9;
  camera.noise_sigma = 3.0;
  camera.jpeg_quality = 60;
  auto snug = [](const std::string& shown, int height) {
    BoardField field = SevenSegmentField(shown.c_str(), height);
    field.thickness = 0.11;
    field.margin = 0.05;
    return field;
  };
  for (const int height : {22, 25, 28}) {
    for (int value = 0; value <= 24; ++value) {
      const std::string shown = std::string(1, static_cast<char>('0' + value / 10)) + std::to_string(value % 10);
      const ReaderResult r = ReadShotClock(RenderedFieldZone(snug(shown, height), kDarkBoard, camera), std::nullopt);
      EXPECT_EQ(r.has_value ? r.text : "none (" + r.status + ")", shown) << "shot clock at " << height << " px";
    }
    for (const int value : {13, 17, 23, 27, 47, 74}) {
      const std::string shown = std::to_string(value);
      const ReaderResult r =
          ReadNumber(RenderedFieldZone(snug(shown, height), kDarkBoard, camera), "home_score", std::nullopt);
      EXPECT_EQ(r.has_value ? std::to_string(r.number) : "none (" + r.status + ")", shown)
          << "score at " << height << " px";
    }
  }
}

}  // namespace
}  // namespace tessvark
