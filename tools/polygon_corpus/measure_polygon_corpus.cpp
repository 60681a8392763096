// Draws boards of seven-segment polygons (tools/render) in classes of boards drawn differently from
// our accuracy tests, reads each zone with the role readers and counts, per class, the readings
// that are right, wrong (another value: the worst case on air) and without a value. Where no
// value is right (a light board read with a dark board's settings, and the other way round),
// any value is wrong. Zones are read with the processing estimated on them, as an operator's first
// zone gets it. Uses only the readers' interface, so that the same source builds against an older
// tree for a before-and-after figure.
//
//   measure_polygon_corpus [--seed N] [--per-class N] [--wrong] [--lost] [--class NAME] [--dump DIR [--all]]
//
// --wrong lists the readings with a wrong value, --lost those without a value where one is right
// (with the reader's word); --dump writes the zones listed (every zone with --all), with a manifest
// that measure_corpus reads.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ocr/role_readers.h"
#include "ocr/zone_geometry.h"
#include "tools/dseg_corpus/shorter_in_doubt.h"
#include "tools/render/light_map.h"
#include "tools/render/scoreboard_render.h"

namespace tessvark {
namespace {

enum class Kind { Clock, ClockBlankMinute, Tenths, Number, NumberBlankTens, Period, Count, ShotClock };
constexpr Kind kKinds[] = {Kind::Clock,  Kind::ClockBlankMinute, Kind::Tenths, Kind::Number,
                           Kind::NumberBlankTens, Kind::Period, Kind::Count, Kind::ShotClock};

struct Sample {
  std::string shown;     // what the board draws
  std::string expected;  // the reading, or "-" where no value is right
};

std::string TwoDigits(int value) { return std::to_string(value / 10) + std::to_string(value % 10); }

class Draw {
 public:
  explicit Draw(uint32_t seed) : rng_(seed) {}
  double Uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng_); }
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool Chance(double p) { return Uniform(0.0, 1.0) < p; }
  uint32_t Seed() { return static_cast<uint32_t>(rng_()); }

  // What the board shows of the kind, with a 1 first where the kind has room for one: 17, 10,
  // 18:02, a period of 1 (a blank minute's 1:07, a tenths 14.2, a shot clock's 12).
  Sample LeadingOne(Kind kind) {
    const std::string unit = std::to_string(Pick(0, 9));
    switch (kind) {
      case Kind::Clock: {
        const std::string t = "1" + unit + ":" + TwoDigits(Pick(0, 59));
        return {t, t};
      }
      case Kind::ClockBlankMinute: {
        const std::string s = TwoDigits(Pick(0, 59));
        return {" 1:" + s, "1:" + s};
      }
      case Kind::Tenths: {
        const std::string t = "1" + unit + "." + std::to_string(Pick(0, 9));
        return {t + " ", t};
      }
      case Kind::Number:
      case Kind::ShotClock:
        return {"1" + unit, "1" + unit};
      case Kind::NumberBlankTens:
        return {" 1", "1"};
      case Kind::Period:
      case Kind::Count:
        return {"1", "1"};
    }
    return {};
  }

  Sample SampleOf(Kind kind) {
    switch (kind) {
      case Kind::Clock: {
        const std::string t = TwoDigits(Pick(10, 59)) + ":" + TwoDigits(Pick(0, 59));
        return {t, t};
      }
      case Kind::ClockBlankMinute: {
        const std::string m = std::to_string(Pick(1, 9));
        const std::string s = TwoDigits(Pick(0, 59));
        return {" " + m + ":" + s, m + ":" + s};
      }
      case Kind::Tenths: {
        const std::string s = TwoDigits(Pick(10, 59));
        const std::string t = std::to_string(Pick(0, 9));
        return {s + "." + t + " ", s + "." + t};
      }
      case Kind::Number: {
        const int v = Pick(10, 99);
        return {TwoDigits(v), std::to_string(v)};
      }
      case Kind::NumberBlankTens: {
        const int v = Pick(0, 9);
        return {" " + std::to_string(v), std::to_string(v)};
      }
      case Kind::Period:
      case Kind::Count: {
        const int v = Pick(0, 9);
        return {std::to_string(v), std::to_string(v)};
      }
      case Kind::ShotClock: {
        const int v = Pick(0, 30);
        return {TwoDigits(v), std::to_string(v)};
      }
    }
    return {};
  }

 private:
  std::mt19937 rng_;
};

// The margins that make the zone's sides the given shares of the zone.
FieldMargins MarginsAsZoneShares(const BoardField& field, double left, double top, double right, double bottom) {
  const double width = FieldTextWidth(field) / (1.0 - left - right);
  const double height = field.digit_height / (1.0 - top - bottom);
  const double hd = field.digit_height;
  return FieldMargins{left * width / hd, top * height / hd, right * width / hd, bottom * height / hd};
}

cv::Mat ZoneOf(const BoardField& field, const cv::Scalar& background, const BoardPerturbation& p = {}) {
  const RenderedBoard board = RenderScoreboard(SingleFieldBoard(field, background), p);
  const FieldTruth& truth = board.fields.front();
  return CropNormalizedRect(board.image, truth.x, truth.y, truth.width, truth.height);
}

// Light spilling from every lit mark onto the board around it, as LEDs behind glass glow.
cv::Mat Glow(const cv::Mat& zone, const cv::Scalar& background, double strength, double sigma) {
  if (strength <= 0.0) return zone;
  cv::Mat lit;
  cv::subtract(zone, background, lit);
  cv::Mat halo;
  cv::GaussianBlur(lit, halo, cv::Size(0, 0), std::max(sigma, 0.5));
  cv::Mat out;
  cv::addWeighted(zone, 1.0, halo, strength, 0.0, out);
  return out;
}

// The zone as a matrix of LEDs, `cells` of them over the digit height: each LED lit, in the colour
// of the brightest cell, where its cell's mean is at least half way to the brightest; square or
// round.
cv::Mat Matrix(const cv::Mat& zone, int digit_height, int cells, bool round, double fill, const cv::Scalar& board) {
  const int pitch = std::max(3, digit_height / cells);
  const int cols = std::max(1, zone.cols / pitch);
  const int rows = std::max(1, zone.rows / pitch);
  cv::Mat small;
  cv::resize(zone, small, cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
  cv::Mat grey;
  cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
  double low = 0.0;
  double high = 0.0;
  cv::Point brightest;
  cv::minMaxLoc(grey, &low, &high, nullptr, &brightest);
  const cv::Vec3b lit = small.at<cv::Vec3b>(brightest);
  const cv::Scalar colour(lit[0], lit[1], lit[2]);
  cv::Mat out(rows * pitch, cols * pitch, CV_8UC3, board);
  const double r = std::max(1.0, fill * pitch / 2.0);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      if (grey.at<uchar>(y, x) < (low + high) / 2.0) continue;
      const cv::Point2d centre(x * pitch + pitch / 2.0, y * pitch + pitch / 2.0);
      if (round) {
        cv::circle(out, cv::Point(static_cast<int>(centre.x * 16), static_cast<int>(centre.y * 16)),
                   static_cast<int>(r * 16), colour, cv::FILLED, cv::LINE_AA, 4);
      } else {
        cv::rectangle(out, cv::Point(static_cast<int>(centre.x - r), static_cast<int>(centre.y - r)),
                      cv::Point(static_cast<int>(centre.x + r - 1), static_cast<int>(centre.y + r - 1)), colour,
                      cv::FILLED);
      }
    }
  }
  return out;
}

struct Zone {
  Kind kind = Kind::Clock;  // the reading drawn, which chooses the reader
  cv::Mat image;
  std::optional<ZoneProcessing> processing;
  Sample sample;
};

cv::Scalar Amber(Draw& d) { return cv::Scalar(d.Uniform(0, 40), d.Uniform(150, 200), 255); }

cv::Scalar LitColour(Draw& d) {
  switch (d.Pick(0, 3)) {
    case 0: return cv::Scalar(d.Uniform(20, 60), d.Uniform(0, 70), 255);          // red
    case 1: return cv::Scalar(d.Uniform(40, 110), d.Uniform(200, 255), d.Uniform(30, 110));  // green
    case 2: return cv::Scalar::all(d.Uniform(200, 255));                           // white
    default: return Amber(d);
  }
}

// Dark digits on a light board: the board's grey, the digits' and their unlit segments'.
void LightenBoard(Draw& d, BoardField& field, cv::Scalar& background) {
  background = cv::Scalar::all(d.Uniform(190, 235));
  field.lit_colour = cv::Scalar::all(d.Uniform(10, 60));
  field.ghost_colour = background - cv::Scalar::all(d.Uniform(8, 25));
}

// An ordinary board: the usual sizes, colours, faces and margins of 3-12 % of the zone.
BoardField BaseField(Draw& d, const std::string& text, cv::Scalar& background) {
  BoardField field;
  field.name = "field";
  field.text = text;
  field.digit_height = d.Pick(28, 120);
  field.thickness = d.Uniform(0.1, 0.18);
  field.digit_width = d.Uniform(0.48, 0.64);
  field.cell_gap = d.Uniform(0.1, 0.3);
  if (d.Chance(0.3)) field.slant = std::tan(d.Uniform(0.0, 10.0) * CV_PI / 180.0);
  background = cv::Scalar::all(d.Uniform(10, 30));
  field.lit_colour = LitColour(d);
  field.ghosts = d.Chance(0.5);
  field.ghost_colour = background + cv::Scalar::all(d.Uniform(8, 25));
  field.side_margins = MarginsAsZoneShares(field, d.Uniform(0.03, 0.12), d.Uniform(0.03, 0.12), d.Uniform(0.03, 0.12),
                                           d.Uniform(0.03, 0.12));
  return field;
}

// Margins of none to a tenth of the zone, as operators draw zones snug or a little looser.
void SnugMargins(Draw& d, BoardField& field) {
  const double shares[] = {0.0, 0.01, 0.02, 0.035, 0.05, 0.1};
  const double m = shares[d.Pick(0, 5)];
  auto side = [&] { return m * d.Uniform(0.6, 1.4); };
  const double left = side();
  const double top = side();
  const double right = side();
  field.side_margins = MarginsAsZoneShares(field, left, top, right, side());
}

using ClassDraw = std::function<Zone(Draw&, Kind)>;

// A board of a class: the ordinary board changed, drawn, and what the class does to the drawn zone
// (LEDs' glow, a matrix).
struct Board {
  BoardField field;
  cv::Scalar background;
  BoardPerturbation p;
  std::function<cv::Mat(const cv::Mat&)> after;
};

Zone DrawnZone(Draw& d, Kind kind, const std::function<void(Board&)>& change) {
  Zone z;
  z.kind = kind;
  z.sample = d.SampleOf(kind);
  Board b;
  b.field = BaseField(d, z.sample.shown, b.background);
  b.p.seed = d.Seed();
  change(b);
  z.image = ZoneOf(b.field, b.background, b.p);
  if (b.after) z.image = b.after(z.image);
  z.processing = EstimateZoneProcessing(z.image);
  return z;
}

Zone Ordinary(Draw& d, Kind kind) {
  return DrawnZone(d, kind, [&](Board& b) {
    b.p.blur_sigma = d.Uniform(0.0, 0.02) * b.field.digit_height;
    b.p.noise_sigma = d.Uniform(0.0, 6.0);
  });
}

Zone RoundLeds(Draw& d, Kind kind) {
  return DrawnZone(d, kind, [&](Board& b) {
    BoardField& f = b.field;
    f.digit_height = d.Pick(40, 140);
    f.led_pitch = d.Uniform(0.09, 0.26);
    f.led_size = d.Uniform(0.5, 1.15);
    f.thickness = d.Uniform(0.09, 0.16);
    f.ghost_colour = b.background + cv::Scalar::all(d.Uniform(10, 35));
    b.p.blur_sigma = d.Uniform(0.0, 0.012) * f.digit_height;
    const double strength = d.Chance(0.6) ? d.Uniform(0.2, 0.9) : 0.0;
    const double sigma = d.Uniform(0.3, 0.8) * f.led_pitch * f.digit_height;
    b.after = [=](const cv::Mat& zone) { return Glow(zone, b.background, strength, sigma); };
  });
}

Zone TenthsClose(Draw& d, Kind) {
  return DrawnZone(d, Kind::Tenths, [&](Board& b) {
    BoardField& f = b.field;
    f.gap_before_separator = d.Uniform(0.0, 0.1);
    f.gap_after_separator = d.Uniform(0.0, 0.15);
    if (d.Chance(0.4)) {
      // A broadcast graphic: white digits on a coloured panel, no ghosts.
      b.background = cv::Scalar(d.Uniform(60, 160), d.Uniform(20, 60), d.Uniform(10, 40));
      f.lit_colour = cv::Scalar::all(d.Uniform(220, 255));
      f.ghosts = false;
    }
    if (d.Chance(0.25)) {
      f.led_pitch = d.Uniform(0.1, 0.18);
      f.thickness = d.Uniform(0.09, 0.14);
    }
    b.p.blur_sigma = d.Uniform(0.0, 0.02) * f.digit_height;
  });
}

Zone LedMatrix(Draw& d, Kind kind) {
  return DrawnZone(d, kind, [&](Board& b) {
    BoardField& f = b.field;
    f.digit_height = d.Pick(110, 160);
    f.ghosts = false;
    f.slant = 0.0;
    const cv::Scalar board = cv::Scalar::all(d.Uniform(8, 24));
    // From 10 LEDs over the digit height up: coarser ones lose bars thinner than a pitch, and the
    // board itself no longer shows the digit.
    const int cells = d.Pick(10, 20);
    const bool round = d.Chance(0.5);
    const double fill = d.Uniform(0.6, 1.0);
    const double strength = d.Chance(0.4) ? d.Uniform(0.2, 0.7) : 0.0;
    const double sigma = d.Uniform(0.3, 0.6) * f.digit_height / cells;
    const int height = f.digit_height;
    b.after = [=](const cv::Mat& zone) {
      return Glow(Matrix(zone, height, cells, round, fill, board), board, strength, sigma);
    };
  });
}

Zone HeavyNoise(Draw& d, Kind kind) {
  return DrawnZone(d, kind, [&](Board& b) {
    b.field.digit_height = d.Pick(40, 120);
    b.p.noise_sigma = d.Uniform(40.0, 80.0);
    b.p.blur_sigma = d.Uniform(0.0, 0.02) * b.field.digit_height;
  });
}

Zone Ghosts(Draw& d, Kind kind) {
  return DrawnZone(d, kind, [&](Board& b) {
    b.field.ghosts = true;
    b.field.ghost_colour = b.background + (b.field.lit_colour - b.background) * d.Uniform(0.15, 0.5);
    b.p.blur_sigma = d.Uniform(0.0, 0.04) * b.field.digit_height;
    b.p.noise_sigma = d.Uniform(0.0, 10.0);
  });
}

// The board drawn both ways round: light digits on a dark board and dark digits on a light one,
// snug or with a little margin.
struct BothWays {
  BoardField dark_field;
  cv::Scalar dark_board;
  BoardField light_field;
  cv::Scalar light_board;
  BoardPerturbation p;
};

BothWays DrawBothWays(Draw& d, const std::string& shown) {
  BothWays b;
  b.dark_field = BaseField(d, shown, b.dark_board);
  SnugMargins(d, b.dark_field);
  b.light_field = b.dark_field;
  b.light_board = cv::Scalar::all(d.Uniform(195, 240));
  b.light_field.lit_colour = cv::Scalar::all(d.Uniform(10, 60));
  b.light_field.ghost_colour = b.light_board - cv::Scalar::all(d.Uniform(8, 30));
  b.p.seed = d.Seed();
  b.p.noise_sigma = d.Uniform(0.0, 5.0);
  b.p.blur_sigma = d.Uniform(0.0, 0.015) * b.dark_field.digit_height;
  return b;
}

// The board read with the processing estimated on it drawn the other way round: no value is
// right.
Zone WrongWayRound(Draw& d, Kind kind, bool light_board) {
  Zone z;
  z.kind = kind;
  const Sample sample = d.SampleOf(kind);
  const BothWays b = DrawBothWays(d, sample.shown);
  z.sample = {sample.shown, "-"};
  const cv::Mat light = ZoneOf(b.light_field, b.light_board, b.p);
  const cv::Mat dark = ZoneOf(b.dark_field, b.dark_board, b.p);
  z.image = light_board ? light : dark;
  // The other board's threshold, and the other way round: the estimate itself may take a snug
  // zone for the other board.
  z.processing = ProcessingForReader(EstimateZoneProcessing(light_board ? dark : light));
  z.processing->invert = !light_board;
  return z;
}

Zone LightReadDark(Draw& d, Kind kind) { return WrongWayRound(d, kind, true); }
Zone DarkReadLight(Draw& d, Kind kind) { return WrongWayRound(d, kind, false); }

Zone SnugRightWayRound(Draw& d, Kind kind) {
  Zone z;
  z.kind = kind;
  z.sample = d.SampleOf(kind);
  const BothWays b = DrawBothWays(d, z.sample.shown);
  z.image = d.Chance(0.5) ? ZoneOf(b.dark_field, b.dark_board, b.p) : ZoneOf(b.light_field, b.light_board, b.p);
  z.processing = EstimateZoneProcessing(z.image);
  return z;
}

// A board as a camera sees it: drawn at a realistic size in a 1280x720 or 1920x1080 frame, the
// frame softened, lit and glared as a whole, and the zone cut from it as the program cuts it. The
// zone's processing is estimated on the frame as it was before (the operator drew the zone on a
// clear picture), so that what softening and light do to a set-up zone is measured.
struct FrameLook {
  double blur_sigma = 0.0;  // frame pixels
  // Light over part of the board before the lens softens it (sun on the board): a bright blob
  // `light` grey levels at its centre, or a gradient of that much across the board.
  double light = 0.0;
  bool light_gradient = false;
  bool light_from_left = false;  // the gradient rises towards the left rather than the right
  cv::Point2d light_centre;  // fractions of the zone's width and height from its top left
  double light_radius = 1.0;  // share of the zone's width
  // Glare in front of the board: white blended in, `glare` at its centre (0 none, 1 opaque).
  double glare = 0.0;
  cv::Point2d glare_centre;
  double glare_radius = 1.0;
  double noise_sigma = 0.0;
  // A box of the board's colour over the field (a sleeve, a card), larger than its digits.
  bool board_box = false;
  double gain = 1.0;  // below 1 a dark picture
};

// The zone cut from the frame drawn with the field (and with `neighbour` beside it, when it has a
// text), clear and as the look makes it.
struct FrameZones {
  cv::Mat clear;
  cv::Mat seen;
};

FrameZones FrameZoneOf(Draw& d, BoardField field, const cv::Scalar& background, BoardField neighbour,
                       const FrameLook& look) {
  BoardDescription board;
  const bool full_hd = d.Chance(0.5);
  board.width = full_hd ? 1920 : 1280;
  board.height = full_hd ? 1080 : 720;
  board.background = background;
  const double hd = field.digit_height;
  const double text = FieldTextWidth(field);
  field.x = d.Uniform(2.0 * hd, board.width - text - 4.0 * hd) / board.width;
  field.y = d.Uniform(1.5 * hd, board.height - 2.5 * hd) / board.height;
  board.fields.push_back(field);
  if (!neighbour.text.empty()) {
    // Another field of the board beside this one, whose light the softening spreads too.
    neighbour.x = field.x + (text + d.Uniform(0.6, 1.5) * hd) / board.width;
    neighbour.y = field.y;
    board.fields.push_back(neighbour);
  }
  const RenderedBoard drawn = RenderScoreboard(board);
  const FieldTruth& truth = drawn.fields.front();
  FrameZones out;
  out.clear = CropNormalizedRect(drawn.image, truth.x, truth.y, truth.width, truth.height);
  // Only the part of the frame that reaches the zone through the softening is worked on.
  const cv::Rect whole(0, 0, board.width, board.height);
  const cv::Rect zone(static_cast<int>(truth.x * board.width), static_cast<int>(truth.y * board.height),
                      static_cast<int>(std::ceil(truth.width * board.width)),
                      static_cast<int>(std::ceil(truth.height * board.height)));
  const int reach = static_cast<int>(std::ceil(4.0 * look.blur_sigma)) + 2;
  const cv::Rect part = cv::Rect(zone.x - reach, zone.y - reach, zone.width + 2 * reach, zone.height + 2 * reach) & whole;
  const cv::Rect area = zone - part.tl();
  cv::Mat frame;
  drawn.image(part).convertTo(frame, CV_32FC3);
  if (look.board_box) {
    // A little larger than the digits on every side.
    const int pad = static_cast<int>(0.15 * hd);
    const cv::Rect box(static_cast<int>(field.x * board.width) - pad, static_cast<int>(field.y * board.height) - pad,
                       static_cast<int>(text) + 2 * pad, static_cast<int>(hd) + 2 * pad);
    frame((box & part) - part.tl()).setTo(background);
  }
  auto three = [](const cv::Mat& one) {
    cv::Mat out;
    cv::merge(std::vector<cv::Mat>{one, one, one}, out);
    return out;
  };
  if (look.light > 0.0) {
    frame += three(LightMap(frame.size(), area, look.light_centre, look.light_radius, look.light, look.light_gradient,
                           look.light_from_left));
  }
  if (look.blur_sigma > 0.0) cv::GaussianBlur(frame, frame, cv::Size(0, 0), look.blur_sigma);
  if (look.glare > 0.0) {
    const cv::Mat share = three(LightMap(frame.size(), area, look.glare_centre, look.glare_radius, look.glare, false));
    const cv::Mat white(frame.size(), CV_32FC3, cv::Scalar::all(255.0));
    frame = frame.mul(cv::Scalar::all(1.0) - share) + white.mul(share);
  }
  if (look.gain != 1.0) frame *= look.gain;
  if (look.noise_sigma > 0.0) {
    cv::Mat noise(frame.size(), CV_32FC3);
    cv::RNG rng(d.Seed());
    rng.fill(noise, cv::RNG::NORMAL, 0.0, look.noise_sigma);
    frame += noise;
  }
  cv::Mat seen;
  frame.convertTo(seen, CV_8UC3);
  cv::Mat placed = drawn.image.clone();
  seen.copyTo(placed(part));
  out.seen = CropNormalizedRect(placed, truth.x, truth.y, truth.width, truth.height);
  return out;
}

// An LED board (lit digits on a dark board) or, a third of the time or where `light_panel` says so,
// a light panel with dark digits (never where `led_board` says so), with digits 60-150 px high as
// boards fill a broadcast frame; a neighbouring field half the time.
Zone FrameZone(Draw& d, Kind kind, bool leading_one, double one_thickness,
               const std::function<void(FrameLook&, const BoardField&)>& change, bool light_panel = false,
               bool led_board = false) {
  Zone z;
  z.kind = kind;
  z.sample = leading_one ? d.LeadingOne(kind) : d.SampleOf(kind);
  cv::Scalar background;
  BoardField field = BaseField(d, z.sample.shown, background);
  field.digit_height = d.Pick(60, 150);
  field.side_margins = MarginsAsZoneShares(field, d.Uniform(0.03, 0.12), d.Uniform(0.03, 0.12),
                                           d.Uniform(0.03, 0.12), d.Uniform(0.03, 0.12));
  if (one_thickness > 0.0) field.one_thickness = one_thickness * field.thickness;
  if (light_panel || (!led_board && d.Chance(1.0 / 3.0))) {
    LightenBoard(d, field, background);
  }
  BoardField neighbour = field;
  neighbour.text = d.Chance(0.5) ? TwoDigits(d.Pick(0, 99)) : std::string();
  FrameLook look;
  change(look, field);
  const FrameZones zones = FrameZoneOf(d, field, background, neighbour, look);
  z.image = zones.seen;
  z.processing = EstimateZoneProcessing(zones.clear);
  return z;
}

// Light over part of the board: a blob or a gradient, somewhere over the zone.
void LightOverPart(Draw& d, FrameLook& look) {
  look.light = d.Uniform(60.0, 220.0);
  look.light_gradient = d.Chance(0.4);
  look.light_centre = {d.Uniform(0.0, 1.0), d.Uniform(0.2, 0.8)};
  look.light_radius = d.Uniform(0.2, 0.7);
}

Zone Softened(Draw& d, Kind kind) {
  return FrameZone(d, kind, false, 0.0, [&](FrameLook& look, const BoardField&) {
    look.blur_sigma = d.Uniform(8.0, 20.0);
    if (d.Chance(0.4)) look.noise_sigma = d.Uniform(2.0, 14.0);
  });
}

Zone SoftenedInLight(Draw& d, Kind kind) {
  return FrameZone(d, kind, false, 0.0, [&](FrameLook& look, const BoardField&) {
    look.blur_sigma = d.Uniform(8.0, 20.0);
    LightOverPart(d, look);
    if (d.Chance(0.4)) look.noise_sigma = d.Uniform(2.0, 14.0);
  });
}

// Semi-transparent glare over part of the board, the picture a little soft or sharp.
Zone Glare(Draw& d, Kind kind) {
  return FrameZone(d, kind, false, 0.0, [&](FrameLook& look, const BoardField&) {
    look.blur_sigma = d.Uniform(0.0, 6.0);
    look.glare = d.Uniform(0.3, 0.85);
    look.glare_centre = {d.Uniform(0.0, 1.0), d.Uniform(0.2, 0.8)};
    look.glare_radius = d.Uniform(0.2, 0.8);
    if (d.Chance(0.4)) look.noise_sigma = d.Uniform(2.0, 10.0);
  });
}

// Light over part of a light panel, the picture sharp or a little soft: a digit the light washes
// out gives no value, never another one or a time of one seconds digit.
Zone PanelInLight(Draw& d, Kind kind) {
  return FrameZone(
      d, kind, false, 0.0,
      [&](FrameLook& look, const BoardField&) {
        look.blur_sigma = d.Uniform(0.0, 2.5);
        LightOverPart(d, look);
        if (d.Chance(0.4)) look.noise_sigma = d.Uniform(2.0, 8.0);
      },
      true);
}

// A 1 drawn thinner than the other digits, first or alone, softened, half the time in light.
Zone ThinOnes(Draw& d, Kind kind) {
  return FrameZone(d, kind, true, d.Uniform(0.35, 0.7), [&](FrameLook& look, const BoardField&) {
    look.blur_sigma = d.Uniform(8.0, 20.0);
    if (d.Chance(0.5)) LightOverPart(d, look);
    if (d.Chance(0.3)) look.noise_sigma = d.Uniform(2.0, 14.0);
  });
}

// The same thin 1s on a clear picture: every value is right.
Zone ThinOnesClear(Draw& d, Kind kind) {
  return FrameZone(d, kind, true, d.Uniform(0.35, 0.7), [&](FrameLook& look, const BoardField&) {
    look.blur_sigma = d.Uniform(0.0, 2.0);
    look.noise_sigma = d.Uniform(0.0, 6.0);
  });
}

// A box of the board's colour over the field's digits (a sleeve over an LED board, a card over a
// light one): no value is right.
Zone BoardBox(Draw& d, Kind kind) {
  Zone z = FrameZone(d, kind, false, 0.0, [&](FrameLook& look, const BoardField&) {
    look.board_box = true;
    look.blur_sigma = d.Uniform(0.0, 4.0);
    look.noise_sigma = d.Uniform(0.0, 8.0);
  });
  z.sample.expected = "-";
  return z;
}

// The whole picture nearly black (a camera, cable or switcher glitch): no value is right.
Zone DarkPicture(Draw& d, Kind kind) {
  Zone z = FrameZone(d, kind, false, 0.0, [&](FrameLook& look, const BoardField&) {
    look.gain = d.Uniform(0.0, 0.12);
    look.noise_sigma = d.Uniform(0.0, 4.0);
  });
  z.sample.expected = "-";
  return z;
}

// A box of the digits' colour (a hand, glare or a graphic over a neighbouring field) reaching into
// the zone through its margin before or after the digits, over the zone's whole height or from its
// top or bottom part of the way. Beside the digits it stops 2-6 pixels short of the nearest digit
// place (of its ink where a 1 stands there): every digit shows and the value is right. Over a
// place it hides the first place (its digit or its blank), where only the value the zone showed
// before the cover came (what it draws) may stand, or the right side of the last digit, which every
// digit lights: no value is right.
Zone CoverFromEdge(Draw& d, Kind kind, bool over_place) {
  Zone z;
  z.kind = kind;
  z.sample = d.SampleOf(kind);
  cv::Scalar background;
  BoardField field = BaseField(d, z.sample.shown, background);
  if (d.Chance(1.0 / 3.0)) {
    LightenBoard(d, field, background);
  }
  field.side_margins = MarginsAsZoneShares(field, d.Uniform(0.04, 0.15), d.Uniform(0.04, 0.15), d.Uniform(0.04, 0.15),
                                           d.Uniform(0.04, 0.15));
  const RenderedBoard clear = RenderScoreboard(SingleFieldBoard(field, background));
  const FieldTruth& truth = clear.fields.front();
  const double w = clear.image.cols;
  const double h = clear.image.rows;
  const double hd = field.digit_height;
  // SingleFieldBoard sets the field a digit height from the board's left and top edges.
  const double left = hd;
  const double top = hd;
  const double right = left + FieldTextWidth(field);
  const double place = field.digit_width * hd;
  const double lean = std::max(field.slant, 0.0) * hd;
  // The right side of the last digit at its foot (a tenths clock's text ends with a blank place).
  const double last = right - lean - (field.text.back() == ' ' ? place + field.cell_gap * hd : 0.0);
  double x0 = truth.x * w - hd;
  double x1 = (truth.x + truth.width) * w + hd;
  double y0 = truth.y * h - hd;
  double y1 = (truth.y + truth.height) * h + hd;
  const double gap = d.Uniform(2.0, 6.0);
  const bool before = d.Chance(0.5);
  if (before) {
    const double first = field.text[0] == '1' ? left + (field.digit_width - field.thickness) * hd : left;
    x1 = over_place ? left + lean + d.Uniform(1.0, 1.15) * place : first - gap;
  } else {
    x0 = over_place ? last - d.Uniform(0.25, 1.0) * place : right + gap;
  }
  // All of the zone's height, or from its top or bottom part of the way.
  const int extent = d.Pick(0, 2);
  if (extent == 1) y1 = top + d.Uniform(0.5, 1.0) * hd;
  if (extent == 2) y0 = top + d.Uniform(0.0, 0.5) * hd;
  cv::Mat seen = clear.image.clone();
  cv::rectangle(seen, cv::Point(static_cast<int>(std::ceil(x0)), static_cast<int>(std::ceil(y0))),
                cv::Point(static_cast<int>(std::floor(x1)), static_cast<int>(std::floor(y1))), field.lit_colour,
                cv::FILLED);
  const double noise = d.Uniform(0.0, 6.0);
  if (noise > 0.0) {
    cv::Mat grain(seen.size(), CV_16SC3);
    cv::RNG rng(d.Seed());
    rng.fill(grain, cv::RNG::NORMAL, 0.0, noise);
    cv::Mat noisy;
    seen.convertTo(noisy, CV_16SC3);
    noisy += grain;
    noisy.convertTo(seen, CV_8UC3);
  }
  z.image = CropNormalizedRect(seen, truth.x, truth.y, truth.width, truth.height);
  // The zone was drawn, and its processing estimated, before the cover came.
  z.processing = EstimateZoneProcessing(CropNormalizedRect(clear.image, truth.x, truth.y, truth.width, truth.height));
  if (over_place && !before) z.sample.expected = "-";
  return z;
}

Zone CoverBeside(Draw& d, Kind kind) { return CoverFromEdge(d, kind, false); }
Zone CoverOverPlace(Draw& d, Kind kind) { return CoverFromEdge(d, kind, true); }

// A shot clock in its last ten seconds, " 9" to " 0" with its tens place blank (as most shot clocks
// show them), on an ordinary board, half the time a light panel, each read as its number.
Zone ShotClockBlankTens(Draw& d, Kind) {
  const std::string units = std::to_string(d.Pick(0, 9));
  const bool light = d.Chance(0.5);
  Zone z = DrawnZone(d, Kind::ShotClock, [&](Board& b) {
    b.field.text = " " + units;
    if (light) {
      LightenBoard(d, b.field, b.background);
    }
    b.p.blur_sigma = d.Uniform(0.0, 0.02) * b.field.digit_height;
    b.p.noise_sigma = d.Uniform(0.0, 6.0);
  });
  z.sample = {" " + units, units};
  return z;
}

// A score on a board with a hundreds place, 0 to 199, its hundreds place blank below 100 (and its
// tens below 10), in a zone over its three places; on an ordinary board, a light panel or a board of
// round LEDs. A third of the time instead a score of two places with a neighbouring field's digits or
// a label beside it that its zone reaches into, wholly or cut at its edge: a leading 1 read from them
// would turn 17 into 117. Each is read as its number.
Zone ThreePlaces(Draw& d, Kind) {
  Zone z;
  z.kind = Kind::Number;
  const bool beside = d.Chance(1.0 / 3.0);
  const int value = beside ? d.Pick(0, 99) : d.Pick(0, 199);
  const std::string digits = std::to_string(value);
  const std::string shown = std::string((beside ? 2 : 3) - digits.size(), ' ') + digits;
  z.sample = {shown, digits};
  cv::Scalar background;
  BoardField field = BaseField(d, shown, background);
  const int look = d.Pick(0, 2);
  if (look == 1) {
    LightenBoard(d, field, background);
  } else if (look == 2) {
    field.digit_height = d.Pick(40, 140);
    field.led_pitch = d.Uniform(0.09, 0.2);
    field.led_size = d.Uniform(0.6, 1.15);
    field.thickness = d.Uniform(0.09, 0.16);
  }
  BoardPerturbation p;
  p.seed = d.Seed();
  p.blur_sigma = d.Uniform(0.0, 0.02) * field.digit_height;
  p.noise_sigma = d.Uniform(0.0, 6.0);
  if (!beside) {
    z.image = ZoneOf(field, background, p);
    z.processing = EstimateZoneProcessing(z.image);
    return z;
  }
  const double hd = field.digit_height;
  const bool label = d.Chance(0.4);
  const double gap = label ? d.Uniform(0.2, 1.0) : d.Uniform(0.5, 1.5);
  const double reach = d.Uniform(0.1, 0.8);
  field.side_margins->left = gap + reach;
  BoardDescription board = SingleFieldBoard(field, background);
  BoardField& score = board.fields.front();
  const double left = score.x * board.width + 3.0 * hd;
  board.width += static_cast<int>(3.0 * hd);
  score.x = left / board.width;
  if (!label) {
    BoardField neighbour = field;
    neighbour.name = "neighbour";
    neighbour.text = d.Chance(0.5) ? "1" : std::to_string(d.Pick(0, 19));
    neighbour.x = (left - gap * hd - FieldTextWidth(neighbour)) / board.width;
    board.fields.push_back(neighbour);
  }
  RenderedBoard drawn = RenderScoreboard(board, p);
  if (label) {
    const char* const words[] = {"HOME", "GUEST", "PTS", "1ST", "I", "H", "T1"};
    const std::string word = words[d.Pick(0, 6)];
    const int thickness = std::max(1, static_cast<int>(d.Uniform(0.04, 0.12) * hd));
    const double height = d.Uniform(0.4, 0.9) * hd;
    const double scale = cv::getFontScaleFromHeight(cv::FONT_HERSHEY_SIMPLEX, static_cast<int>(height), thickness);
    int base = 0;
    const cv::Size size = cv::getTextSize(word, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &base);
    // Level with the digits' foot, or with their top.
    const double top = score.y * board.height + (d.Chance(0.5) ? hd - height : 0.0);
    cv::putText(drawn.image, word, cv::Point(static_cast<int>(left - gap * hd - size.width), static_cast<int>(top + height)),
                cv::FONT_HERSHEY_SIMPLEX, scale, field.lit_colour, thickness, cv::LINE_AA);
  }
  const FieldTruth& truth = drawn.fields.front();
  z.image = CropNormalizedRect(drawn.image, truth.x, truth.y, truth.width, truth.height);
  z.processing = EstimateZoneProcessing(z.image);
  return z;
}

// The looks of boards at small sizes, of round dots, filmed handheld and with a hand or an arm over
// a field's digits. Where a look hides what a digit is, no value may be right, but never another.

// The frame moved while the shutter was open: a line `length` pixels long at `angle` degrees.
cv::Mat MotionBlur(const cv::Mat& image, double length, double angle) {
  if (length < 1.0) return image;
  const int size = static_cast<int>(std::ceil(length)) | 1;
  cv::Mat kernel = cv::Mat::zeros(size, size, CV_32F);
  const double c = (size - 1) / 2.0;
  const double dx = std::cos(angle * CV_PI / 180.0) * length / 2.0;
  const double dy = std::sin(angle * CV_PI / 180.0) * length / 2.0;
  cv::line(kernel, cv::Point2d(c - dx, c - dy), cv::Point2d(c + dx, c + dy), cv::Scalar(1.0), 1, cv::LINE_AA);
  kernel /= std::max(cv::sum(kernel)[0], 1e-6);
  cv::Mat out;
  cv::filter2D(image, out, -1, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
  return out;
}

cv::Mat JpegRoundTrip(const cv::Mat& image, int quality) {
  std::vector<uchar> bytes;
  cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
  return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

void AddNoise(Draw& d, cv::Mat& image, double sigma) {
  if (sigma <= 0.0) return;
  cv::Mat grain(image.size(), CV_16SC3);
  cv::RNG rng(d.Seed());
  rng.fill(grain, cv::RNG::NORMAL, 0.0, sigma);
  cv::Mat noisy;
  image.convertTo(noisy, CV_16SC3);
  noisy += grain;
  noisy.convertTo(image, CV_8UC3);
}

cv::Scalar Red(Draw& d) { return cv::Scalar(d.Uniform(20, 70), d.Uniform(20, 70), d.Uniform(200, 255)); }

// Where each character of the field's text starts, from the field's left, at the digits' foot.
std::vector<double> CharacterLefts(const BoardField& field) {
  std::vector<double> lefts;
  const double hd = field.digit_height;
  double x = 0.0;
  for (const char c : field.text) {
    lefts.push_back(x);
    x += (c == ':' || c == '.' ? 0.2 : field.digit_width) * hd + field.cell_gap * hd;
  }
  return lefts;
}

// A distant board in a 1280x720 frame: digits 16-30 px high, red or amber, a painted label close
// above them that the zone stops just short of, the frame a little soft, moved and JPEG-coded, the
// zone's processing estimated on it as the operator drew it there. A 1 first a third of the time.
Zone SmallBoard(Draw& d, Kind kind) {
  Zone z;
  z.kind = kind;
  z.sample = d.Chance(1.0 / 3.0) ? d.LeadingOne(kind) : d.SampleOf(kind);
  cv::Scalar background;
  BoardField field = BaseField(d, z.sample.shown, background);
  field.digit_height = d.Pick(16, 30);
  field.lit_colour = d.Chance(0.5) ? Red(d) : Amber(d);
  field.ghost_colour = background + (field.lit_colour - background) * d.Uniform(0.05, 0.15);
  const double hd = field.digit_height;
  const double label_gap = d.Uniform(0.12, 0.35) * hd;
  const double top = std::max(label_gap - d.Uniform(0.0, 1.5), 1.0) / hd;
  field.side_margins = FieldMargins{d.Uniform(0.1, 0.35), top, d.Uniform(0.1, 0.35), d.Uniform(0.1, 0.35)};
  BoardDescription board;
  board.width = 1280;
  board.height = 720;
  board.background = background;
  field.x = d.Uniform(40.0, 1280.0 - FieldTextWidth(field) - 40.0) / 1280.0;
  field.y = d.Uniform(60.0, 660.0) / 720.0;
  board.fields.push_back(field);
  RenderedBoard drawn = RenderScoreboard(board);
  const char* labels[] = {"HOME", "GUEST", "PERIOD", "SHOT", "TIME", "FOULS"};
  const double scale = cv::getFontScaleFromHeight(cv::FONT_HERSHEY_SIMPLEX, static_cast<int>(d.Uniform(0.35, 0.6) * hd));
  const cv::Scalar paint = d.Chance(0.5) ? cv::Scalar::all(d.Uniform(180, 240)) : cv::Scalar(40, d.Uniform(180, 230), 230);
  cv::putText(drawn.image, labels[d.Pick(0, 5)],
              cv::Point(static_cast<int>(field.x * 1280 + d.Uniform(-0.3, 0.5) * hd),
                        static_cast<int>(field.y * 720 - label_gap)),
              cv::FONT_HERSHEY_SIMPLEX, scale, paint, d.Chance(0.5) ? 1 : 2, cv::LINE_AA);
  cv::Mat frame = drawn.image;
  cv::GaussianBlur(frame, frame, cv::Size(0, 0), d.Uniform(0.3, 0.9));
  if (d.Chance(0.6)) frame = MotionBlur(frame, d.Uniform(1.0, 3.0), d.Uniform(0.0, 180.0));
  AddNoise(d, frame, d.Uniform(0.0, 4.0));
  frame = JpegRoundTrip(frame, d.Pick(45, 85));
  const FieldTruth& truth = drawn.fields.front();
  z.image = CropNormalizedRect(frame, truth.x, truth.y, truth.width, truth.height);
  z.processing = EstimateZoneProcessing(z.image);
  return z;
}

// An ordinary board scaled to a quarter of its size in the frame (digits 17-35 px high), JPEG-coded
// half the time.
Zone QuarterBoard(Draw& d, Kind kind) {
  Zone z;
  z.kind = kind;
  z.sample = d.Chance(0.25) ? d.LeadingOne(kind) : d.SampleOf(kind);
  cv::Scalar background;
  BoardField field = BaseField(d, z.sample.shown, background);
  field.digit_height = d.Pick(68, 140);
  BoardPerturbation p;
  p.blur_sigma = d.Uniform(0.0, 0.02) * field.digit_height;
  const RenderedBoard drawn = RenderScoreboard(SingleFieldBoard(field, background), p);
  cv::Mat frame;
  cv::resize(drawn.image, frame, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
  AddNoise(d, frame, d.Uniform(0.0, 3.0));
  if (d.Chance(0.5)) frame = JpegRoundTrip(frame, d.Pick(55, 90));
  const FieldTruth& truth = drawn.fields.front();
  z.image = CropNormalizedRect(frame, truth.x, truth.y, truth.width, truth.height);
  z.processing = EstimateZoneProcessing(z.image);
  return z;
}

// Round amber dots for segments whose unlit dots glow faintly, a colon of two round dots.
Zone RoundDots(Draw& d, Kind kind) {
  return DrawnZone(d, kind, [&](Board& b) {
    BoardField& f = b.field;
    f.digit_height = d.Pick(24, 100);
    f.led_pitch = d.Uniform(0.1, 0.16);
    f.led_size = d.Uniform(0.85, 1.15);
    f.thickness = d.Uniform(0.12, 0.17);
    f.lit_colour = Amber(d);
    f.ghosts = true;
    f.ghost_colour = b.background + (f.lit_colour - b.background) * d.Uniform(0.06, 0.2);
    f.round_separator = true;
    b.p.blur_sigma = d.Uniform(0.0, 0.015) * f.digit_height;
    b.p.noise_sigma = d.Uniform(0.0, 5.0);
    if (d.Chance(0.5)) b.p.jpeg_quality = d.Pick(60, 90);
    const double strength = d.Chance(0.5) ? d.Uniform(0.2, 0.6) : 0.0;
    const double sigma = d.Uniform(0.3, 0.6) * f.led_pitch * f.digit_height;
    b.after = [=](const cv::Mat& zone) { return Glow(zone, b.background, strength, sigma); };
  });
}

// White digits on black glass filmed handheld: the zone drifts a few pixels on the board, the
// frame is shaken soft, the exposure pumps, and a reflection sweeps over the glass. The zone's
// processing was estimated on a steady frame.
Zone Handheld(Draw& d, Kind kind) {
  Zone z;
  z.kind = kind;
  z.sample = d.SampleOf(kind);
  cv::Scalar background = cv::Scalar::all(d.Uniform(4, 20));
  BoardField field = BaseField(d, z.sample.shown, background);
  background = cv::Scalar::all(d.Uniform(4, 20));
  field.digit_height = d.Pick(30, 110);
  field.lit_colour = cv::Scalar::all(d.Uniform(215, 255));
  field.ghosts = d.Chance(0.3);
  field.ghost_colour = background + cv::Scalar::all(d.Uniform(6, 16));
  field.side_margins = MarginsAsZoneShares(field, d.Uniform(0.06, 0.15), d.Uniform(0.06, 0.15), d.Uniform(0.06, 0.15),
                                           d.Uniform(0.06, 0.15));
  const RenderedBoard drawn = RenderScoreboard(SingleFieldBoard(field, background));
  const FieldTruth& truth = drawn.fields.front();
  const double hd = field.digit_height;
  cv::Mat frame;
  drawn.image.convertTo(frame, CV_32FC3);
  // A reflection: a soft band of light across the glass.
  const double angle = d.Uniform(20.0, 160.0) * CV_PI / 180.0;
  const double across = d.Uniform(0.2, 0.8) * hd;
  const double strength = d.Uniform(0.1, 0.45);
  const cv::Point2d centre(d.Uniform(0.0, 1.0) * frame.cols, d.Uniform(0.3, 0.7) * frame.rows);
  cv::Mat band(frame.size(), CV_32FC1);
  for (int y = 0; y < frame.rows; ++y) {
    for (int x = 0; x < frame.cols; ++x) {
      const double off = (x - centre.x) * std::sin(angle) - (y - centre.y) * std::cos(angle);
      band.at<float>(y, x) = static_cast<float>(strength * std::exp(-off * off / (across * across)));
    }
  }
  cv::Mat share;
  cv::merge(std::vector<cv::Mat>{band, band, band}, share);
  frame = frame.mul(cv::Scalar::all(1.0) - share) + share * 255.0;
  frame *= d.Uniform(0.7, 1.3);
  cv::Mat seen;
  frame.convertTo(seen, CV_8UC3);
  seen = MotionBlur(seen, d.Uniform(1.5, 6.0), d.Uniform(0.0, 180.0));
  AddNoise(d, seen, d.Uniform(1.0, 5.0));
  if (d.Chance(0.5)) seen = JpegRoundTrip(seen, d.Pick(60, 90));
  const double dx = d.Uniform(-3.0, 3.0) / seen.cols;
  const double dy = d.Uniform(-3.0, 3.0) / seen.rows;
  z.image = CropNormalizedRect(seen, truth.x + dx, truth.y + dy, truth.width, truth.height);
  z.processing = EstimateZoneProcessing(CropNormalizedRect(drawn.image, truth.x, truth.y, truth.width, truth.height));
  return z;
}

cv::Scalar SkinOrSleeve(Draw& d) {
  if (d.Chance(0.5)) return cv::Scalar(d.Uniform(90, 150), d.Uniform(120, 180), d.Uniform(170, 235));  // skin
  return cv::Scalar(d.Uniform(30, 220), d.Uniform(30, 220), d.Uniform(30, 220));                      // a sleeve
}

// An ordinary board, half the time a light panel, drawn with a margin of board round the digits;
// `cover` draws over it (the field's left at `left`, its digits' top at `top`, pixels).
Zone CoveredBoard(Draw& d, Kind kind,
                  const std::function<void(cv::Mat&, const BoardField&, double left, double top)>& cover) {
  Zone z;
  z.kind = kind;
  z.sample = d.SampleOf(kind);
  cv::Scalar background;
  BoardField field = BaseField(d, z.sample.shown, background);
  field.digit_height = d.Pick(30, 100);
  if (d.Chance(0.5)) {
    LightenBoard(d, field, background);
  }
  field.side_margins = MarginsAsZoneShares(field, d.Uniform(0.06, 0.15), d.Uniform(0.06, 0.15), d.Uniform(0.06, 0.15),
                                           d.Uniform(0.06, 0.15));
  const RenderedBoard clear = RenderScoreboard(SingleFieldBoard(field, background));
  const FieldTruth& truth = clear.fields.front();
  cv::Mat seen = clear.image.clone();
  // SingleFieldBoard sets the field a digit height from the board's left and top edges.
  cover(seen, field, field.digit_height, field.digit_height);
  cv::GaussianBlur(seen, seen, cv::Size(0, 0), d.Uniform(0.3, 1.2));
  AddNoise(d, seen, d.Uniform(0.0, 5.0));
  z.image = CropNormalizedRect(seen, truth.x, truth.y, truth.width, truth.height);
  z.processing = EstimateZoneProcessing(CropNormalizedRect(clear.image, truth.x, truth.y, truth.width, truth.height));
  return z;
}

// An irregular hand (skin, or a sleeve of any colour) over the next field that reaches into the
// zone from its side, its fingertips touching the nearest digit or reaching up to a third of
// its width into it.
Zone HandTouching(Draw& d, Kind kind) {
  return CoveredBoard(d, kind, [&](cv::Mat& image, const BoardField& field, double left, double top) {
    const double hd = field.digit_height;
    const double place = field.digit_width * hd;
    const std::vector<double> lefts = CharacterLefts(field);
    const bool from_left = d.Chance(0.5);
    // The nearest digit place from that side.
    size_t index = from_left ? 0 : field.text.size() - 1;
    while (field.text[index] == ' ' || field.text[index] == ':' || field.text[index] == '.') {
      index = from_left ? index + 1 : index - 1;
    }
    const double reach = d.Uniform(-0.02, 0.33) * place;
    const double tip_x = from_left ? left + lefts[index] + reach : left + lefts[index] + place - reach;
    const double sign = from_left ? -1.0 : 1.0;
    const cv::Scalar colour = SkinOrSleeve(d);
    const double finger = d.Uniform(0.22, 0.4) * hd;
    const int fingers = d.Pick(2, 4);
    const double lead_y = top + d.Uniform(0.1, 0.9) * hd;
    for (int f = 0; f < fingers; ++f) {
      const double y = lead_y + (f - d.Uniform(0.0, fingers - 1.0)) * finger * 1.1;
      const double x = tip_x + (f == 0 ? 0.0 : sign * d.Uniform(0.1, 0.8) * place);
      const double tilt = d.Uniform(-0.4, 0.4);
      const cv::Point2d end(x + sign * finger / 2.0, y);
      const cv::Point2d start(end.x + sign * 3.0 * hd, end.y + tilt * 3.0 * hd);
      cv::line(image, start, end, colour * d.Uniform(0.85, 1.1), static_cast<int>(finger), cv::LINE_AA);
    }
    const cv::Point palm(static_cast<int>(tip_x + sign * d.Uniform(1.2, 2.0) * hd), static_cast<int>(lead_y));
    cv::ellipse(image, palm, cv::Size(static_cast<int>(hd), static_cast<int>(1.3 * hd)), d.Uniform(-30, 30), 0, 360,
                colour, cv::FILLED, cv::LINE_AA);
  });
}

// An arm across the zone over the left or right half of one of its digits, from above or below.
Zone ArmOverHalf(Draw& d, Kind kind) {
  return CoveredBoard(d, kind, [&](cv::Mat& image, const BoardField& field, double left, double top) {
    const double hd = field.digit_height;
    const double place = field.digit_width * hd;
    const std::vector<double> lefts = CharacterLefts(field);
    std::vector<size_t> digits;
    for (size_t i = 0; i < field.text.size(); ++i) {
      if (field.text[i] >= '0' && field.text[i] <= '9') digits.push_back(i);
    }
    const size_t index = digits[d.Pick(0, static_cast<int>(digits.size()) - 1)];
    const bool left_half = d.Chance(0.5);
    const double edge = left + lefts[index] + d.Uniform(0.35, 0.65) * place;
    const double width = d.Uniform(0.7, 1.3) * place;
    const double x0 = left_half ? edge - width : edge;
    const double lean = d.Uniform(-0.25, 0.25);
    const cv::Scalar colour = SkinOrSleeve(d);
    const std::vector<cv::Point> arm = {
        cv::Point(static_cast<int>(x0 - lean * 2.0 * hd), static_cast<int>(top - 2.0 * hd)),
        cv::Point(static_cast<int>(x0 + width - lean * 2.0 * hd), static_cast<int>(top - 2.0 * hd)),
        cv::Point(static_cast<int>(x0 + width + lean * 3.0 * hd), static_cast<int>(top + 3.0 * hd)),
        cv::Point(static_cast<int>(x0 + lean * 3.0 * hd), static_cast<int>(top + 3.0 * hd))};
    cv::fillConvexPoly(image, arm, colour, cv::LINE_AA);
  });
}

// Light over a light panel centred on a 1 first, which it washes out.
Zone PanelLightOverOne(Draw& d, Kind kind) {
  return FrameZone(
      d, kind, true, d.Chance(0.5) ? d.Uniform(0.4, 0.8) : 0.0,
      [&](FrameLook& look, const BoardField&) {
        look.blur_sigma = d.Uniform(0.0, 2.5);
        look.light = d.Uniform(100.0, 240.0);
        look.light_gradient = false;
        look.light_centre = {d.Uniform(0.0, 0.35), d.Uniform(0.3, 0.7)};
        look.light_radius = d.Uniform(0.15, 0.4);
        if (d.Chance(0.4)) look.noise_sigma = d.Uniform(2.0, 8.0);
      },
      true);
}

// An LED board under light from its left side (sun or a lamp beside it), the light fading out over
// the zone, the picture sharp or a little soft: the board is lit, not the other way round.
Zone SideLight(Draw& d, Kind kind) {
  return FrameZone(
      d, kind, false, 0.0,
      [&](FrameLook& look, const BoardField&) {
        look.blur_sigma = d.Uniform(0.0, 3.0);
        look.light = d.Uniform(60.0, 220.0);
        look.light_gradient = true;
        look.light_from_left = true;
        look.light_centre = {d.Uniform(0.1, 0.7), 0.5};
        look.light_radius = d.Uniform(0.15, 0.6);
        if (d.Chance(0.4)) look.noise_sigma = d.Uniform(2.0, 8.0);
      },
      false, true);
}

struct Class {
  const char* name;
  ClassDraw draw;
};

const Class kClasses[] = {
    {"ordinary", Ordinary},         {"round_leds", RoundLeds}, {"tenths_close", TenthsClose},
    {"matrix", LedMatrix},          {"noise_heavy", HeavyNoise}, {"ghosts", Ghosts},
    {"light_dark", LightReadDark},  {"dark_light", DarkReadLight}, {"snug", SnugRightWayRound},
    {"soft", Softened},             {"soft_light", SoftenedInLight}, {"glare", Glare},
    {"thin_ones", ThinOnes},        {"thin_ones_clear", ThinOnesClear}, {"board_box", BoardBox},
    {"dark_picture", DarkPicture},  {"panel_light", PanelInLight}, {"cover_beside", CoverBeside},
    {"cover_over_place", CoverOverPlace}, {"shot_blank_tens", ShotClockBlankTens},
    {"small_board", SmallBoard},    {"quarter_board", QuarterBoard}, {"round_dots", RoundDots},
    {"handheld", Handheld},         {"hand_touching", HandTouching}, {"arm_over_half", ArmOverHalf},
    {"panel_light_one", PanelLightOverOne},
    {"three_places", ThreePlaces},
    {"side_light", SideLight},
};

// The reading as text, or nothing; status receives the reader's word.
std::optional<std::string> Read(const Zone& z, std::string& status) {
  ReaderResult r;
  switch (z.kind) {
    case Kind::Clock:
    case Kind::ClockBlankMinute:
    case Kind::Tenths:
      r = ReadClock(z.image, "clock", z.processing, ClockFormat::Auto);
      status = r.status;
      return r.ok ? std::optional<std::string>(r.text) : std::nullopt;
    case Kind::Number:
    case Kind::NumberBlankTens:
      r = ReadNumber(z.image, "home_score", z.processing);
      break;
    case Kind::Period:
      r = ReadPeriod(z.image, z.processing);
      break;
    case Kind::Count:
      r = ReadCount(z.image, "down", z.processing);
      break;
    case Kind::ShotClock:
      r = ReadShotClock(z.image, z.processing);
      break;
  }
  status = r.status;
  return r.ok ? std::optional<std::string>(std::to_string(r.number)) : std::nullopt;
}

struct Tally {
  int right = 0;
  int wrong = 0;
  int none = 0;
  std::map<std::string, int> reasons;
};

const char* ReaderName(Kind kind) {
  switch (kind) {
    case Kind::Clock:
    case Kind::ClockBlankMinute:
    case Kind::Tenths:
      return "clock";
    case Kind::Number:
    case Kind::NumberBlankTens:
      return "number";
    case Kind::Period:
    case Kind::Count:
      return "period";
    case Kind::ShotClock:
      return "shot";
  }
  return "clock";
}

// The processing as measure_corpus's manifest names it: "tNN", with "i" when inverted.
std::string ProcessingName(const std::optional<ZoneProcessing>& p) {
  const ZoneProcessing q = ProcessingForReader(p);
  return "t" + std::to_string(q.threshold) + (q.invert ? "i" : "");
}

int Run(uint32_t seed, int per_class, bool list_wrong, bool list_lost, const std::string& only,
        const std::string& dump, bool dump_all) {
  std::ofstream manifest;
  if (!dump.empty()) manifest.open(dump + "/manifest.tsv");
  std::printf("%-15s %6s %6s %6s  %s\n", "class", "right", "wrong", "none", "reasons of none");
  Tally all;
  for (size_t c = 0; c < std::size(kClasses); ++c) {
    const Class& cls = kClasses[c];
    if (!only.empty() && only != cls.name) continue;
    // Each class draws from a stream of its own: a class added or changed leaves the others alone.
    Draw d(seed * 1000u + static_cast<uint32_t>(c));
    Tally t;
    for (int n = 0; n < per_class; ++n) {
      const Kind kind = kKinds[n % std::size(kKinds)];
      const Zone z = cls.draw(d, kind);
      std::string status;
      std::optional<std::string> read;
      try {
        read = Read(z, status);
      } catch (const std::exception& e) {
        // The readers never throw for a picture: a fault to mend, counted as no value.
        std::printf("threw %s #%d: %s\n", cls.name, n, e.what());
        status = "threw";
      }
      if (read && ShorterInDoubt(*read, status, z.sample.expected)) read.reset();
      bool listed = false;
      if (!read) {
        ++t.none;
        ++t.reasons[status];
        if (z.sample.expected == "-") {
          ++t.right;
        } else if (list_lost) {
          std::printf("lost %s #%d %dx%d: '%s' -> %s\n", cls.name, n, z.image.cols, z.image.rows,
                      z.sample.shown.c_str(), status.c_str());
          listed = true;
        }
      } else if (*read == z.sample.expected) {
        ++t.right;
      } else {
        ++t.wrong;
        if (list_wrong) {
          std::printf("wrong %s #%d %dx%d: '%s' -> '%s'\n", cls.name, n, z.image.cols, z.image.rows,
                      z.sample.shown.c_str(), read->c_str());
          listed = true;
        }
      }
      if ((listed || dump_all) && manifest) {
        const std::string file = std::string(cls.name) + "_" + std::to_string(n) + ".png";
        cv::imwrite(dump + "/" + file, z.image);
        manifest << file << '\t' << cls.name << '\t' << ReaderName(z.kind) << '\t' << z.sample.expected << '\t'
                 << ProcessingName(z.processing) << '\n';
      }
    }
    std::string reasons;
    for (const auto& [reason, count] : t.reasons) reasons += " " + reason + ":" + std::to_string(count);
    // A class where no value is right counts its readings without one as right too.
    std::printf("%-15s %6d %6d %6d %s\n", cls.name, t.right, t.wrong, t.none, reasons.c_str());
    all.right += t.right;
    all.wrong += t.wrong;
    all.none += t.none;
  }
  std::printf("%-15s %6d %6d %6d\n", "all", all.right, all.wrong, all.none);
  return 0;
}

}  // namespace
}  // namespace tessvark

int main(int argc, char** argv) {
  uint32_t seed = 39;
  int per_class = 300;
  bool wrong = false;
  bool lost = false;
  bool all = false;
  std::string only;
  std::string dump;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--per-class" && i + 1 < argc) {
      per_class = std::atoi(argv[++i]);
    } else if (arg == "--class" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--dump" && i + 1 < argc) {
      dump = argv[++i];
    } else if (arg == "--wrong") {
      wrong = true;
    } else if (arg == "--lost") {
      lost = true;
    } else if (arg == "--all") {
      all = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--seed N] [--per-class N] [--wrong] [--lost] [--class NAME] [--dump DIR [--all]]\n",
                   argv[0]);
      return 2;
    }
  }
  return tessvark::Run(seed, per_class, wrong, lost, only, dump, all);
}
