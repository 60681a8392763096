// A 1 is two segments, and a few pixels of them decide a place at any size. Zones of the polygon
// corpus (stored under drawn/ with the processing estimated for them) that read another value
// before: a 7 whose top bar the box left out read 1, a fat or leaning 1 read 7, a leading 1 lost
// beside the next digit, faded, or washed out by light over a light panel. Each now gives no value
// with the reader's word, or reads the shorter value only with the word of the place it lost (the
// analysis weighs such a value against the field's, see WeighShorterReading). Clear 1s and 7s and
// blank places near them keep their values.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ocr/role_readers.h"
#include "stored_zone.h"

namespace tessvark {
namespace {

struct Case {
  const char* file;
  const char* reader;  // "number", "shot" or "period"; "clock" for a time
  int threshold;       // of the processing estimated for the zone
  bool invert;
  const char* value;   // the value read, or "" for none
  const char* status;  // the reader's word
};

void ExpectReading(const Case& c) {
  const StoredReading r =
      ReadStoredZone(std::string("drawn/") + c.file, c.reader, StoredProcessing(c.threshold, c.invert));
  ASSERT_TRUE(r.found) << c.file;
  EXPECT_EQ(r.value, c.value) << c.file;
  EXPECT_EQ(r.status, c.status) << c.file;
}

TEST(OcrOneStrokes, APlaceThatHangsOnAOnesStrokesIsInDoubt) {
  const Case cases[] = {
      // A 7 whose top bar stands apart from its stroke, left out of its box: 74 read 14.
      {"ones_handheld_74.png", "number", 136, false, "", "withheld"},
      {"ones_matrix_7_24.png", "clock", 54, false, "", "withheld"},
      // A 1 whose fat or leaning stroke reached into the top bar's window: read 7.
      {"ones_handheld_1.png", "period", 126, false, "", "withheld"},
      {"ones_ghosts_1.png", "period", 93, false, "", "withheld"},
      {"ones_glare_1.png", "number", 125, true, "", "withheld"},
      {"ones_matrix_1.png", "period", 139, false, "", "withheld"},
      // A 1 read from a blob of light as wide as a whole digit (a 0 under a reflection).
      {"ones_handheld_0.png", "number", 130, false, "", "withheld"},
      // A leading 1 set close before the 4, in the 4's place of the fixed layout: 14.1 read 4.1.
      {"ones_tenths_14_1.png", "clock", 134, false, "", "places_unclear"},
      // A leading 1 faded below the threshold, or washed out by light over a light panel, that
      // left 12 read 2, 17 read 7 and 13 read 3 with no word.
      {"ones_soft_12.png", "number", 60, false, "2", "faint_ink"},
      {"ones_light_panel_17.png", "shot", 116, true, "7", "washed_out"},
      {"ones_light_panel_17_b.png", "shot", 112, true, "7", "washed_out"},
      {"ones_light_panel_13.png", "number", 132, true, "3", "washed_out"},
  };
  for (const Case& c : cases) ExpectReading(c);
}

TEST(OcrOneStrokes, ClearOnesSevensAndBlankPlacesKeepTheirValues) {
  const Case cases[] = {
      // A dot-matrix 1 whose flag reaches left of its stroke, beside a 7.
      {"ones_matrix_17.png", "shot", 123, false, "17", "ok"},
      // A dot-matrix 1 whose box took the next digit's edge for its stroke: its own dots left of
      // that edge are no 7's bar.
      {"ones_matrix_1_16.png", "clock", 88, false, "1:16", "raw"},
      // A 7 whose top bar is short and fat.
      {"ones_handheld_7.png", "period", 126, false, "7", "ok"},
      // A blank tens place beside the blur of a 2, and one whose unlit segments show at the
      // edge of light over a light panel: no 1 stands there.
      {"ones_handheld_2.png", "number", 130, false, "2", "ok"},
      {"ones_light_panel_1.png", "number", 129, true, "1", "washed_out"},
  };
  for (const Case& c : cases) ExpectReading(c);
}

}  // namespace
}  // namespace tessvark
