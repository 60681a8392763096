// The analysis of one whole picture as the program does it: one worker step over the newest
// picture (its zones cut under the source geometry, each read by its role's reader with every
// judge the readers run, the dark-picture test, a zone's reading reused where its picture did not
// change, the values weighed and published), timed per picture.
//
// "feed": the pictures of the program's 1080p SRT feed, the Example clip's coloured board scaled
// to 1920x1080 and encoded by the ffmpeg command as process_bench's SRT caller encodes it, with
// the clock and home score zones only (two) or all 11 of the factory defaults (eleven), read with
// the identity geometry (each zone the rectangle around its field on the picture as sent) or with
// the board's corners set; and the Example clip itself (1280x720, its corners set, 11 zones).
// Successive pictures are a second of the clip apart, so that every zone is read from each; the
// "_live" captures take every second picture of the whole clip instead, as the program's feeder
// hands the worker the SRT feed (a picture each 80 ms), most of them coded from the one before.
// "look": the on-air looks where the judges of covers, light and small digits decide (a hand over
// a score, an arm over the period, a card beside the clock, light over a panel, a small distant
// board, a handheld camera over glass, ...), each picture of the look in turn.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/as_the_program.h"
#include "example_board.h"
#include "ocr/analysis_core.h"
#include "tools/example_media/example_scenes.h"
#include "tools/render/on_air_sequences.h"

namespace tessvark {
namespace {

const bool kSetUpAsTheProgram = SetUpAsTheProgram();

struct Pictures {
  std::vector<std::shared_ptr<WorkingFrame>> frames;
  AnalysisSetup setup;
};

std::shared_ptr<WorkingFrame> Frame(cv::Mat picture, int32_t number) {
  auto frame = std::make_shared<WorkingFrame>();
  frame->image = std::move(picture);
  frame->frame_number = number;
  frame->profile_key = "srt\nbench";
  frame->source = SourceContext{"srt", "bench", "1"};
  return frame;
}

// Every `every`-th picture of the Example clip as the program gets it: through the ffmpeg command
// as the SRT caller encodes it, scaled to `size` (`encode`), or as the clip itself (the Example
// player's pictures), decoded to 8-bit BGR.
std::vector<cv::Mat> ClipPictures(const cv::Size& size, bool encode, int every, std::string& error) {
  const std::string clip = std::string(TESSVARK_SOURCE_DIR) + "/resources/ui/assets/example/3.mp4";
  const std::string raw = " -f rawvideo -pix_fmt bgr24 -";
  const std::string command =
      encode ? "ffmpeg -nostdin -loglevel error -i '" + clip + "' -an -vf scale=" + std::to_string(size.width) + ":" +
                   std::to_string(size.height) +
                   " -r 25 -c:v libx264 -preset ultrafast -tune zerolatency -bf 0 -g 25 -pix_fmt yuv420p -f mpegts - |"
                   " ffmpeg -nostdin -loglevel error -f mpegts -i -" + raw
             : "ffmpeg -nostdin -loglevel error -i '" + clip + "' -an" + raw;
  std::vector<cv::Mat> pictures;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    error = "cannot run the ffmpeg command";
    return pictures;
  }
  cv::Mat picture(size, CV_8UC3);
  for (int index = 0; std::fread(picture.data, picture.total() * picture.elemSize(), 1, pipe) == 1; ++index) {
    if (index % every == 0) pictures.push_back(picture.clone());
  }
  if (pclose(pipe) != 0 || pictures.empty()) error = "the ffmpeg command gave no pictures of the Example clip";
  return pictures;
}

enum class Feed { kSrtIdentity, kSrtCorners, kExample };

Pictures FeedPictures(Feed feed, bool two_zones, int every, std::string& error) {
  Pictures out;
  ExampleBoard board;
  if (!LoadExampleBoard(std::string(TESSVARK_SOURCE_DIR) + "/resources/ui/assets/example/factory-defaults.json",
                        board, error)) {
    return out;
  }
  const cv::Size size = feed == Feed::kExample ? cv::Size(kExampleWidth, kExampleHeight) : cv::Size(1920, 1080);
  std::vector<OcrZone> zones = board.zones;
  if (two_zones) {
    std::erase_if(zones, [](const OcrZone& zone) { return zone.id != "clock" && zone.id != "home_score"; });
  }
  if (feed == Feed::kSrtIdentity) {
    zones = ZonesOnPictureAsSent(zones, board.geometry, size);
  } else {
    out.setup.geometry = board.geometry;
  }
  for (const OcrZone& zone : zones) out.setup.zones.push_back(ToAnalysisZone(zone));
  out.setup.generation = 1;
  int32_t number = 0;
  for (cv::Mat& picture : ClipPictures(size, feed != Feed::kExample, every, error)) {
    out.frames.push_back(Frame(std::move(picture), ++number));
  }
  return out;
}

Pictures LookPictures(const OnAirSequence& look) {
  Pictures out;
  out.setup.zones = OnAirZones(look);
  out.setup.generation = 1;
  int32_t number = 0;
  for (OnAirFrame& frame : PlayOnAir(look)) {
    // The look's own stretch: from its event on, as long as it lasts.
    if (frame.time < kOnAirEventStart || (look.seconds > 0.0 && frame.time > kOnAirEventStart + look.seconds)) continue;
    out.frames.push_back(Frame(std::move(frame.picture), ++number));
  }
  return out;
}

// Each iteration is one pass of steps over the pictures in turn, as the worker takes them, so that
// every iteration reads the same pictures; "picture" is the time of one step (CPU).
void TimeSteps(benchmark::State& state, const Pictures& pictures) {
  if (pictures.frames.size() < 2) {
    state.SkipWithError("no pictures to read");
    return;
  }
  AnalysisCore core("agent", [] { return std::string("t"); }, [] { return 0.0; }, 0.0, 0.0);
  for (auto _ : state) {
    for (const std::shared_ptr<WorkingFrame>& frame : pictures.frames) {
      const AnalysisStep step = core.Analyze(frame, pictures.setup, false);
      benchmark::DoNotOptimize(step.status);
    }
  }
  // What the steps read: a step that reads nothing would flatter the time.
  size_t values = 0;
  for (const RoleReading& reading : core.Readings()) values += reading.value.kind != StateKind::kNull ? 1 : 0;
  const double steps = static_cast<double>(pictures.frames.size());
  state.counters["picture"] =
      benchmark::Counter(steps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["pictures"] = steps;
  state.counters["zones"] = static_cast<double>(pictures.setup.zones.size());
  state.counters["values"] = static_cast<double>(values);
  state.counters["width"] = pictures.frames.front()->image.cols;
}

void BM_FeedPicture(benchmark::State& state, Feed feed, bool two_zones, int every = kExampleFps) {
  std::string error;
  const Pictures pictures = FeedPictures(feed, two_zones, every, error);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  TimeSteps(state, pictures);
}
BENCHMARK_CAPTURE(BM_FeedPicture, srt_identity_two, Feed::kSrtIdentity, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FeedPicture, srt_corners_two, Feed::kSrtCorners, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FeedPicture, srt_identity_eleven, Feed::kSrtIdentity, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FeedPicture, srt_corners_eleven, Feed::kSrtCorners, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FeedPicture, example_eleven, Feed::kExample, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FeedPicture, srt_identity_two_live, Feed::kSrtIdentity, true, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FeedPicture, srt_corners_two_live, Feed::kSrtCorners, true, 2)->Unit(benchmark::kMillisecond);

void BM_LookPicture(benchmark::State& state, const OnAirSequence& look) { TimeSteps(state, LookPictures(look)); }

// One benchmark per look of the lasting corpus where a judge decides, and per kind of cover of the
// short one, by name.
const bool kLooksRegistered = [] {
  std::vector<OnAirSequence> looks;
  for (const OnAirSequence& sequence : OnAirLastingCorpus(false)) {
    // The jumps of clean boards give the judges nothing to decide.
    if (sequence.event != OnAirEvent::kSteady || sequence.handheld || sequence.digit_height < 28) {
      looks.push_back(sequence);
    }
  }
  for (const OnAirSequence& sequence : OnAirCorpus(false)) {
    const bool cover_beside = sequence.event == OnAirEvent::kCoverBesideScores && sequence.seconds == 2.0;
    if (cover_beside || sequence.event == OnAirEvent::kInkCover) looks.push_back(sequence);
  }
  for (const OnAirSequence& look : looks) {
    benchmark::RegisterBenchmark(("BM_LookPicture/" + look.name).c_str(), BM_LookPicture, look)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
}  // namespace tessvark
