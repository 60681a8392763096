// Zones of boards drawn differently (tools/polygon_corpus), stored as small pictures with the
// processing estimated for them: each read a wrong value before. Each must now read right, or,
// where the ink does not tell, give no value and say why.

#include <string>

#include <gtest/gtest.h>

#include "stored_zone.h"

namespace tessvark {
namespace {

TEST(OcrDrawnBoards, ReadRightOrSayWhyNot) {
  const struct {
    const char* file;
    const char* reader;  // "clock" or "period"
    int threshold;       // of the processing estimated for the zone
    const char* expected;  // the reading, or the status word where no value is right
    bool value;
  } cases[] = {
      // A tenths point touching the digits either side and read as a colon (41:0), or lost with
      // the digit before it (11:2 for 53.2).
      {"tenths_41_0.png", "clock", 82, "separator_unclear", false},
      {"tenths_46_4.png", "clock", 134, "separator_unclear", false},
      {"tenths_53_2.png", "clock", 100, "53.2", true},
      // An LED matrix's 1 read 3 from the LEDs at its corners and joint, 47:28 read 43:28.
      {"matrix_1.png", "period", 90, "1", true},
      {"matrix_47_28.png", "clock", 106, "47:28", true},
      // Round LEDs with glow: a 0 read 8.
      {"round_leds_0.png", "period", 68, "0", true},
  };
  for (const auto& c : cases) {
    ZoneProcessing processing;
    processing.threshold = c.threshold;
    ExpectStoredReading(std::string("drawn/") + c.file, c.reader, processing, c.value, c.expected);
  }
}

}  // namespace
}  // namespace tessvark
