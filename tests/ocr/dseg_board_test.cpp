// Zones set in a widely used seven-segment typeface (DSEG, drawn by tools/dseg_corpus), stored
// as small pictures: each read a wrong value or none before the reader knew the four-bar 7, a 1
// at the right of its cell, thin faces' lone bars and solid ink or a light board read without
// invert. Each must now read right, or, where the board shows no digit, give no value and say why.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "stored_zone.h"

namespace tessvark {
namespace {

TEST(OcrDsegBoards, ReadRightOrSayWhyNot) {
  const struct {
    const char* file;
    const char* reader;    // "clock" or "number"
    const char* expected;  // the reading, or the status word where no value is right
    bool value;
    int threshold = 0;     // of the zone's processing; 0: the default processing
  } cases[] = {
      {"seven_97.png", "number", "97", true},                // read 90: the four-bar 7
      {"seven_78.png", "number", "78", true},                // read 8
      {"italic_light_17_31.png", "clock", "17:31", true},    // read no value, then 7:31
      {"one_first_12_31.png", "clock", "12:31", true},       // read 2:31
      {"one_first_14_07.png", "clock", "14:07", true},       // read 4:07
      {"one_first_19.png", "number", "19", true},            // read 13
      {"thin_17.png", "number", "17", true},                 // read 10
      {"light_board_unprocessed.png", "number", "inverted", false},  // read 88
      {"dimmed_glass.png", "number", "all_ink", false},             // read 88
      // A light board just above a dark board's threshold, broken up by specks of noise: read 88.
      // Invert alone does not read it (the threshold lies in the board's noise either way round):
      // its settings do not fit the board.
      {"light_board_noisy_near_threshold.png", "number", "all_ink", false, 200},
  };
  for (const auto& c : cases) {
    std::optional<ZoneProcessing> processing;
    if (c.threshold > 0) processing = ZoneProcessing{.threshold = c.threshold};
    ExpectStoredReading(std::string("dseg/") + c.file, c.reader, processing, c.value, c.expected);
  }
}

}  // namespace
}  // namespace tessvark
