// One full analysis step over a 1920x1080 board with all 22 roles zoned, and the latency from
// handing the worker a frame to the end of the tick that analysed it.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bench/as_the_program.h"
#include "ocr/analysis_worker.h"
#include "tools/render/rendered_zones.h"
#include "tools/render/scoreboard_render.h"

namespace tessvark {
namespace {

const bool kSetUpAsTheProgram = SetUpAsTheProgram();

struct Board {
  // Two pictures of the board that differ by one dark pixel in every zone. The core reuses the
  // reading of a zone whose picture is unchanged; alternating the two, every step reads every
  // zone again.
  std::array<std::shared_ptr<WorkingFrame>, 2> frames;
  std::vector<AnalysisZone> zones;
  AnalysisSetup setup;  // the zones, read from the picture as it is
  double clock_width = 0.0;  // pixels, margins included
};

// The clock's text. At 16 px the recogniser confuses 3 with 8 and 5 with 6 (the accuracy corpus
// measures that); these digits it reads at every size, so that each size times a step that
// reads a whole clock.
constexpr const char* kClockText = "10:27";

// Every role on a 4 x 6 grid; all digits `digit_height` pixels tall.
Board MakeBoard(int digit_height) {
  const std::vector<std::pair<const char*, const char*>> fields = {
      {"clock", kClockText},          {"home_score", "15"},        {"guest_score", " 7"},
      {"period", "2"},             {"home_penalty_1", "1:30"},  {"home_penalty_2", "2:00"},
      {"guest_penalty_1", "0:45"}, {"guest_penalty_2", "1:15"}, {"home_penalty_player_1", "23"},
      {"home_penalty_player_2", " 8"}, {"guest_penalty_player_1", "41"}, {"guest_penalty_player_2", "12"},
      {"home_shots", "31"},        {"guest_shots", "28"},       {"shot_clock", "24"},
      {"down", "3"},               {"to_go", "10"},             {"ball_on", "35"},
      {"home_timeouts", "2"},      {"guest_timeouts", "1"},
  };
  BoardDescription board;
  board.width = 1920;
  board.height = 1080;
  for (size_t i = 0; i < fields.size(); ++i) {
    BoardField field;
    field.name = fields[i].first;
    field.text = fields[i].second;
    field.digit_height = digit_height;
    field.x = 0.02 + 0.25 * static_cast<double>(i % 4);
    field.y = 0.03 + (1.0 / 6.0) * static_cast<double>(i / 4);
    board.fields.push_back(field);
  }
  for (int side = 0; side < 2; ++side) {
    PossessionLampSpec lamp;
    lamp.name = side == 0 ? "home_possession" : "guest_possession";
    lamp.x = 0.62 + 0.2 * side;
    lamp.y = 0.92;
    lamp.diameter = 40;
    lamp.lit = side == 0;
    lamp.lit_colour = cv::Scalar(235, 235, 235);
    board.lamps.push_back(lamp);
  }
  const RenderedBoard rendered = RenderScoreboard(board);

  Board out;
  out.zones = AnalysisZonesOf(rendered);
  for (int parity = 0; parity < 2; ++parity) {
    auto frame = std::make_shared<WorkingFrame>();
    frame->image = rendered.image.clone();
    frame->frame_number = parity + 1;
    frame->profile_key = "srt\nbench";
    for (const AnalysisZone& zone : out.zones) {
      const int x = static_cast<int>(zone.x * board.width);
      const int y = static_cast<int>(zone.y * board.height);
      frame->image.at<cv::Vec3b>(y, x)[0] = static_cast<uchar>(board.background[0] + parity);
    }
    out.frames[parity] = frame;
  }
  for (const FieldTruth& truth : rendered.fields) {
    if (truth.name == "clock") out.clock_width = truth.width * board.width;
  }
  out.setup.generation = 1;
  out.setup.zones = out.zones;
  return out;
}

// One analysis step. "read": every zone's picture changed since the step before, so every zone
// is read. "unchanged": the board did not change, so every zone is cut and compared with the
// picture it was last read from, and nothing is read.
void BM_FullAnalysisStep(benchmark::State& state, bool pictures_change) {
  const Board board = MakeBoard(static_cast<int>(state.range(0)));
  AnalysisCore core("agent", [] { return std::string("t"); }, [] { return 0.0; }, 0.0, 0.0);
  // Whether the step really reads the board: small digits are at the edge of what the recogniser
  // reads, and a step that reads nothing would flatter the time.
  core.Analyze(board.frames[0], board.setup, true);
  const StateValue published = core.StateStore().Snapshot();
  if (published.Find("clock")->text != kClockText || published.Find("home")->int_value != 15) {
    state.SkipWithError("the board was not read; its time would mean nothing");
    return;
  }
  size_t next = pictures_change ? 1 : 0;
  for (auto _ : state) {
    const AnalysisStep step = core.Analyze(board.frames[next], board.setup, true);
    benchmark::DoNotOptimize(step.status);
    if (pictures_change) next = 1 - next;
  }
  state.counters["clock_px"] = board.clock_width;
  state.counters["zones"] = static_cast<double>(board.zones.size());
}
BENCHMARK_CAPTURE(BM_FullAnalysisStep, read, true)
    ->Arg(16)->Arg(28)->Arg(40)->Arg(80)->Arg(112)->Arg(120)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FullAnalysisStep, unchanged, false)->Arg(40)->Arg(120)->Unit(benchmark::kMillisecond);

void BM_SubmitToTickDone(benchmark::State& state) {
  const Board board = MakeBoard(static_cast<int>(state.range(0)));
  std::mutex mutex;
  std::condition_variable done;
  int ticks = 0;
  AnalysisWorker worker(0.0, 0.0, 0.2, [] { return std::string("t"); });
  worker.UseSteadyClock();
  worker.SetTickDoneHook([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++ticks;
    }
    done.notify_all();
  });
  worker.UpdateSetup(std::make_shared<const AnalysisSetup>(board.setup));
  worker.Start();
  int32_t number = 0;
  for (auto _ : state) {
    auto frame = std::make_shared<WorkingFrame>(*board.frames[number % 2]);
    frame->frame_number = ++number;
    std::unique_lock<std::mutex> lock(mutex);
    const int before = ticks;
    lock.unlock();
    worker.SubmitFrame(frame);
    lock.lock();
    // The first tick-done after the frame was taken and analysed ends the measurement.
    done.wait(lock, [&] { return ticks > before && !worker.IsBusy(); });
  }
  worker.Stop();
}
BENCHMARK(BM_SubmitToTickDone)->Arg(16)->Arg(40)->Arg(120)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tessvark
