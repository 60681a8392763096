#include "tools/render/on_air_sequences.h"

#include <cmath>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "tools/render/rendered_zones.h"
#include "tools/render/scoreboard_render.h"

namespace tessvark {
namespace {

const cv::Scalar kDarkBoardColour{18, 18, 18};
const cv::Scalar kAmber{40, 190, 255};
const cv::Scalar kLightBoardColour{225, 228, 230};
const cv::Scalar kDarkDigitColour{30, 25, 20};
const cv::Scalar kGreyBoardColour{55, 55, 55};
const cv::Scalar kGreen{90, 220, 70};
constexpr double kOutline = 0.03;  // of the digit height
constexpr int kHomeScore = 17;
constexpr int kGuestScore = 3;
// A cover reaches this share of the picture beyond the zone it covers on every side.
constexpr double kCoverMargin = 0.02;

std::string ClockField(const OnAirSequence& sequence, int seconds) {
  const std::string text = OnAirClockText(seconds);
  return sequence.minute_tens_place && seconds < 600 ? " " + text : text;
}

BoardDescription Board(const OnAirSequence& sequence, const std::string& clock, bool colon_dark,
                       const std::string& home) {
  BoardDescription board;
  board.background = sequence.light_board ? kLightBoardColour : kDarkBoardColour;
  if (sequence.green_outlined) board.background = kGreyBoardColour;
  const struct {
    const char* name;
    std::string text;
    double x;
    double y;
  } fields[] = {{"clock", clock, 0.25, 0.12}, {"home_score", home, 0.12, 0.58}, {"guest_score", " 3", 0.62, 0.58}};
  for (const auto& spec : fields) {
    BoardField field;
    field.name = spec.name;
    field.text = spec.text;
    field.x = spec.x;
    field.y = spec.y;
    field.digit_height = sequence.digit_height;
    field.slant = sequence.slant;
    field.lit_colour = sequence.light_board ? kDarkDigitColour : kAmber;
    field.separator_dark = colon_dark;
    if (sequence.green_outlined) {
      field.lit_colour = kGreen;
      field.outline = kOutline;
      field.diamond_separator = true;
    }
    board.fields.push_back(std::move(field));
  }
  return board;
}

bool ColonDark(const OnAirSequence& sequence, double time) {
  if (time < kOnAirBlinkStart) return false;
  const bool first_half = time - std::floor(time) < 0.5;
  if (sequence.event == OnAirEvent::kColonDarkFirst) return first_half;
  if (sequence.event == OnAirEvent::kColonLitFirst) return !first_half;
  return false;
}

const char* BoardName(bool light) { return light ? "light board" : "dark board"; }

}  // namespace

std::string OnAirClockText(int seconds) {
  const int s = seconds % 60;
  return std::to_string(seconds / 60) + ":" + std::to_string(s / 10) + std::to_string(s % 10);
}

std::vector<AnalysisZone> OnAirZones(const OnAirSequence& sequence) {
  const std::string home = std::to_string(kHomeScore);
  std::vector<AnalysisZone> zones = AnalysisZonesOf(
      RenderScoreboard(Board(sequence, ClockField(sequence, sequence.clock_start), false, home)));
  for (AnalysisZone& zone : zones) {
    if (!sequence.light_board) continue;
    zone.processing = ZoneProcessing{};
    zone.processing->invert = true;
  }
  return zones;
}

std::vector<OnAirFrame> PlayOnAir(const OnAirSequence& sequence) {
  const std::vector<AnalysisZone> zones = OnAirZones(sequence);
  const AnalysisZone& home_zone = zones[1];
  const int count = static_cast<int>(std::lround(sequence.length / kOnAirFrameSeconds));
  const int event_frame = static_cast<int>(std::lround(kOnAirEventStart / kOnAirFrameSeconds));
  // Boards drawn without noise repeat: each is drawn once.
  std::map<std::string, cv::Mat> drawn;
  std::vector<OnAirFrame> frames;
  for (int f = 0; f < count; ++f) {
    OnAirFrame frame;
    frame.time = f * kOnAirFrameSeconds;
    const double since = frame.time - kOnAirEventStart;
    const int clock = sequence.clock_start - static_cast<int>(std::floor(frame.time + 1e-9));
    const bool blank = sequence.event == OnAirEvent::kBlankScore && since >= -1e-9;
    frame.colon_dark = ColonDark(sequence, frame.time + 1e-9);
    frame.truth = {{"clock", OnAirClockText(clock)},
                   {"home_score", blank ? "" : std::to_string(kHomeScore)},
                   {"guest_score", std::to_string(kGuestScore)}};

    const std::string clock_text = ClockField(sequence, clock);
    const std::string home_text = blank ? "  " : std::to_string(kHomeScore);
    const std::string key = clock_text + (frame.colon_dark ? "d" : "l") + home_text;
    BoardPerturbation noise;
    noise.noise_sigma = sequence.noise_sigma;
    noise.seed = static_cast<uint32_t>(f + 1);
    noise.jpeg_quality = sequence.jpeg_quality;
    if (sequence.noise_sigma > 0.0) {
      frame.picture = RenderScoreboard(Board(sequence, clock_text, frame.colon_dark, home_text), noise).image;
    } else {
      cv::Mat& picture = drawn[key];
      if (picture.empty()) {
        picture = RenderScoreboard(Board(sequence, clock_text, frame.colon_dark, home_text), noise).image;
      }
      frame.picture = picture.clone();
    }

    const bool covered = (sequence.event == OnAirEvent::kBoardCover || sequence.event == OnAirEvent::kInkCover) &&
                         since >= -1e-9 && since < sequence.seconds - 1e-9;
    if (sequence.event == OnAirEvent::kDarkFlicker && f >= event_frame && f < event_frame + sequence.frames) {
      frame.picture.setTo(cv::Scalar::all(0));
      frame.glitch = true;
    } else if (covered) {
      const double w = frame.picture.cols;
      const double h = frame.picture.rows;
      const cv::Rect box(static_cast<int>((home_zone.x - kCoverMargin) * w), static_cast<int>((home_zone.y - kCoverMargin) * h),
                         static_cast<int>((home_zone.width + 2 * kCoverMargin) * w),
                         static_cast<int>((home_zone.height + 2 * kCoverMargin) * h));
      const bool board_colour = sequence.event == OnAirEvent::kBoardCover;
      const cv::Scalar ink = sequence.light_board ? kDarkDigitColour : kAmber;
      const cv::Scalar board = sequence.light_board ? kLightBoardColour : kDarkBoardColour;
      cv::rectangle(frame.picture, box, board_colour ? board : ink, cv::FILLED);
      frame.glitch = true;
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<OnAirSequence> OnAirCorpus(bool variants) {
  std::vector<OnAirSequence> base;
  for (bool light : {false, true}) {
    auto add = [&](std::string name, OnAirEvent event, int frames, double seconds, int clock_start = 602,
                   bool tens_place = true) {
      OnAirSequence sequence;
      sequence.name = name + ", " + BoardName(light);
      sequence.event = event;
      sequence.light_board = light;
      sequence.frames = frames;
      sequence.seconds = seconds;
      sequence.clock_start = clock_start;
      sequence.minute_tens_place = tens_place;
      base.push_back(std::move(sequence));
    };
    add("steady", OnAirEvent::kSteady, 0, 0.0);
    add("flicker of 1 frame", OnAirEvent::kDarkFlicker, 1, 0.0);
    add("flicker of 2 frames", OnAirEvent::kDarkFlicker, 2, 0.0);
    add("board-colour cover of 0.5 s", OnAirEvent::kBoardCover, 0, 0.5);
    add("board-colour cover of 1 s", OnAirEvent::kBoardCover, 0, 1.0);
    add("digit-colour cover of 1 s", OnAirEvent::kInkCover, 0, 1.0);
    add("blank field", OnAirEvent::kBlankScore, 0, 0.0);
    add("colon dark first, 10:02 on", OnAirEvent::kColonDarkFirst, 0, 0.0);
    add("colon dark first, 1:13 on", OnAirEvent::kColonDarkFirst, 0, 0.0, 73, false);
    add("colon lit first, 10:02 on", OnAirEvent::kColonLitFirst, 0, 0.0);
    add("colon lit first, 1:13 on", OnAirEvent::kColonLitFirst, 0, 0.0, 73, false);
  }
  if (!variants) return base;
  std::vector<OnAirSequence> corpus;
  for (const OnAirSequence& sequence : base) {
    for (double slant : {0.0, 0.12}) {
      for (int height : {28, 48}) {
        for (double noise : {0.0, 5.0}) {
          OnAirSequence variant = sequence;
          variant.slant = slant;
          variant.digit_height = height;
          variant.noise_sigma = noise;
          corpus.push_back(std::move(variant));
        }
      }
    }
  }
  // A colon that goes fully dark on a compressed green graphic, leaning 10 degrees, its minutes'
  // tens place blank: in the dark half the picture alone may read seconds and tenths (" 0:22" as
  // 0.2).
  for (const int start : {25, 73, 602}) {
    for (int height : {32, 40, 48}) {
      for (double noise : {0.0, 4.0}) {
        OnAirSequence sequence;
        sequence.name = "green outlined, colon dark first, " + OnAirClockText(start) + " on";
        sequence.event = OnAirEvent::kColonDarkFirst;
        sequence.clock_start = start;
        sequence.slant = std::tan(10.0 * CV_PI / 180.0);
        sequence.digit_height = height;
        sequence.noise_sigma = noise;
        sequence.green_outlined = true;
        sequence.jpeg_quality = 60;
        corpus.push_back(std::move(sequence));
      }
    }
  }
  return corpus;
}

}  // namespace tessvark
