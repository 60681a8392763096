#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "ocr/role_readers.h"

namespace tessvark {

// A zone kept as a small picture under tests/ocr, read by one reader ("clock", "number", "shot" or
// "period"): its text or number, or the reader's status word where it gave no value; and apart, the
// value ("" for none) and the status word, which a value read with a lost place's word has too.
// Empty when the picture is missing.
struct StoredReading {
  bool found = false;
  bool ok = false;
  std::string read;
  std::string value;
  std::string status;
};

inline StoredReading ReadStoredZone(const std::string& file, const std::string& reader,
                                    const std::optional<ZoneProcessing>& processing) {
  const cv::Mat zone = cv::imread(std::string(TESSVARK_SOURCE_DIR "/tests/ocr/") + file, cv::IMREAD_COLOR);
  if (zone.empty()) return {};
  ReaderResult r;
  if (reader == "clock") r = ReadClock(zone, "clock", processing, ClockFormat::Auto);
  if (reader == "number") r = ReadNumber(zone, "home_score", processing);
  if (reader == "shot") r = ReadShotClock(zone, processing);
  if (reader == "period") r = ReadPeriod(zone, processing);
  const std::string value = !r.ok ? "" : reader == "clock" ? r.text : std::to_string(r.number);
  return {true, r.ok, r.ok ? value : r.status, value, r.status};
}

// The processing a stored zone is read with: its threshold, and invert for dark digits.
inline ZoneProcessing StoredProcessing(int threshold, bool invert) {
  ZoneProcessing processing;
  processing.threshold = threshold;
  processing.invert = invert;
  return processing;
}

// Checks that a stored zone reads `expected`: its value when `value`, else the reader's status word.
inline void ExpectStoredReading(const std::string& file, const std::string& reader,
                                const std::optional<ZoneProcessing>& processing, bool value,
                                const std::string& expected) {
  const StoredReading r = ReadStoredZone(file, reader, processing);
  ASSERT_TRUE(r.found) << file;
  EXPECT_EQ(r.ok, value) << file << " read " << r.read;
  EXPECT_EQ(r.read, expected) << file;
}

}  // namespace tessvark
