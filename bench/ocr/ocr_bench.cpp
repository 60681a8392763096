#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "ocr/clock_memory.h"
#include "ocr/dark_picture.h"
#include "ocr/digit_recognition.h"
#include "ocr/image_threads.h"
#include "ocr/role_readers.h"
#include "ocr/zone_geometry.h"
#include "tests/ocr/rendered_zone.h"

namespace tessvark {
namespace {

// OpenCV works on the calling thread, as in the program.
const bool kImageWorkOnCallingThread = [] {
  KeepImageWorkOnCallingThread();
  return true;
}();

// Digit heights of 40, 80 and 120 pixels.
void DigitHeights(benchmark::internal::Benchmark* b) {
  for (int height : {40, 80, 120}) b->Arg(height);
}

void BM_RecognizeDigit(benchmark::State& state) {
  const cv::Mat zone = RenderedFieldZone(SevenSegmentField("48", static_cast<int>(state.range(0))), kDarkBoard);
  const cv::Mat prepared = PreprocessZoneImage(zone, ZoneProcessing{});
  const DigitSlot units = EqualDigitLayout(prepared.cols, prepared.rows, 2)[1];
  for (auto _ : state) benchmark::DoNotOptimize(RecognizeDigit(prepared, units));
}
BENCHMARK(BM_RecognizeDigit)->Apply(DigitHeights)->Unit(benchmark::kMicrosecond);

void BM_ReadClock(benchmark::State& state) {
  const cv::Mat zone = RenderedFieldZone(SevenSegmentField("12:34", static_cast<int>(state.range(0))), kDarkBoard);
  for (auto _ : state) benchmark::DoNotOptimize(ReadClock(zone, "clock", std::nullopt, ClockFormat::Auto));
}
BENCHMARK(BM_ReadClock)->Apply(DigitHeights)->Unit(benchmark::kMicrosecond);

// A clock in the dark half of its blinking colon ("1:11", a 1 after the colon), read with the layout
// remembered of its lit half: ReadClock's reading, then one as remembered.
void BM_ReadClockColonDark(benchmark::State& state) {
  BoardField field = SevenSegmentField("1:12", static_cast<int>(state.range(0)));
  const RememberingClockReading lit =
      ReadClockRemembering(RenderedFieldZone(field, kDarkBoard), "clock", std::nullopt, ClockFormat::Auto, nullptr);
  field.text = "1:11";
  field.separator_dark = true;
  const cv::Mat dark = RenderedFieldZone(field, kDarkBoard);
  const ClockLayoutMemory* remembered = lit.layout ? &*lit.layout : nullptr;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadClockRemembering(dark, "clock", std::nullopt, ClockFormat::Auto, remembered));
  }
  state.SetLabel(remembered != nullptr ? "remembered" : "nothing remembered");
}
BENCHMARK(BM_ReadClockColonDark)->Apply(DigitHeights)->Unit(benchmark::kMicrosecond);

void BM_ReadNumber(benchmark::State& state) {
  const cv::Mat zone = RenderedFieldZone(SevenSegmentField("48", static_cast<int>(state.range(0))), kDarkBoard);
  for (auto _ : state) benchmark::DoNotOptimize(ReadNumber(zone, "home_score", std::nullopt));
}
BENCHMARK(BM_ReadNumber)->Apply(DigitHeights)->Unit(benchmark::kMicrosecond);

// A score whose zone a cover of the neighbouring field reaches into beside its units digit (a box
// of the digits' colour through the zone's top and right edges, 3 pixels short of the digit): the
// ink at the edge is found and left out before the digits are read.
void BM_ReadNumberBesideCover(benchmark::State& state) {
  const BoardField field = SevenSegmentField(" 5", static_cast<int>(state.range(0)));
  cv::Mat zone = RenderedFieldZone(field, kDarkBoard);
  const int margin = static_cast<int>(field.margin * field.digit_height);
  cv::rectangle(zone, cv::Rect(zone.cols - margin + 3, 0, margin, zone.rows - margin), field.lit_colour, cv::FILLED);
  for (auto _ : state) benchmark::DoNotOptimize(ReadNumber(zone, "home_score", std::nullopt));
  const ReaderResult read = ReadNumber(zone, "home_score", std::nullopt);
  state.SetLabel(read.ok ? "read " + std::to_string(read.number) : "no value: " + read.status);
}
BENCHMARK(BM_ReadNumberBesideCover)->Apply(DigitHeights)->Unit(benchmark::kMicrosecond);

// A score of dark digits on a light panel, read inverted: 0 as the panel shows it, 1 under light
// over its units digit (a blob that saturates the panel there and lifts the digit), which the
// reader reads again with the threshold following the light.
void BM_ReadNumberLightPanel(benchmark::State& state) {
  BoardField field = SevenSegmentField("48", static_cast<int>(state.range(0)));
  field.lit_colour = kDarkDigits;
  cv::Mat zone = RenderedFieldZone(field, kLightBoard);
  if (state.range(1) != 0) {
    cv::Mat light(zone.size(), CV_8UC3, cv::Scalar::all(0));
    cv::circle(light, cv::Point(zone.cols * 3 / 4, zone.rows / 2), zone.rows / 2, cv::Scalar::all(120), cv::FILLED);
    cv::GaussianBlur(light, light, cv::Size(0, 0), zone.rows / 6.0);
    zone += light;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ReadNumber(zone, "home_score", Inverted()));
}
BENCHMARK(BM_ReadNumberLightPanel)->ArgsProduct({{40, 80, 120}, {0, 1}})->Unit(benchmark::kMicrosecond);

// A score in a zone over the three places of its board: 105, and 99 with its hundreds place blank.
void BM_ReadNumberThreePlaces(benchmark::State& state) {
  const char* shown = state.range(1) != 0 ? " 99" : "105";
  const cv::Mat zone = RenderedFieldZone(SevenSegmentField(shown, static_cast<int>(state.range(0))), kDarkBoard);
  for (auto _ : state) benchmark::DoNotOptimize(ReadNumber(zone, "home_score", std::nullopt));
  const ReaderResult read = ReadNumber(zone, "home_score", std::nullopt);
  state.SetLabel(read.ok ? "read " + std::to_string(read.number) : "no value: " + read.status);
}
BENCHMARK(BM_ReadNumberThreePlaces)->ArgsProduct({{40, 80, 120}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_WarpSourceFrame(benchmark::State& state) {
  const cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(40, 90, 160));
  SourceGeometry geometry;
  if (state.range(0) != 0) {
    geometry.top_left = {0.05, 0.08};
    geometry.top_right = {0.93, 0.04};
    geometry.bottom_right = {0.96, 0.95};
    geometry.bottom_left = {0.02, 0.9};
  }
  for (auto _ : state) benchmark::DoNotOptimize(WarpSourceFrame(frame, geometry));
}
// 0: the identity geometry (a copy), 1: a skewed quadrilateral (a perspective warp).
BENCHMARK(BM_WarpSourceFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The test of a whole source picture for being dark, made in a step where a zone reads no value.
// 0: a dark picture, looked at whole; 1: a camera's picture, lit from its first rows.
void BM_PictureIsDark(benchmark::State& state) {
  const cv::Mat frame(1080, 1920, CV_8UC3, state.range(0) == 0 ? cv::Scalar(18, 18, 18) : cv::Scalar(40, 90, 160));
  for (auto _ : state) benchmark::DoNotOptimize(PictureIsDark(frame));
}
BENCHMARK(BM_PictureIsDark)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessvark
