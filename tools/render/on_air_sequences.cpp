#include "tools/render/on_air_sequences.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ocr/working_picture.h"
#include "ocr/zone_preprocessing.h"
#include "tools/render/light_map.h"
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
// A cover reaches this share of the picture beyond the zone it covers on every side.
constexpr double kCoverMargin = 0.02;
const cv::Scalar kRed{40, 40, 230};
const cv::Scalar kGlassColour{10, 10, 12};
const cv::Scalar kGlassDigits{235, 235, 235};
const cv::Scalar kSkin{120, 150, 205};
const cv::Scalar kSleeve{70, 48, 36};
const cv::Scalar kCardColour{235, 235, 232};
const cv::Scalar kLcdPanel{150, 172, 160};
const cv::Scalar kLcdDigits{72, 86, 80};
const cv::Scalar kNearBlack{10, 10, 12};

std::string ClockField(const OnAirSequence& sequence, int seconds) {
  const std::string text = OnAirClockText(seconds);
  return sequence.minute_tens_place && seconds < 600 ? " " + text : text;
}

// A clock counting tenths in its last minute, `tenths` of a second left: its text as published
// ("44.4", "9.5") and as drawn (its tens place blank below ten, its last place blank: " 9.5 ").
std::string TenthsText(int tenths) {
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string TenthsField(int tenths) { return (tenths < 100 ? " " : "") + TenthsText(tenths) + " "; }

// The tenths a clock counting them shows at `time`.
int TenthsLeft(const OnAirSequence& sequence, double time) {
  return std::max(sequence.clock_start * 10 - static_cast<int>(std::floor(time * 10.0 + 1e-9)), 0);
}

std::string ScoreField(int score) { return score < 10 ? " " + std::to_string(score) : std::to_string(score); }

// What the board's fields show at one moment, as drawn (" 9:59", " 7").
struct Shown {
  std::string clock;
  bool colon_dark = false;
  std::string home;
  std::string guest;
  std::string period;
  std::string shot_clock;
  std::string home_shots;
  std::vector<const OnAirSegmentFade*> fades;  // fades under way
};

BoardDescription Board(const OnAirSequence& sequence, const Shown& shown) {
  BoardDescription board;
  board.width = static_cast<int>(std::lround(board.width * sequence.picture_scale));
  board.height = static_cast<int>(std::lround(board.height * sequence.picture_scale));
  board.background = sequence.light_board ? kLightBoardColour : kDarkBoardColour;
  if (sequence.green_outlined) board.background = kGreyBoardColour;
  if (sequence.glass) board.background = kGlassColour;
  if (sequence.lcd) board.background = kLcdPanel;
  if (sequence.red_digits) board.background = kNearBlack;
  struct Spec {
    const char* name;
    std::string text;
    double x;
    double y;
  };
  std::vector<Spec> fields = {{"clock", shown.clock, 0.25, 0.12},
                              {"home_score", shown.home, 0.12, 0.58},
                              {"guest_score", shown.guest, 0.62, 0.58}};
  if (sequence.period >= 0) fields.push_back({"period", shown.period, 0.44, 0.58});
  if (sequence.shot_clock >= 0) fields.push_back({"shot_clock", shown.shot_clock, 0.42, 0.8});
  if (sequence.home_shots >= 0) fields.push_back({"home_shots", shown.home_shots, 0.12, 0.8});
  for (const Spec& spec : fields) {
    BoardField field;
    field.name = spec.name;
    field.text = spec.text;
    field.x = spec.x;
    field.y = spec.y;
    field.digit_height = sequence.digit_height;
    field.slant = sequence.slant;
    field.lit_colour = sequence.light_board ? kDarkDigitColour : kAmber;
    field.separator_dark = shown.colon_dark;
    if (sequence.green_outlined) {
      field.lit_colour = kGreen;
      field.outline = kOutline;
      field.diamond_separator = true;
    }
    if (sequence.glass) field.lit_colour = kGlassDigits;
    if (sequence.round_dots) {
      field.led_pitch = 0.13;
      field.thickness = 0.15;
      field.ghosts = true;
      field.ghost_colour = board.background + (field.lit_colour - board.background) * 0.12;
      field.round_separator = true;
    }
    if (sequence.red_clock && field.name == "clock") field.lit_colour = kRed;
    if (sequence.lcd) field.lit_colour = kLcdDigits;
    if (sequence.red_digits) field.lit_colour = kRed;
    if (sequence.unlit_glow > 0.0) {
      field.ghosts = true;
      field.ghost_colour = board.background + (field.lit_colour - board.background) * sequence.unlit_glow;
    }
    for (const OnAirSegmentFade* fade : shown.fades) {
      if (fade->role != field.name) continue;
      field.faded.push_back(
          {fade->place, fade->segments, board.background + (field.lit_colour - board.background) * fade->level});
    }
    if (sequence.thickness > 0.0) {
      field.thickness = sequence.thickness;
      // Boards of thin strokes draw their 1 thinner still.
      field.one_thickness = 0.75 * sequence.thickness;
    }
    board.fields.push_back(std::move(field));
  }
  return board;
}

bool ColonDark(const OnAirSequence& sequence, double time) {
  if (time < kOnAirBlinkStart) return false;
  const bool first_half = time - std::floor(time) < 0.5;
  if (sequence.event == OnAirEvent::kColonDarkFirst || sequence.colon_blinks) return first_half;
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
  const BoardDescription board = Board(
      sequence,
      Shown{ClockField(sequence, sequence.clock_start), false, "17", ScoreField(sequence.guest_score), "", "", "", {}});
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
  if (sequence.event == OnAirEvent::kCoverBesideClock || sequence.event == OnAirEvent::kCardBeside) {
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

bool LastingLook(OnAirEvent event) {
  return event == OnAirEvent::kMovingHand || event == OnAirEvent::kArmOverHalf || event == OnAirEvent::kCardBeside ||
         event == OnAirEvent::kLightOverPanel;
}

// Whether the picture goes through the camera after the board is drawn (a look over it, shake,
// softness), rather than through the renderer's own noise and JPEG.
bool ThroughACamera(const OnAirSequence& sequence) {
  return LastingLook(sequence.event) || sequence.handheld || sequence.blur_sigma > 0.0 || sequence.zoom > 0.0 ||
         sequence.band_darkness > 0.0 || !sequence.flash_fields.empty() || !sequence.fades.empty() ||
         sequence.side_light > 0.0 || !sequence.segment_fades.empty() || !sequence.digit_covers.empty() ||
         !sequence.zoom_path.empty();
}

// Whether `time` (seconds from the first frame) lies in the window from `from` to `to` seconds after
// the event starts.
bool During(double time, double from, double to) {
  const double since = time - kOnAirEventStart;
  return since >= from - 1e-9 && since < to - 1e-9;
}

// How much the camera has zoomed in at `since` seconds after the event starts: along the zoom's
// path, or evenly to `zoom` over the sequence.
double ZoomAt(const OnAirSequence& sequence, double since) {
  const std::vector<cv::Point2d>& path = sequence.zoom_path;
  if (path.empty()) return sequence.zoom * std::min(since / std::max(sequence.length - kOnAirEventStart, 1e-9), 1.0);
  if (since <= path.front().x) return path.front().y;
  for (size_t i = 1; i < path.size(); ++i) {
    if (since > path[i].x) continue;
    const double share = (since - path[i - 1].x) / std::max(path[i].x - path[i - 1].x, 1e-9);
    return path[i - 1].y + share * (path[i].y - path[i - 1].y);
  }
  return path.back().y;
}

// The value a field shows at `time`, from `start` and the sequence's jumps of `role`; a clock
// counts down from its start until zero and stands where a jump set it, a shot clock counts down
// from its start and from each reset.
int FieldValue(const OnAirSequence& sequence, const std::string& role, int start, double time) {
  int value = start;
  double from = 0.0;
  for (const OnAirJump& jump : sequence.jumps) {
    if (jump.role != role || time + 1e-9 < kOnAirEventStart + jump.at) continue;
    value = jump.value;
    from = kOnAirEventStart + jump.at;
  }
  double runs_after = from == 0.0 ? 0.0 : -1.0;
  for (const OnAirJump& jump : sequence.jumps) {
    if (jump.role == role && from == kOnAirEventStart + jump.at) runs_after = jump.runs_after;
  }
  const int ticks = static_cast<int>(std::floor(time - from + 1e-9));
  if (role == "shot_clock") return std::max(value - ticks, 0);
  if (role == "clock" && runs_after >= 0.0) {
    return std::max(value - std::max(static_cast<int>(std::floor(time - from - runs_after + 1e-9)), 0), 0);
  }
  return value;
}

std::string ShotClockText(int seconds) {
  return std::string(1, static_cast<char>('0' + seconds / 10 % 10)) + static_cast<char>('0' + seconds % 10);
}

// A slow wander made of two waves of random phase, one of them quick: an irregular path of about
// `reach` either way.
double Wander(cv::RNG& rng, double time, double reach) {
  const double slow = rng.uniform(0.5, 1.0);
  const double quick = rng.uniform(1.8, 2.8);
  const double a = rng.uniform(0.0, 2.0 * CV_PI);
  const double b = rng.uniform(0.0, 2.0 * CV_PI);
  return reach * (0.65 * std::sin(2.0 * CV_PI * slow * time + a) + 0.35 * std::sin(2.0 * CV_PI * quick * time + b));
}

// Where a field's digits stand on the picture.
cv::Rect2d DigitBox(const BoardField& field, const cv::Size& picture) {
  const InkSpan span = DigitInkSpan(field, picture.width);
  const double top = field.y * picture.height;
  return cv::Rect2d(span.left, top, span.right - span.left, field.digit_height);
}

// A hand reaching up and to the left from below the field, its four fingertips about `tip`: palm,
// fingers, thumb and the wrist down to the picture's foot.
void DrawHand(cv::Mat& picture, const cv::Point2d& tip, double hd, const cv::Scalar& colour) {
  const cv::Point2d up(-0.45, -0.89);  // the way the fingers point
  const cv::Point2d across(0.89, -0.45);
  const cv::Point2d knuckles = tip - up * (1.05 * hd);
  const cv::Point2d palm = knuckles - up * (0.75 * hd);
  const int finger = std::max(2, static_cast<int>(std::lround(0.26 * hd)));
  auto point = [](const cv::Point2d& p) {
    return cv::Point(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
  };
  const double spread[] = {-0.42, -0.14, 0.14, 0.42};
  const double length[] = {0.85, 1.05, 1.0, 0.8};
  for (int i = 0; i < 4; ++i) {
    const cv::Point2d base = knuckles + across * (spread[i] * hd);
    cv::line(picture, point(base), point(base + up * (length[i] * hd)), colour, finger, cv::LINE_AA);
  }
  cv::ellipse(picture, point(palm), cv::Size(static_cast<int>(0.62 * hd), static_cast<int>(0.8 * hd)),
              std::atan2(up.y, up.x) * 180.0 / CV_PI + 90.0, 0.0, 360.0, colour, cv::FILLED, cv::LINE_AA);
  const cv::Point2d thumb = palm - across * (0.55 * hd);
  cv::line(picture, point(thumb), point(thumb + (up - across) * (0.45 * hd)), colour, finger + 1, cv::LINE_AA);
  cv::line(picture, point(palm), point(palm - up * (4.0 * hd)), colour, static_cast<int>(1.1 * hd), cv::LINE_AA);
}

// A sleeved arm from the picture's foot whose edge runs up the box at `reach` of its width from the
// left, over the left of it.
void DrawArm(cv::Mat& picture, const cv::Rect2d& digits, double hd, double reach, const cv::Scalar& colour) {
  const double edge = digits.x + digits.width * reach;
  const double top = digits.y - 0.5 * hd;
  const double lean = 0.25 * hd;  // the arm leans: its edge runs further left at the foot
  const std::vector<cv::Point> arm = {
      cv::Point(static_cast<int>(std::lround(edge - 2.2 * hd)), static_cast<int>(std::lround(top))),
      cv::Point(static_cast<int>(std::lround(edge)), static_cast<int>(std::lround(top + 0.15 * hd))),
      cv::Point(static_cast<int>(std::lround(edge - lean)), picture.rows),
      cv::Point(static_cast<int>(std::lround(edge - 2.4 * hd)), picture.rows)};
  cv::fillConvexPoly(picture, arm, colour, cv::LINE_AA);
}

// Light over a light panel: a soft spot centred on `centre`, lifting the picture towards white by
// `strength` (1 saturates it at its middle).
void AddLight(cv::Mat& picture, const cv::Point2d& centre, double radius, double strength) {
  for (int y = 0; y < picture.rows; ++y) {
    cv::Vec3b* row = picture.ptr<cv::Vec3b>(y);
    for (int x = 0; x < picture.cols; ++x) {
      const double r2 = ((x - centre.x) * (x - centre.x) + (y - centre.y) * (y - centre.y)) / (radius * radius);
      const double lift = strength * std::exp(-r2);
      if (lift < 0.004) continue;
      for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uchar>(row[x][c] + lift * (255.0 - row[x][c]) * 1.3);
    }
  }
}

// What a handheld camera makes of the glass: a reflection sweeping over it, the exposure pumping,
// the picture shaking and drifting.
void HandheldCamera(cv::Mat& picture, double time, uint32_t seed) {
  const double period = 2.6;
  const double band = 0.14 * picture.cols;
  const double phase = std::fmod(time, period) / period;
  const double centre = -band + phase * (picture.cols + 2.0 * band);
  for (int y = 0; y < picture.rows; ++y) {
    cv::Vec3b* row = picture.ptr<cv::Vec3b>(y);
    for (int x = 0; x < picture.cols; ++x) {
      const double across = (x + 0.55 * y - centre) / band;  // a band leaning about 30 degrees
      const double glare = 105.0 * std::exp(-across * across * 2.0);
      if (glare < 1.0) continue;
      for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uchar>(row[x][c] + glare);
    }
  }
  cv::RNG rng(seed);
  const double gain = 1.0 + 0.25 * std::sin(2.0 * CV_PI * time / 1.9 + rng.uniform(0.0, 2.0 * CV_PI));
  picture.convertTo(picture, -1, gain, 0.0);
  cv::RNG dx(seed * 7 + 1);
  cv::RNG dy(seed * 7 + 2);
  const double shift_x = Wander(dx, time, 3.0) + 0.6 * std::sin(2.0 * CV_PI * 7.0 * time);
  const double shift_y = Wander(dy, time, 2.0) + 0.5 * std::cos(2.0 * CV_PI * 6.0 * time);
  const cv::Matx23d shift(1.0, 0.0, shift_x, 0.0, 1.0, shift_y);
  cv::warpAffine(picture, picture, shift, picture.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
}

// Dark bands rolling sideways through an LED wall's digits, as a shutter beating with the column
// scan of its modules shows them: upright bands about two digits wide and six digit heights apart,
// `darkness` dimmer, their edges fading over a digit.
void RollingBands(cv::Mat& picture, double time, double darkness, double digit_height) {
  const double period = 6.0 * digit_height;
  const double shift = 1.1 * digit_height * time;  // pixels the bands rolled to the right
  std::vector<double> gains(picture.cols);
  for (int x = 0; x < picture.cols; ++x) {
    // Distance from the band's middle, in digit heights.
    const double from = std::abs(std::remainder(x - shift, period)) / digit_height;
    gains[x] = 1.0 - darkness * std::clamp((1.25 - from) / 1.0 + 0.5, 0.0, 1.0);
  }
  for (int y = 0; y < picture.rows; ++y) {
    cv::Vec3b* row = picture.ptr<cv::Vec3b>(y);
    for (int x = 0; x < picture.cols; ++x) {
      for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uchar>(row[x][c] * gains[x]);
    }
  }
}

// The picture grown by `scale` about `centre` (fractions of the picture), as a lens zooming in.
void ZoomIn(cv::Mat& picture, double scale, const cv::Point2d& centre) {
  const double cx = centre.x * picture.cols;
  const double cy = centre.y * picture.rows;
  const cv::Matx23d grow(scale, 0.0, cx * (1.0 - scale), 0.0, scale, cy * (1.0 - scale));
  cv::warpAffine(picture, picture, grow, picture.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
}

// A field's leading digit dimmed towards the board to `level` of its light.
void FadeLeadingDigit(cv::Mat& picture, const BoardField& field, const cv::Scalar& board, double level) {
  const double hd = field.digit_height;
  const cv::Rect cell(static_cast<int>(std::floor(field.x * picture.cols)), static_cast<int>(field.y * picture.rows),
                      static_cast<int>(std::ceil((field.digit_width + field.slant) * hd)) + 1, field.digit_height + 1);
  cv::Mat digit = picture(cell & cv::Rect(0, 0, picture.cols, picture.rows));
  for (int y = 0; y < digit.rows; ++y) {
    cv::Vec3b* row = digit.ptr<cv::Vec3b>(y);
    for (int x = 0; x < digit.cols; ++x) {
      for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uchar>(board[c] + level * (row[x][c] - board[c]));
    }
  }
}

// The recurring doubts of a board that goes on: leading digits faded, light flashing over fields.
void RecurringDoubts(const OnAirSequence& sequence, const BoardDescription& board, double time, cv::Mat& picture) {
  const double since = time - kOnAirEventStart;
  for (const OnAirFade& fade : sequence.fades) {
    if (since < fade.from - 1e-9 || since >= fade.to - 1e-9) continue;
    FadeLeadingDigit(picture, FieldNamed(board, fade.role.c_str()), board.background, fade.level);
  }
  if (!OnAirFlash(sequence, time)) return;
  for (const std::string& role : sequence.flash_fields) {
    const cv::Rect2d digits = DigitBox(FieldNamed(board, role.c_str()), picture.size());
    AddLight(picture, cv::Point2d(digits.x + 0.5 * digits.width, digits.y + 0.5 * digits.height),
             0.6 * std::max(digits.width, digits.height), 0.9);
  }
}

// Light from the board's left side fading out across the period's and the shot clock's zones (see
// OnAirSequence::side_light), as the polygon corpus lights a zone from its side.
void LightFromTheLeft(const OnAirSequence& sequence, const std::vector<AnalysisZone>& zones, double time,
                      cv::Mat& picture) {
  cv::Rect2d across;
  for (const AnalysisZone& zone : zones) {
    if (zone.role != "period" && zone.role != "shot_clock") continue;
    const cv::Rect2d box(zone.x * picture.cols, zone.y * picture.rows, zone.width * picture.cols,
                         zone.height * picture.rows);
    across = across.empty() ? box : (across | box);
  }
  if (across.empty()) return;
  const double since = std::max(time - kOnAirEventStart, 0.0);
  const cv::Point2d middle(sequence.side_light_middle + sequence.side_light_drift * since, 0.5);
  const cv::Mat light =
      LightMap(picture.size(), cv::Rect(across), middle, sequence.side_light_reach, sequence.side_light, true, true);
  cv::Mat lit;
  picture.convertTo(lit, CV_32FC3);
  cv::Mat three;
  cv::merge(std::vector<cv::Mat>{light, light, light}, three);
  lit += three;
  lit.convertTo(picture, CV_8UC3);
}

// Something dark in front of the board, in the board's own colour, over the digit at `place` of the
// field (see OnAirDigitCover): a head's round top above the field's zone, its coat down to the
// picture's foot.
void CoverDigit(cv::Mat& picture, const BoardField& field, size_t place, const cv::Scalar& colour) {
  const double hd = field.digit_height;
  const double digit = field.x * picture.cols + CharacterLeft(field, place);
  const double left = digit - 0.6 * hd;
  const double right = digit + field.digit_width * hd + 0.5 * field.cell_gap * hd;
  const double half = 0.5 * (right - left);
  const double top = field.y * picture.rows - 0.5 * hd;
  cv::ellipse(picture, cv::Point(static_cast<int>(std::lround(left + half)), static_cast<int>(std::lround(top + half))),
              cv::Size(static_cast<int>(std::floor(half)), static_cast<int>(std::floor(half))), 0.0, 0.0, 360.0, colour,
              cv::FILLED, cv::LINE_AA);
  cv::rectangle(picture, cv::Point(static_cast<int>(std::ceil(left)), static_cast<int>(std::lround(top + half))),
                cv::Point(static_cast<int>(std::floor(right)), picture.rows), colour, cv::FILLED);
}

// The lasting look over the target field while it lasts, then the camera: softness, noise, JPEG.
void ThroughTheCamera(const OnAirSequence& sequence, const std::vector<AnalysisZone>& zones,
                      const BoardDescription& board, double time, int frame, cv::Mat& picture) {
  const double since = time - kOnAirEventStart;
  const bool on = LastingLook(sequence.event) && since >= -1e-9 && since < sequence.seconds - 1e-9;
  const double hd = sequence.digit_height;
  if (on && sequence.event == OnAirEvent::kCardBeside) {
    cv::rectangle(picture, CoverBox(sequence, zones, picture.size()), kCardColour, cv::FILLED);
  } else if (on) {
    const cv::Rect2d digits = DigitBox(FieldNamed(board, sequence.target.c_str()), picture.size());
    const cv::Scalar limb = sequence.sleeve ? kSleeve : kSkin;
    if (sequence.event == OnAirEvent::kMovingHand) {
      cv::RNG x(sequence.seed * 11 + 3);
      cv::RNG y(sequence.seed * 11 + 4);
      // The fingertips wander over the lower right of the digits and off them again.
      const cv::Point2d tip(digits.x + digits.width - 0.2 * hd + Wander(x, since, 0.55 * hd),
                            digits.y + 0.8 * hd + Wander(y, since, 0.3 * hd));
      DrawHand(picture, tip, hd, limb);
    } else if (sequence.event == OnAirEvent::kArmOverHalf) {
      // The arm's edge wanders over the middle of the digit, from less than half of it to more.
      cv::RNG reach(sequence.seed * 13 + 5);
      DrawArm(picture, digits, hd, 0.575 + Wander(reach, since, 0.15), limb);
    } else {
      // Brightest over the leading digit's place, fading in and out over a few tenths.
      const double fade = std::clamp(std::min(since, sequence.seconds - since) / 0.3, 0.0, 1.0);
      const double first = FieldNamed(board, sequence.target.c_str()).digit_width * hd;
      AddLight(picture, cv::Point2d(digits.x + 0.5 * first, digits.y + 0.45 * hd), 0.75 * hd, 0.95 * fade);
    }
  }
  if (sequence.labels) {
    for (const BoardField& field : board.fields) {
      const char* label = field.name == "home_score"    ? "HOME"
                          : field.name == "guest_score" ? "GUEST"
                          : field.name == "period"      ? "PER"
                          : field.name == "shot_clock"  ? "SHOT"
                                                        : "";
      const double size = 0.32 * hd / 22.0;
      cv::putText(picture, label,
                  cv::Point(static_cast<int>(field.x * picture.cols),
                            static_cast<int>(field.y * picture.rows - 0.34 * hd)),
                  cv::FONT_HERSHEY_SIMPLEX, size, cv::Scalar(200, 200, 200), 1, cv::LINE_AA);
    }
  }
  RecurringDoubts(sequence, board, time, picture);
  for (const OnAirSegmentFade& fade : sequence.segment_fades) {
    if (fade.glare <= 0.0 || !During(time, fade.from, fade.to)) continue;
    const BoardField& field = FieldNamed(board, fade.role.c_str());
    const double left = field.x * picture.cols + CharacterLeft(field, fade.place);
    AddLight(picture, cv::Point2d(left + 0.5 * field.digit_width * hd, field.y * picture.rows + 0.5 * hd), 0.8 * hd,
             fade.glare);
  }
  for (const OnAirDigitCover& cover : sequence.digit_covers) {
    if (!During(time, cover.from, cover.to)) continue;
    CoverDigit(picture, FieldNamed(board, cover.role.c_str()), cover.place, board.background);
  }
  if (sequence.side_light > 0.0) LightFromTheLeft(sequence, zones, time, picture);
  if (sequence.band_darkness > 0.0 && since >= -1e-9) RollingBands(picture, since, sequence.band_darkness, hd);
  if ((sequence.zoom > 0.0 || !sequence.zoom_path.empty()) && since > 0.0) {
    ZoomIn(picture, 1.0 + ZoomAt(sequence, since), sequence.zoom_centre);
  }
  if (sequence.handheld) HandheldCamera(picture, time, sequence.seed);
  if (sequence.blur_sigma > 0.0) cv::GaussianBlur(picture, picture, cv::Size(0, 0), sequence.blur_sigma);
  if (sequence.noise_sigma > 0.0) {
    cv::RNG rng(static_cast<uint64_t>(frame + 1) * 2654435761u + sequence.seed);
    cv::Mat noise(picture.size(), CV_32FC3);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, sequence.noise_sigma);
    cv::Mat noisy;
    picture.convertTo(noisy, CV_32FC3);
    noisy += noise;
    noisy.convertTo(picture, CV_8UC3);
  }
  if (sequence.jpeg_quality > 0) {
    std::vector<uchar> bytes;
    cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, sequence.jpeg_quality});
    picture = cv::imdecode(bytes, cv::IMREAD_COLOR);
  }
}

// A small distant board: digits of 22 px of thin strokes, labels close above the fields, soft and
// compressed.
void SeenFromAfar(OnAirSequence& sequence) {
  sequence.digit_height = 22;
  sequence.labels = true;
  sequence.thickness = 0.11;
  sequence.blur_sigma = 0.9;
  sequence.noise_sigma = 3.0;
  sequence.jpeg_quality = 60;
}

// Each sequence of a board that goes on again at other sizes: a small board's at 18, 22 and 26 px,
// the others' at 32, 40 and 48 px.
std::vector<OnAirSequence> AtOtherSizes(const std::vector<OnAirSequence>& base) {
  std::vector<OnAirSequence> corpus;
  for (const OnAirSequence& sequence : base) {
    const bool small = sequence.digit_height < 28;
    const std::vector<int> heights = small ? std::vector<int>{18, 22, 26} : std::vector<int>{32, 40, 48};
    for (const int height : heights) {
      OnAirSequence variant = sequence;
      variant.digit_height = height;
      corpus.push_back(std::move(variant));
    }
  }
  return corpus;
}

}  // namespace

std::string OnAirClockText(int seconds) {
  const int s = seconds % 60;
  return std::to_string(seconds / 60) + ":" + std::to_string(s / 10) + std::to_string(s % 10);
}

std::vector<AnalysisZone> OnAirZones(const OnAirSequence& sequence) {
  const std::string clock =
      sequence.tenths ? TenthsField(TenthsLeft(sequence, 0.0)) : ClockField(sequence, sequence.clock_start);
  const Shown shown{clock,
                    false,
                    ScoreField(sequence.home_score),
                    ScoreField(sequence.guest_score),
                    std::to_string(std::max(sequence.period, 0)),
                    ShotClockText(std::max(sequence.shot_clock, 0)),
                    ScoreField(std::max(sequence.home_shots, 0)),
                    {}};
  const RenderedBoard board = RenderScoreboard(Board(sequence, shown));
  std::vector<AnalysisZone> zones = AnalysisZonesOf(board);
  for (AnalysisZone& zone : zones) {
    // A red clock is dark once turned grey: the operator draws its zone first and takes the
    // threshold estimated from it; on a board of red digits, every zone's.
    if ((sequence.red_clock && zone.role == "clock") || sequence.red_digits) {
      zone.processing = EstimateZoneProcessing(ZoneCutter().Cut(board.image, SourceGeometry{}, zone).image);
    }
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
  const bool camera = ThroughACamera(sequence);
  // Boards drawn without noise repeat: each is drawn once.
  std::map<std::string, cv::Mat> drawn;
  std::vector<OnAirFrame> frames;
  for (int f = 0; f < count; ++f) {
    OnAirFrame frame;
    frame.time = f * kOnAirFrameSeconds;
    const double since = frame.time - kOnAirEventStart;
    const int clock = FieldValue(sequence, "clock", sequence.clock_start, frame.time);
    const bool blank = sequence.event == OnAirEvent::kBlankScore && since >= -1e-9;
    const bool changed = sequence.home_next >= 0 && since >= sequence.home_change - 1e-9;
    const int home = FieldValue(sequence, "home_score", changed ? sequence.home_next : sequence.home_score, frame.time);
    const int guest = FieldValue(sequence, "guest_score", sequence.guest_score, frame.time);
    frame.colon_dark = ColonDark(sequence, frame.time + 1e-9);
    frame.truth = {{"clock", sequence.tenths ? TenthsText(TenthsLeft(sequence, frame.time)) : OnAirClockText(clock)},
                   {"home_score", blank ? "" : std::to_string(home)},
                   {"guest_score", std::to_string(guest)}};
    Shown shown{sequence.tenths ? TenthsField(TenthsLeft(sequence, frame.time)) : ClockField(sequence, clock),
                frame.colon_dark, blank ? "  " : ScoreField(home), ScoreField(guest), "", "", "", {}};
    if (sequence.period >= 0) {
      const int period = FieldValue(sequence, "period", sequence.period, frame.time);
      shown.period = std::to_string(period);
      frame.truth["period"] = shown.period;
    }
    if (sequence.shot_clock >= 0) {
      shown.shot_clock = ShotClockText(FieldValue(sequence, "shot_clock", sequence.shot_clock, frame.time));
      frame.truth["shot_clock"] = shown.shot_clock;
    }
    if (sequence.home_shots >= 0) {
      const int shots = FieldValue(sequence, "home_shots", sequence.home_shots, frame.time);
      shown.home_shots = ScoreField(shots);
      frame.truth["home_shots"] = std::to_string(shots);
    }
    std::string looks;  // the fields switched off and the fades under way, for the drawn boards' key
    for (const OnAirOff& off : sequence.off) {
      if (!During(frame.time, off.from, off.to)) continue;
      std::string& text = off.role == "clock"         ? shown.clock
                          : off.role == "home_score"  ? shown.home
                          : off.role == "guest_score" ? shown.guest
                          : off.role == "period"      ? shown.period
                          : off.role == "shot_clock"  ? shown.shot_clock
                                                      : shown.home_shots;
      text.assign(text.size(), ' ');
      frame.truth[off.role].clear();
      looks += "/off " + off.role;
    }
    for (const OnAirSegmentFade& fade : sequence.segment_fades) {
      if (!During(frame.time, fade.from, fade.to)) continue;
      shown.fades.push_back(&fade);
      looks += "/fade " + std::to_string(&fade - sequence.segment_fades.data());
    }
    for (const OnAirDigitCover& cover : sequence.digit_covers) {
      if (!During(frame.time, cover.from, cover.to)) continue;
      frame.glitch = true;
      frame.covered = cover.role;
    }

    const std::string key = shown.clock + (frame.colon_dark ? "d" : "l") + shown.home + "/" + shown.guest + "/" +
                            shown.period + "/" + shown.shot_clock + "/" + shown.home_shots + looks;
    BoardPerturbation noise;
    if (!camera) {
      noise.noise_sigma = sequence.noise_sigma;
      noise.seed = static_cast<uint32_t>(f + 1);
      noise.jpeg_quality = sequence.jpeg_quality;
    }
    const BoardDescription board = Board(sequence, shown);
    if (!camera && sequence.noise_sigma > 0.0) {
      frame.picture = RenderScoreboard(board, noise).image;
    } else {
      cv::Mat& picture = drawn[key];
      if (picture.empty()) picture = RenderScoreboard(board, noise).image;
      frame.picture = picture.clone();
    }
    if (camera) {
      ThroughTheCamera(sequence, zones, board, frame.time, f, frame.picture);
      if (LastingLook(sequence.event) && since >= -1e-9 && since < sequence.seconds - 1e-9) {
        frame.glitch = true;
        frame.covered = sequence.event == OnAirEvent::kCardBeside ? "home_score" : sequence.target;
      }
    }

    const bool covered = CoversOneField(sequence.event) && since >= -1e-9 && since < sequence.seconds - 1e-9;
    if (sequence.event == OnAirEvent::kDarkFlicker && f >= event_frame && f < event_frame + sequence.frames) {
      frame.picture.setTo(cv::Scalar::all(0));
      frame.glitch = true;
    } else if (covered) {
      const bool board_colour = sequence.event == OnAirEvent::kBoardCover;
      // On the green graphic a white card: as bright as its digits' outline.
      const cv::Scalar ink = sequence.light_board ? kDarkDigitColour : sequence.green_outlined ? kCardColour : kAmber;
      const cv::Scalar board_ground = sequence.light_board ? kLightBoardColour : kDarkBoardColour;
      cv::rectangle(frame.picture, CoverBox(sequence, zones, frame.picture.size()), board_colour ? board_ground : ink,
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
  // A white card over the clock of the green graphic leaning 10 degrees, reaching down beside home's
  // digits to 3 pixels of them while home goes from 9 to 10 under it.
  {
    OnAirSequence sequence;
    sequence.name = "white card beside home's 9 to 10, green outlined";
    sequence.event = OnAirEvent::kCoverBesideScores;
    sequence.green_outlined = true;
    sequence.slant = std::tan(10.0 * CV_PI / 180.0);
    sequence.seconds = 6.0;
    sequence.length = kOnAirEventStart + 7.5;
    sequence.home_score = 9;
    sequence.home_next = 10;
    sequence.home_change = 3.0;
    base.push_back(std::move(sequence));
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

std::vector<OnAirSequence> OnAirLastingCorpus(bool variants) {
  std::vector<OnAirSequence> base;
  auto add = [&base](std::string name, OnAirEvent event, bool light, double seconds, double length) {
    OnAirSequence sequence;
    sequence.name = std::move(name);
    sequence.event = event;
    sequence.light_board = light;
    sequence.seconds = seconds;
    sequence.length = length;
    base.push_back(std::move(sequence));
    return &base.back();
  };
  // A handheld camera over white digits on black glass, a period and a shot clock beside the clock;
  // a point scored and a score corrected meanwhile.
  {
    OnAirSequence* s = add("handheld camera, glass board", OnAirEvent::kSteady, false, 0.0, 6.0);
    s->glass = true;
    s->handheld = true;
    s->noise_sigma = 3.0;
    s->jpeg_quality = 70;
    s->period = 2;
    s->shot_clock = 21;
    s->jumps = {{"home_score", 1.0, 18}, {"guest_score", 2.5, 2}};
  }
  // A hand over a 9, of skin and of a sleeve, on both boards.
  for (const bool light : {false, true}) {
    for (const bool sleeve : {false, true}) {
      OnAirSequence* s = add(std::string("moving hand (") + (sleeve ? "sleeve" : "skin") + ") over the home score, " +
                                 BoardName(light),
                             OnAirEvent::kMovingHand, light, 3.0, 6.0);
      s->target = "home_score";
      s->home_score = 9;
      s->sleeve = sleeve;
    }
  }
  // An arm over the left half of the period's 2 for 1.4 s.
  for (const bool light : {false, true}) {
    OnAirSequence* s = add(std::string("arm over half the period's 2, ") + BoardName(light), OnAirEvent::kArmOverHalf,
                           light, 1.4, 5.0);
    s->target = "period";
    s->period = 2;
    s->sleeve = true;
  }
  // A light card over the home score beside the clock at 11:09, on a board of thin strokes leaning
  // 10 degrees whose colon blinks.
  {
    OnAirSequence* s = add("light card beside the clock, thin strokes, colon blinking", OnAirEvent::kCardBeside, false,
                           1.5, 5.0);
    s->clock_start = 671;
    s->thickness = 0.08;
    s->slant = std::tan(10.0 * CV_PI / 180.0);
    s->colon_blinks = true;
    s->cover_gap = 1;
  }
  // Light over a light panel, brightest over the 1 of guest 13, for 3 s.
  {
    OnAirSequence* s =
        add("light over the panel washing guest 13's 1 out", OnAirEvent::kLightOverPanel, true, 3.0, 6.5);
    s->target = "guest_score";
    s->guest_score = 13;
  }
  // A small distant board: a red clock at 10:44 and amber numbers with labels close above, soft and
  // compressed.
  {
    OnAirSequence* s = add("small distant board", OnAirEvent::kSteady, false, 0.0, 5.0);
    SeenFromAfar(*s);
    s->clock_start = 646;
    s->red_clock = true;
    s->period = 1;
    s->shot_clock = 17;
    s->home_score = 14;
    s->guest_score = 8;
  }
  // Jumps games make, on both boards: a score corrected and one reset, the clock run down to zero
  // and set to the new period's time with the period on, the shot clock reset.
  for (const bool light : {false, true}) {
    OnAirSequence* s = add(std::string("jumps games make, ") + BoardName(light), OnAirEvent::kSteady, light, 0.0, 6.0);
    s->clock_start = 3;
    s->period = 2;
    s->shot_clock = 8;
    s->jumps = {{"home_score", 0.5, 15}, {"guest_score", 1.5, 0}, {"shot_clock", 1.0, 24},
                {"clock", 2.5, 12 * 60}, {"period", 2.5, 3}};
  }
  // Jumps no game shows next, set right by the operator: a score set back by ten, a period set
  // back.
  for (const bool light : {false, true}) {
    OnAirSequence* s = add(std::string("jumps no game shows next, ") + BoardName(light), OnAirEvent::kSteady, light,
                           0.0, 8.0);
    s->home_score = 27;
    s->period = 3;
    s->jumps = {{"home_score", 0.5, 17, true}, {"period", 0.5, 2, true}};
  }
  // A camera zooming in after the zones were drawn, to 15 % about the picture's centre (and with the
  // variants to 10 % about a point above and left of it) over 30 s: every field's digits slide over
  // its zone's edges, while the clock and the shot clock run and the scores change.
  for (const double zoom : variants ? std::vector<double>{0.15, 0.1} : std::vector<double>{0.15}) {
    char name[96];
    std::snprintf(name, sizeof name, "camera zooming in %.0f %% over 30 s", zoom * 100.0);
    OnAirSequence* s = add(name, OnAirEvent::kSteady, false, 0.0, kOnAirEventStart + 30.0);
    s->zoom = zoom;
    if (zoom < 0.15) s->zoom_centre = {0.3, 0.35};
    s->clock_start = 644;
    s->period = 1;
    s->shot_clock = 17;
    s->home_score = 17;
    s->guest_score = 14;
    // Changes the zones still cover all of; later the digits stand over the edges, and a field
    // whose zone no longer covers its digits gives no value, so its changes cannot reach air.
    s->jumps = {{"guest_score", 6.0, 15}, {"home_score", 12.0, 18}, {"shot_clock", 14.0, 24}};
  }
  // An LED wall filmed with rolling dark bands, 60 % and 45 % dark, from the event on, in the clock's
  // last minute (seconds and tenths), on through 10.0 to 9.9.
  for (const auto& [start, darkness] : {std::pair<int, double>{48, 0.6}, {13, 0.45}}) {
    char name[96];
    std::snprintf(name, sizeof name, "LED wall, rolling bands %.0f %% dark, last minute from %d s", darkness * 100.0,
                  start);
    OnAirSequence* s = add(name, OnAirEvent::kSteady, false, 0.0, kOnAirEventStart + 8.0);
    s->tenths = true;
    s->clock_start = start;
    s->band_darkness = darkness;
    s->home_score = 44;
    s->guest_score = 41;
  }
  if (!variants) return base;
  std::vector<OnAirSequence> corpus;
  for (const OnAirSequence& sequence : base) {
    const bool small = sequence.digit_height < 28;
    const std::vector<int> heights = small ? std::vector<int>{17, 20, 24, 28} : std::vector<int>{28, 40};
    for (const int height : heights) {
      for (const uint32_t seed : {1u, 2u}) {
        OnAirSequence variant = sequence;
        variant.digit_height = height;
        variant.seed = seed;
        corpus.push_back(std::move(variant));
      }
    }
  }
  return corpus;
}

bool OnAirFlash(const OnAirSequence& sequence, double time) {
  if (sequence.flash_fields.empty() || sequence.flash_every <= 0.0) return false;
  const double into = std::fmod(time + 1e-9, sequence.flash_every);
  return into < sequence.flash_frames * kOnAirFrameSeconds - 1e-9;
}

std::vector<OnAirSequence> OnAirGoingOnCorpus(bool variants) {
  std::vector<OnAirSequence> base;
  auto add = [&base](std::string name, bool light, double length) {
    OnAirSequence sequence;
    sequence.name = std::move(name);
    sequence.light_board = light;
    sequence.length = length;
    base.push_back(std::move(sequence));
    return &base.back();
  };
  // Light flashing over the clock and the shot clock, two frames every 0.7 s on an LED board and
  // one frame every 0.5 s on a light panel: the running clock set back 1:40 (it runs on at once),
  // the shot clock reset twice.
  for (const bool light : {false, true}) {
    OnAirSequence* s = add(std::string("clock set and shot clock reset under flashing light, ") +
                               (light ? "1 frame every 0.5 s, light board" : "2 frames every 0.7 s, dark board"),
                           light, 16.0);
    s->shot_clock = 24;
    s->flash_fields = {"clock", "shot_clock"};
    s->flash_frames = light ? 1 : 2;
    s->flash_every = light ? 0.5 : 0.7;
    const int clock_then = s->clock_start - static_cast<int>(kOnAirEventStart + 4.0);
    s->jumps = {{"shot_clock", 1.0, 24}, {"clock", 4.0, clock_then - 100, false, 0.0}, {"shot_clock", 9.0, 24}};
  }
  // Clean boards at 40 px whose running clock is set by minutes: 7:49 to 6:10, standing 4 s, then
  // running; set on to 8:35, standing 2 s; set back to 5:05, running on at once.
  for (const char* board : {"LED board", "board of round dots", "glass board"}) {
    OnAirSequence* s = add(std::string("clock sets of minutes, clean ") + board, false, 18.0);
    s->clock_start = 472;
    s->round_dots = std::string(board) == "board of round dots";
    s->glass = std::string(board) == "glass board";
    s->jumps = {{"clock", 1.0, 370, false, 4.0}, {"clock", 6.0, 515, false, 2.0}, {"clock", 11.0, 305, false, 0.0}};
  }
  // A distant board whose thin leading 1s fade out for seconds at a time: home 10 (then 12) loses
  // its 1 for 3.5 s and for 5.3 s, guest 10 (then 12) for 5.3 s; each score's next points come
  // while its 1 shows.
  {
    OnAirSequence* s = add("thin leading 1s of 10 and 12 lost for seconds, distant board", false, 18.5);
    SeenFromAfar(*s);
    s->home_score = 10;
    s->guest_score = 10;
    s->jumps = {{"home_score", 6.0, 12}, {"guest_score", 8.5, 12}};
    s->fades = {{"home_score", 0.5, 4.0, 0.15}, {"home_score", 9.0, 14.3, 0.15}, {"guest_score", 2.0, 7.3, 0.15}};
  }
  return variants ? AtOtherSizes(base) : base;
}

std::vector<OnAirSequence> OnAirSideLightCorpus(bool variants) {
  std::vector<OnAirSequence> base;
  // An LED board lit from its left side, the light (80, 140 and 200 grey levels, as sun or a lamp
  // lifts a board) fading out over the period and the shot clock, steady with its middle over the
  // shot clock's tens, or drifting slowly from left of them to right of them; the home score and most
  // of the clock stand in its full light. Filmed with a camera's noise and compression. The shot
  // clock runs down from 19 through 16, 15, 14 to 12, is reset to 24 and runs down through 16 and 15
  // again; the period stands at 1.
  for (const double light : {80.0, 140.0, 200.0}) {
    for (const bool drifting : {false, true}) {
      char name[96];
      std::snprintf(name, sizeof name, "shot clock under light from the left, %.0f grey levels, %s", light,
                    drifting ? "drifting" : "steady");
      OnAirSequence& s = base.emplace_back();
      s.name = name;
      s.length = 18.5;
      s.period = 1;
      s.shot_clock = 19;
      s.jumps = {{"shot_clock", 6.0, 24}};
      s.side_light = light;
      if (drifting) {
        s.side_light_middle = -0.3;
        s.side_light_drift = 1.6 / (s.length - kOnAirEventStart);
      }
      s.noise_sigma = 3.0;
      s.jpeg_quality = 80;
    }
  }
  return variants ? AtOtherSizes(base) : base;
}

std::vector<OnAirSequence> OnAirMisreadingCorpus(bool variants) {
  std::vector<OnAirSequence> base;
  // Each sequence with the digit heights its look is seen at.
  std::vector<std::vector<int>> heights;
  auto add = [&](std::string name, double length, std::vector<int> sizes) {
    OnAirSequence& sequence = base.emplace_back();
    sequence.name = std::move(name);
    sequence.length = length;
    sequence.digit_height = sizes[sizes.size() / 2];
    heights.push_back(std::move(sizes));
    return &sequence;
  };
  // A low-contrast LCD whose glass a reflection crosses: a bar of the clock's minutes digit sinks to
  // the panel's grey under it for 8 to 10 s while the clock runs, the glare lifting the digit's
  // surroundings; its unlit segments show faintly.
  auto lcd = [](OnAirSequence& s) {
    s.lcd = true;
    s.light_board = true;
    s.unlit_glow = 0.08;
    s.noise_sigma = 2.0;
    s.jpeg_quality = 80;
  };
  const std::vector<int> lcd_sizes = {32, 40, 48};
  {
    OnAirSequence* s = add("LCD reflection, 7's top bar of 7:59 on faded 9 s", 15.0, lcd_sizes);
    lcd(*s);
    s->clock_start = 481;
    s->segment_fades = {{"clock", 1, "a", 0.0, 9.0, 0.15, 0.2}};
  }
  {
    OnAirSequence* s = add("LCD reflection, 6's middle bar of 6:09 on faded 10 s", 15.0, lcd_sizes);
    lcd(*s);
    s->clock_start = 371;
    s->segment_fades = {{"clock", 1, "g", 0.0, 10.0, 0.15, 0.2}};
  }
  // The reflection first washes the whole clock out for longer than a lost value weighs, then leaves
  // the 8's middle bar faded.
  {
    OnAirSequence* s = add("LCD reflection, clock washed out, then 8:09 on's 8 faded 8 s", 20.0, lcd_sizes);
    lcd(*s);
    s->clock_start = 498;
    s->segment_fades = {{"clock", 1, "", 0.0, 7.5, 0.0, 0.4},
                        {"clock", 3, "", 0.0, 7.5, 0.0, 0.4},
                        {"clock", 4, "", 0.0, 7.5, 0.0, 0.4},
                        {"clock", 1, "g", 7.5, 15.5, 0.15, 0.2}};
  }
  // A clean LED board of red digits on near-black, filmed close (a 720p picture), a dark coat or head
  // of the board's own colour in front of one leading digit for 8 s at a time while the board goes
  // on; with its unlit segments' faint glow, a blank place still shows its glow and the covered
  // place none.
  const std::vector<int> led_sizes = {64, 77, 90};
  for (const bool glow : {true, false}) {
    auto led = [glow](OnAirSequence& s) {
      s.red_digits = true;
      s.unlit_glow = glow ? 0.1 : 0.0;
      s.picture_scale = 2.0;
      s.noise_sigma = 2.0;
      s.jpeg_quality = 90;
    };
    const std::string cover = glow ? "own-colour cover, unlit glow, " : "own-colour cover, no glow, ";
    {
      OnAirSequence* s = add(cover + "home's 1 of 12, 14, 16", 33.0, led_sizes);
      led(*s);
      s->home_score = 12;
      s->jumps = {{"home_score", 10.0, 14}, {"home_score", 20.0, 16}};
      s->digit_covers = {{"home_score", 0, 0.0, 8.0}, {"home_score", 0, 11.0, 19.0}, {"home_score", 0, 21.0, 29.0}};
    }
    {
      OnAirSequence* s = add(cover + "guest's 1 of 10, of 10 to 13", 23.0, led_sizes);
      led(*s);
      s->guest_score = 10;
      s->jumps = {{"guest_score", 14.0, 13}};
      s->digit_covers = {{"guest_score", 0, 0.0, 8.0}, {"guest_score", 0, 11.0, 19.0}};
    }
    {
      OnAirSequence* s = add(cover + "shot clock's tens from 20", 14.0, led_sizes);
      led(*s);
      s->shot_clock = 22;
      s->jumps = {{"shot_clock", 9.5, 24}};
      s->digit_covers = {{"shot_clock", 0, 0.0, 8.0}};
    }
    {
      OnAirSequence* s = add(cover + "clock's 1 of 10:59 on", 13.0, led_sizes);
      led(*s);
      s->clock_start = 661;
      s->digit_covers = {{"clock", 0, 0.0, 8.0}};
    }
  }
  // A distant soft board in doubt much of the time: a reflection over its glass washes a score out
  // for 7.5 s (its value held, then blank for longer than the lost value weighs), and as it leaves,
  // a bar or a thin leading 1 stays lost for 8 s; once, home's 1 of 12 is lost for 8 s while 12 is
  // on air.
  const std::vector<int> distant_sizes = {22, 25, 28};
  auto washed_out = [](std::vector<OnAirSegmentFade>& fades, const std::string& role, double from) {
    fades.push_back({role, 0, "", from, from + 7.5, 0.0, 0.5});
    fades.push_back({role, 1, "", from, from + 7.5, 0.0, 0.5});
  };
  auto then_lost = [](std::vector<OnAirSegmentFade>& fades, const std::string& role, size_t place,
                      const std::string& segments, double from, double to) {
    fades.push_back({role, place, segments, from, to, 0.1, 0.15});
  };
  {
    OnAirSequence* s = add("distant board, scores 6 to 29 after blanks, a bar or 1 lost", 94.0, distant_sizes);
    SeenFromAfar(*s);
    s->home_score = 6;
    s->guest_score = 10;
    s->jumps = {{"home_score", 16.5, 10},  {"home_score", 34.5, 12},  {"home_score", 52.5, 16},
                {"home_score", 70.5, 18},  {"guest_score", 25.5, 16}, {"guest_score", 43.5, 19},
                {"guest_score", 46.0, 21}, {"guest_score", 49.0, 24}, {"guest_score", 52.0, 26},
                {"guest_score", 55.0, 29}, {"guest_score", 79.5, 31}};
    std::vector<OnAirSegmentFade>& fades = s->segment_fades;
    for (const double from : {0.0, 18.0, 54.0, 72.0}) washed_out(fades, "home_score", from);
    then_lost(fades, "home_score", 1, "g", 7.5, 15.5);    // 6 as 0
    then_lost(fades, "home_score", 0, "bc", 25.5, 33.5);  // 10 as 0
    then_lost(fades, "home_score", 0, "bc", 43.5, 51.5);  // 12 as 2, straight after 12 on air
    then_lost(fades, "home_score", 0, "bc", 61.5, 69.5);  // 16 as 6
    then_lost(fades, "home_score", 0, "bc", 79.5, 89.5);  // 18 as 8
    then_lost(fades, "home_score", 1, "e", 85.5, 89.5);   // and as 9
    for (const double from : {9.0, 27.0, 63.0}) washed_out(fades, "guest_score", from);
    then_lost(fades, "guest_score", 0, "bc", 16.5, 24.5);  // 10 as 0
    then_lost(fades, "guest_score", 0, "bc", 34.5, 42.5);  // 16 as 6
    then_lost(fades, "guest_score", 1, "f", 70.5, 78.5);   // 29 as 23
  }
  {
    OnAirSequence* s = add("distant board, 47 and 74 after blanks, a 7's top bar lost", 24.0, distant_sizes);
    SeenFromAfar(*s);
    s->home_score = 47;
    s->guest_score = 74;
    washed_out(s->segment_fades, "home_score", 0.0);
    washed_out(s->segment_fades, "guest_score", 4.0);
    then_lost(s->segment_fades, "home_score", 1, "a", 7.5, 15.5);    // 47 as 41
    then_lost(s->segment_fades, "guest_score", 0, "a", 11.5, 19.5);  // 74 as 14
  }
  // The distant board's clock set by minutes (standing 3 s, and running on at once) and shot clock
  // reset under light flashing over them two frames every 0.9 s, and its shot clock switched off
  // for 6 s and back on at 24.
  {
    OnAirSequence* s = add("distant board, clock sets, shot clock resets, off and on", 34.0, distant_sizes);
    SeenFromAfar(*s);
    s->clock_start = 472;
    s->period = 1;
    s->shot_clock = 24;
    s->flash_fields = {"clock", "shot_clock"};
    s->flash_frames = 2;
    s->flash_every = 0.9;
    s->jumps = {{"clock", 3.0, 370, false, 3.0},  {"shot_clock", 4.0, 24},  {"shot_clock", 9.0, 24},
                {"clock", 12.0, 515, false, 0.0}, {"shot_clock", 14.0, 24}, {"shot_clock", 24.0, 24}};
    s->off = {{"shot_clock", 18.0, 24.0}};
  }
  // A side seat's camera zooming in by 12 % about a point left of the board over 8 s and back over
  // 14 s, then by 8 % and back, coarsely coded: the units digits of guest's score and the shot
  // clock slide over their zones' right edges and back while guest goes from 10 to 34 and the shot
  // clock runs down from 14 to 11 and is reset. Soft focus dims the upper right bar of home's 8 of
  // 18 and 9 of 19 to half its light for 8 s each.
  {
    OnAirSequence* s = add("side seat zoom 12 % and 8 % and back, units past the edges", 54.0, {32, 40, 48});
    s->zoom_path = {{0.0, 0.0},  {8.0, 0.12},  {12.0, 0.12}, {26.0, 0.0},
                    {30.0, 0.0}, {36.0, 0.08}, {40.0, 0.08}, {52.0, 0.0}};
    s->zoom_centre = {0.05, 0.6};
    s->jpeg_quality = 45;
    s->noise_sigma = 3.0;
    s->segment_fades = {{"home_score", 1, "b", 10.0, 18.0, 0.5, 0.0}, {"home_score", 1, "b", 26.0, 34.0, 0.5, 0.0}};
    s->home_score = 17;
    s->guest_score = 10;
    s->shot_clock = 16;
    s->jumps = {{"guest_score", 4.0, 14},  {"guest_score", 9.0, 19},  {"guest_score", 14.0, 20},
                {"guest_score", 19.0, 24}, {"guest_score", 24.0, 29}, {"guest_score", 30.0, 31},
                {"guest_score", 36.0, 34}, {"home_score", 8.0, 18},   {"home_score", 24.0, 19},
                {"shot_clock", 4.0, 24},   {"shot_clock", 17.5, 24},  {"shot_clock", 31.0, 24},
                {"shot_clock", 44.5, 24}};
  }
  // A quarter-size board of 17 px digits (and 18 px), its home shots washed out by a reflection for
  // 7.5 s and then left with a bar lost for 8 s: 9 without its upper left bar, 17 without its 7's
  // top bar.
  for (const auto& [from, to, place, segments] :
       {std::tuple<int, int, size_t, const char*>{7, 9, 1, "f"}, {15, 17, 1, "a"}}) {
    char name[96];
    std::snprintf(name, sizeof name, "quarter-size board, home shots %d to %d, a bar lost", from, to);
    OnAirSequence* s = add(name, 38.0, {17, 18});
    SeenFromAfar(*s);
    s->digit_height = 17;
    s->home_shots = from;
    s->jumps = {{"home_shots", 8.0, from + 1}, {"home_shots", 16.0, to}};
    washed_out(s->segment_fades, "home_shots", 18.0);
    then_lost(s->segment_fades, "home_shots", place, segments, 25.5, 33.5);
  }
  if (!variants) return base;
  std::vector<OnAirSequence> corpus;
  for (size_t i = 0; i < base.size(); ++i) {
    for (const int height : heights[i]) {
      OnAirSequence variant = base[i];
      variant.digit_height = height;
      corpus.push_back(std::move(variant));
    }
  }
  return corpus;
}

}  // namespace tessvark
