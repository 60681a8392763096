// An LED wall filmed with a shutter beating with its scan shows dark bands rolling through the
// digits. A band's edge over a digit dims part of it: the segments on the band's dark side fall
// below the threshold while those on its light side pass, and what passed samples as another digit
// (43.2 read 43.1 while the band's edge lay over the 2). Such a digit is in doubt, never read as the
// digit its remains show; a digit the band dims evenly, all of whose segments still pass, reads as
// before, as does one whose lit strokes lost only their far edge.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "ocr/role_readers.h"
#include "rendered_zone.h"

namespace tessvark {
namespace {

// The zone of `shown` on an LED board of amber digits, `height` pixels high, with the columns of its
// last digit dimmed from `near` dimmer at its left side to `far` dimmer at its right side, and those
// right of it `far` dimmer: a band's edge lying over the digit.
cv::Mat BandEdgeOverLastDigit(const char* shown, int height, double near, double far) {
  BoardField field = SevenSegmentField(shown, height);
  field.lit_colour = cv::Scalar(40, 190, 255);
  cv::Mat zone = RenderedFieldZone(field, kDarkBoard);
  // The last digit's right side is the rightmost lit column; it is a digit's width wide.
  int right = zone.cols - 1;
  auto lit = [&zone](int x) {
    for (int y = 0; y < zone.rows; ++y) {
      const cv::Vec3b& p = zone.at<cv::Vec3b>(y, x);
      if (std::max({p[0], p[1], p[2]}) > 128) return true;
    }
    return false;
  };
  while (right > 0 && !lit(right)) --right;
  const double width = field.digit_width * field.digit_height;
  const double left = right - width;
  for (int y = 0; y < zone.rows; ++y) {
    cv::Vec3b* row = zone.ptr<cv::Vec3b>(y);
    for (int x = 0; x < zone.cols; ++x) {
      const double across = std::clamp((x - left) / width, 0.0, 1.0);
      const double dark = x < left ? 0.0 : near + (far - near) * across;
      for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uchar>(row[x][c] * (1.0 - dark));
    }
  }
  return zone;
}

struct BandCase {
  const char* shown;
  int height;
};

// What the reader of the zone gives: the clock's text or the number, empty for none, and its word.
std::pair<std::string, std::string> Read(const char* shown, const cv::Mat& zone) {
  if (std::string(shown).find('.') != std::string::npos) {
    const ReaderResult clock = ReadClock(zone, "clock", std::nullopt, ClockFormat::Auto);
    return {clock.has_value ? clock.text : std::string(), clock.status};
  }
  const ReaderResult score = ReadNumber(zone, "home_score", std::nullopt);
  return {score.has_value ? std::to_string(score.number) : std::string(), score.status};
}

TEST(OcrPartlyDimmedDigits, ADigitABandsEdgeDimsInPartIsInDoubt) {
  // Only the light side's strokes pass: each was read 1 (43.1).
  const BandCase cases[] = {{"43.2 ", 28}, {"43.2 ", 40}, {"43.5 ", 28}, {"43.6 ", 40},
                            {"43.8 ", 28}, {"43.9 ", 40}, {"43.0 ", 28}, {"43.0 ", 40}};
  for (const BandCase& c : cases) {
    for (const double far : {0.5, 0.6}) {
      SCOPED_TRACE(std::string(c.shown) + " at " + std::to_string(c.height) + " px, " + std::to_string(far) + " dark");
      const auto [value, word] = Read(c.shown, BandEdgeOverLastDigit(c.shown, c.height, 0.1, far));
      EXPECT_EQ(value, "");
      EXPECT_EQ(word, "faded");
    }
  }
}

TEST(OcrPartlyDimmedDigits, ADigitWhoseSegmentsStillPassReadsAsShown) {
  // A band evenly over the digit, or its edge dimming it by a fifth at most: every segment passes,
  // and the lit strokes' far edges that fall below the threshold leave the digit what it is.
  const BandCase cases[] = {{"43.1 ", 28}, {"43.2 ", 40}, {"43.7 ", 28}, {"43.8 ", 40}, {"44.4 ", 28},
                            {"41", 40},    {"47", 28},    {"40", 40},    {"48", 28}};
  for (const BandCase& c : cases) {
    for (const auto& [near, far] : {std::pair{0.2, 0.2}, {0.0, 0.2}, {0.1, 0.2}}) {
      SCOPED_TRACE(std::string(c.shown) + " at " + std::to_string(c.height) + " px, " + std::to_string(near) + " to " +
                   std::to_string(far) + " dark");
      std::string shown = c.shown;
      shown.erase(shown.find_last_not_of(' ') + 1);
      EXPECT_EQ(Read(c.shown, BandEdgeOverLastDigit(c.shown, c.height, near, far)).first, shown);
    }
  }
}

// A side seat's camera zooming in softens the board and codes it coarsely: one segment of a units
// digit falls below the threshold while the rest of the digit passes in full (19's upper right
// stroke at half its light, read 15; 18's, read 16), at the zone's side where the zoom pushed the
// digit up to it, or inside. `level` is the dimmed stroke's share of its light; `zoom` how far the
// picture grew about the board's left side after the zone was drawn.
cv::Mat SideSeatZone(const char* shown, const char* without, int height, double level, double zoom) {
  const RenderedBoard full = RenderScoreboard(SingleFieldBoard(SevenSegmentField(shown, height), kDarkBoard));
  const RenderedBoard less = RenderScoreboard(SingleFieldBoard(SevenSegmentField(without, height), kDarkBoard));
  cv::Mat picture;
  cv::addWeighted(full.image, level, less.image, 1.0 - level, 0.0, picture);
  const cv::Matx23d grow(zoom, 0.0, 0.0, 0.0, zoom, 0.5 * picture.rows * (1.0 - zoom));
  cv::warpAffine(picture, picture, grow, picture.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  picture = ThroughCamera(picture, 0.8, 7, 55);
  const FieldTruth& zone = full.fields.front();
  return CropNormalizedRect(picture, zone.x, zone.y, zone.width, zone.height);
}

TEST(OcrPartlyDimmedDigits, ADigitLitInFullButForASegmentBelowTheThresholdIsInDoubt) {
  for (const auto& [shown, without] : {std::pair{"19", "15"}, {"18", "16"}}) {
    for (const int height : {32, 40, 48}) {
      for (const double zoom : {1.0, 1.08, 1.12}) {
        SCOPED_TRACE(std::string(shown) + " at " + std::to_string(height) + " px, zoomed " + std::to_string(zoom));
        const auto [value, word] = Read(shown, SideSeatZone(shown, without, height, 0.5, zoom));
        EXPECT_EQ(value, "");
        EXPECT_EQ(word, "faded");
      }
    }
  }
}

TEST(OcrPartlyDimmedDigits, DigitsThroughTheSameCameraReadAsShown) {
  for (const char* shown : {"19", "15", "18", "16"}) {
    for (const int height : {32, 40, 48}) {
      for (const double zoom : {1.0, 1.08, 1.12}) {
        SCOPED_TRACE(std::string(shown) + " at " + std::to_string(height) + " px, zoomed " + std::to_string(zoom));
        EXPECT_EQ(Read(shown, SideSeatZone(shown, shown, height, 1.0, zoom)).first, shown);
      }
    }
  }
}

}  // namespace
}  // namespace tessvark
