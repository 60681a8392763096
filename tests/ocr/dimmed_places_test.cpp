// An LED wall filmed with a shutter beating with its scan shows dark bands rolling through the
// digits: a band 40-60 % dark over one place takes its digit below the threshold, and the place
// looks blank. Such a place is in doubt ("faded"), never a blank place: 44.4 never reads 4.4, nor 44
// reads 4. A blank place whose unlit segments glow as the other digits' do is blank as before.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ocr/role_readers.h"
#include "rendered_zone.h"

namespace tessvark {
namespace {

// The zone of `shown` on an LED board of amber digits whose unlit segments glow at `glow` of the
// lit ones, with the picture's columns over its first digit place `dark` dimmer.
cv::Mat BandedZone(const char* shown, double dark, double glow) {
  BoardField field = SevenSegmentField(shown, 40);
  field.lit_colour = cv::Scalar(40, 190, 255);
  if (glow > 0.0) {
    field.ghosts = true;
    field.ghost_colour = kDarkBoard + (field.lit_colour - kDarkBoard) * glow;
  }
  cv::Mat zone = RenderedFieldZone(field, kDarkBoard);
  // The first place: the zone's margin and a digit's width, and half the gap after it; the band's
  // edge fades over two columns.
  const double margin = field.margin * field.digit_height;
  const double end = margin + (field.digit_width + 0.5 * field.cell_gap) * field.digit_height;
  for (int y = 0; y < zone.rows; ++y) {
    cv::Vec3b* row = zone.ptr<cv::Vec3b>(y);
    for (int x = 0; x < zone.cols; ++x) {
      const double inside = std::clamp((end - x) / 2.0, 0.0, 1.0);
      for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uchar>(row[x][c] * (1.0 - dark * inside));
    }
  }
  return zone;
}

TEST(OcrDimmedPlaces, APlaceABandDimsIsInDoubtNeverBlank) {
  for (const double dark : {0.4, 0.5, 0.6}) {
    for (const double glow : {0.0, 0.1}) {
      SCOPED_TRACE(std::to_string(dark) + " dark, unlit glow " + std::to_string(glow));
      const ReaderResult clock = ReadClock(BandedZone("44.4 ", dark, glow), "clock", std::nullopt, ClockFormat::Auto);
      EXPECT_FALSE(clock.has_value) << clock.text;  // was 4.4
      EXPECT_EQ(clock.status, "faded");
      const ReaderResult score = ReadNumber(BandedZone("44", dark, glow), "home_score", std::nullopt);
      EXPECT_FALSE(score.has_value) << score.number;  // was 4
      EXPECT_EQ(score.status, "faded");
    }
  }
}

TEST(OcrDimmedPlaces, ABlankPlaceGlowingAsTheDigitsDoIsBlank) {
  for (const double glow : {0.0, 0.1, 0.2}) {
    SCOPED_TRACE("unlit glow " + std::to_string(glow));
    const ReaderResult score = ReadNumber(BandedZone(" 4", 0.0, glow), "home_score", std::nullopt);
    EXPECT_TRUE(score.has_value) << score.status;
    EXPECT_EQ(score.number, 4);
    const ReaderResult clock = ReadClock(BandedZone(" 4.4 ", 0.0, glow), "clock", std::nullopt, ClockFormat::Auto);
    EXPECT_EQ(clock.text, "4.4") << clock.status;
  }
}

}  // namespace
}  // namespace tessvark
