#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "ocr/analysis_core.h"

// An analysis core whose one zone reads what the test hands it, on a clock the test sets: how the
// analysis weighs a zone's readings against what it showed, step by step. And the readings such
// tests weigh.

namespace tessvark::testing {

inline std::shared_ptr<WorkingFrame> Frame(int32_t number) {
  auto frame = std::make_shared<WorkingFrame>();
  frame->image = cv::Mat(120, 200, CV_8UC3, cv::Scalar(number % 64, 128, 0));
  frame->frame_number = number;
  frame->profile_key = "srt\ncamera";
  frame->source = SourceContext{"srt", "camera", "1"};
  return frame;
}

inline AnalysisZone Zone(const char* role) {
  AnalysisZone zone;
  zone.id = role;
  zone.role = role;
  zone.x = zone.y = 0.1;
  zone.width = zone.height = 0.2;
  return zone;
}

// A core on a clock the test sets, whose one zone reads `answer`.
struct OneZone {
  explicit OneZone(const char* role) {
    setup.generation = 1;
    setup.zones = {Zone(role)};
  }
  StateValue Read(const ZoneValue& reading) {
    answer = reading;
    return *core.Analyze(Frame(++frame), setup, false).state.Find(key);
  }

  ZoneValue answer;
  double now = 10.0;
  int32_t frame = 0;
  std::string key;
  AnalysisSetup setup;
  AnalysisCore core{"agent", [] { return std::string("2026-01-01T00:00:00Z"); }, [this] { return now; }, 0.0, 0.0,
                    [this](const cv::Mat&, const AnalysisZone&, const ClockLayoutMemory*) { return answer; }};
};

// A stored reading of a guest score, or of a clock in `mode` (with seconds to lose where it is
// not taken).
inline RoleReading Reading(StateValue value, const std::string& status, const char* mode = nullptr) {
  RoleReading r;
  r.role = mode ? "clock" : "guest_score";
  r.value = std::move(value);
  r.clock_mode = mode ? StateValue::MakeString(mode) : StateValue::MakeNull();
  r.clock_seconds = mode ? StateValue::MakeDouble(1.0) : StateValue::MakeNull();
  r.status = status;
  return r;
}
inline RoleReading Score(int64_t value, const std::string& status) {
  return Reading(StateValue::MakeInt(value), status);
}
inline RoleReading Time(const char* text, const std::string& status, const char* mode = "minutes") {
  return Reading(StateValue::MakeString(text), status, mode);
}

// What a score's zone reads, with the reader's word.
inline ZoneValue ScoreRead(int64_t value, const char* status) {
  return ZoneValue{StateValue::MakeInt(value), StateValue::MakeNull(), StateValue::MakeNull(), status};
}

}  // namespace tessvark::testing
