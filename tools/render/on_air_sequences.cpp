#include "tools/render/on_air_sequences.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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
constexpr int kGuestScore = 3;
// A cover reaches this share of the picture beyond the zone it covers on every side.
constexpr double kCoverMargin = 0.02;

std::string ClockField(const OnAirSequence& sequence, int seconds) {
  const std::string text = OnAirClockText(seconds);
  return sequence.minute_tens_place && seconds < 600 ? " " + text : text;
}

std::string ScoreField(int score) { return score < 10 ? " " + std::to_string(score) : std::to_string(score); }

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
  } fields[] = {{"clock", clock, 0.25, 0.12},
                {"home_score", home, 0.12, 0.58},
                {"guest_score", ScoreField(kGuestScore), 0.62, 0.58}};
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

// Where the ink of a field's digits begins and ends across the picture, in pixels: from the left
// of its first lit digit (at its foot, where a leaning digit stands furthest left; of its right
// side where a 1 lights only that) to the right of its last (at its top).
struct InkSpan {
  double left = 0.0;
  double right = 0.0;
};

InkSpan DigitInkSpan(const BoardField& field, double picture_width) {
  const double hd = field.digit_height;
  const double digit = field.digit_width * hd;
  // The fields' texts hold no separator before their first lit digit.
  const size_t first = std::min(field.text.find_first_not_of(' '), field.text.size() - 1);
  double left = field.x * picture_width + first * (digit + field.cell_gap * hd);
  if (field.text[first] == '1') left += digit - field.thickness * hd;
  return InkSpan{left, field.x * picture_width + FieldTextWidth(field)};
}

const BoardField& FieldNamed(const BoardDescription& board, const char* name) {
  for (const BoardField& field : board.fields) {
    if (field.name == name) return field;
  }
  return board.fields.front();
}

// The box a cover of one field puts on the picture: over the covered zone and `kCoverMargin`
// beyond it, and for a cover beside a neighbour, on to `cover_gap` pixels of the neighbour's digits.
cv::Rect CoverBox(const OnAirSequence& sequence, const std::vector<AnalysisZone>& zones, const cv::Size& picture) {
  const double w = picture.width;
  const double h = picture.height;
  const double gap = sequence.cover_gap;
  const AnalysisZone& clock = zones[0];
  const AnalysisZone& home = zones[1];
  const BoardDescription board = Board(sequence, ClockField(sequence, sequence.clock_start), false, "17");
  const double hd = sequence.digit_height;
  auto box = [](double x0, double y0, double x1, double y1) {
    const int left = static_cast<int>(std::ceil(x0));
    const int top = static_cast<int>(std::ceil(y0));
    return cv::Rect(left, top, static_cast<int>(std::floor(x1)) - left, static_cast<int>(std::floor(y1)) - top);
  };
  if (sequence.event == OnAirEvent::kCoverBesideScores) {
    const double foot = FieldNamed(board, "home_score").y * h + hd;
    return box(DigitInkSpan(FieldNamed(board, "home_score"), w).right + gap, (clock.y - kCoverMargin) * h,
               DigitInkSpan(FieldNamed(board, "guest_score"), w).left - gap, foot);
  }
  if (sequence.event == OnAirEvent::kCoverBesideClock) {
    return box((home.x - kCoverMargin) * w, (clock.y - kCoverMargin) * h,
               DigitInkSpan(FieldNamed(board, "clock"), w).left - gap, (home.y + home.height + kCoverMargin) * h);
  }
  return box((home.x - kCoverMargin) * w, (home.y - kCoverMargin) * h, (home.x + home.width + kCoverMargin) * w,
             (home.y + home.height + kCoverMargin) * h);
}

bool CoversOneField(OnAirEvent event) {
  return event == OnAirEvent::kBoardCover || event == OnAirEvent::kInkCover ||
         event == OnAirEvent::kCoverBesideScores || event == OnAirEvent::kCoverBesideClock;
}

}  // namespace

std::string OnAirClockText(int seconds) {
  const int s = seconds % 60;
  return std::to_string(seconds / 60) + ":" + std::to_string(s / 10) + std::to_string(s % 10);
}

std::vector<AnalysisZone> OnAirZones(const OnAirSequence& sequence) {
  const std::string home = ScoreField(sequence.home_score);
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
    const bool changed = sequence.home_next >= 0 && since >= sequence.home_change - 1e-9;
    const int home = changed ? sequence.home_next : sequence.home_score;
    frame.colon_dark = ColonDark(sequence, frame.time + 1e-9);
    frame.truth = {{"clock", OnAirClockText(clock)},
                   {"home_score", blank ? "" : std::to_string(home)},
                   {"guest_score", std::to_string(kGuestScore)}};

    const std::string clock_text = ClockField(sequence, clock);
    const std::string home_text = blank ? "  " : ScoreField(home);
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

    const bool covered = CoversOneField(sequence.event) && since >= -1e-9 && since < sequence.seconds - 1e-9;
    if (sequence.event == OnAirEvent::kDarkFlicker && f >= event_frame && f < event_frame + sequence.frames) {
      frame.picture.setTo(cv::Scalar::all(0));
      frame.glitch = true;
    } else if (covered) {
      const bool board_colour = sequence.event == OnAirEvent::kBoardCover;
      const cv::Scalar ink = sequence.light_board ? kDarkDigitColour : kAmber;
      const cv::Scalar board = sequence.light_board ? kLightBoardColour : kDarkBoardColour;
      cv::rectangle(frame.picture, CoverBox(sequence, zones, frame.picture.size()), board_colour ? board : ink,
                    cv::FILLED);
      frame.glitch = true;
      frame.covered = sequence.event == OnAirEvent::kCoverBesideScores ? "clock" : "home_score";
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
    for (double seconds : {0.5, 2.0, 10.0}) {
      char length[16];
      std::snprintf(length, sizeof length, "%g s", seconds);
      add(std::string("cover beside scores, 5 to 6, ") + length, OnAirEvent::kCoverBesideScores, 0, seconds);
      add(std::string("cover beside the clock, ") + length, OnAirEvent::kCoverBesideClock, 0, seconds);
    }
    for (size_t i = base.size() - 6; i < base.size(); ++i) {
      OnAirSequence& sequence = base[i];
      sequence.home_score = 5;
      if (sequence.event == OnAirEvent::kCoverBesideScores) {
        sequence.home_next = 6;
        sequence.home_change = sequence.seconds / 2.0;
      }
      sequence.length = std::max(sequence.length, kOnAirEventStart + sequence.seconds + 1.5);
    }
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
