#pragma once

#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/analysis_inputs.h"

namespace tessvark {

// A board on air through what a camera and its cable put it through: a game clock counting down
// and two scores, on a dark LED board or on a light panel, played frame by frame at 25 frames a
// second. For the tests and the measuring tool of what the published values make of it.

inline constexpr double kOnAirFrameSeconds = 0.04;
// When the event starts, in seconds from the first frame: the zones have read the board first.
inline constexpr double kOnAirEventStart = 2.0;
// When a blinking colon starts to blink: the clock's first second is read with its colon lit.
inline constexpr double kOnAirBlinkStart = 1.0;

enum class OnAirEvent {
  kSteady,          // nothing happens: the clock runs with its colon lit
  kDarkFlicker,     // the whole picture is black for `frames` frames
  kBoardCover,      // a box of the board's own colour covers the home score for `seconds`
  kInkCover,        // a box of the digits' colour covers it for `seconds`
  kBlankScore,      // the home score goes blank and stays so: the field is switched off
  kColonDarkFirst,  // the colon blinks: dark in the half second after each tick, then lit
  kColonLitFirst,   // the colon blinks: lit in the half second after each tick, then dark
  // A box of the digits' colour (a hand on a light panel, glare or a graphic on an LED board) over
  // one field for `seconds`, reaching into a neighbour's zone through its edge to `cover_gap`
  // pixels of its digits, over its margin and any blank place before them:
  kCoverBesideScores,  // over the clock, from its top to the scores' foot, into both scores' zones
  kCoverBesideClock,   // over the home score, up into the clock's zone before its first digit
  // Looks that live over time (OnAirLastingCorpus), over the `target` field for `seconds`:
  kMovingHand,     // a hand (skin or sleeve coloured) wanders irregularly, its fingers on the digits
  kArmOverHalf,    // an arm (a sleeve) lies over the left half of the digits
  kCardBeside,     // a light card over the home score, its edge reaching into the clock's zone
  kLightOverPanel, // light over a light panel, brightest over the leading digit, washes it out
};

// A field set to a new value `at` seconds after the event starts, as a game sets it: a score
// corrected or reset, a clock set to a new period's time (it stands there), a shot clock reset (it
// counts down again from there), a period set on.
struct OnAirJump {
  std::string role;  // "clock", "home_score", "guest_score", "period" or "shot_clock"
  double at = 0.0;
  int value = 0;  // seconds for a clock
  // No game shows it next: the operator sets the field right (a score set back by ten, a period
  // set back).
  bool set_right = false;
  // A clock set: the seconds it stands at its new time before it runs on (0: it runs on at once);
  // negative, it stands.
  double runs_after = -1.0;
};

// A field's leading digit dimmed to `level` of its light from `from` to `to` seconds after the event
// starts: a thin 1 a distant camera loses for seconds at a time.
struct OnAirFade {
  std::string role;
  double from = 0.0;
  double to = 0.0;
  double level = 0.0;
};

// Named segments ('a'..'g', see FadedSegments) of the digit at `place` of a field's drawn text
// (" 7:55": the 7 at 1) faded from `from` to `to` seconds after the event starts to `level` of their
// light over the board's own colour, while the rest of the board stays as it is: a reflection
// over an LCD's glass takes a bar of the minutes digit, a distant board's thin bar sinks into the
// blur. A reflection's light over the digit lifts the picture towards white by `glare` at the
// digit's middle, fading out over about a digit's height (0: none; with no segments named, the
// reflection alone washes the digit out).
struct OnAirSegmentFade {
  std::string role;
  size_t place = 0;
  std::string segments;
  double from = 0.0;
  double to = 0.0;
  double level = 0.0;
  double glare = 0.0;
};

// Something in front of the board in the board's own colour (a dark coat, a head) over the digit
// at `place` of a field's drawn text from `from` to `to` seconds after the event starts: from above
// the field's zone down to the picture's foot, and from left of the zone to halfway to the next
// digit. Only leading digits are covered (no separator stands before `place`).
struct OnAirDigitCover {
  std::string role;
  size_t place = 0;
  double from = 0.0;
  double to = 0.0;
};

// A field switched off from `from` to `to` seconds after the event starts: its places stand blank,
// and it shows no value.
struct OnAirOff {
  std::string role;
  double from = 0.0;
  double to = 0.0;
};

struct OnAirSequence {
  std::string name;
  OnAirEvent event = OnAirEvent::kSteady;
  bool light_board = false;
  int frames = 0;         // of a flicker
  double seconds = 0.0;   // of a cover
  double length = 5.0;    // seconds played
  int clock_start = 602;  // the clock's first time, in seconds (10:02)
  // A minute below 10 keeps the place of its tens digit blank (" 9:59"); else the minute digit
  // stands alone before the colon, as graphics draw it.
  bool minute_tens_place = true;
  int digit_height = 40;
  double slant = 0.0;
  double noise_sigma = 0.0;  // a different noise in every frame
  // Green digits with a thin light outline on a dark grey board, the colon's marks diamonds, as
  // broadcast graphics draw them; the picture through JPEG at `jpeg_quality` (0: none), as a
  // compressed feed shows it.
  bool green_outlined = false;
  int jpeg_quality = 0;
  // The home score, and the one it changes to `home_change` seconds after the event starts (none
  // where negative): a change under way while a neighbour is covered. Below 10 its tens place is
  // blank.
  int home_score = 17;
  int home_next = -1;
  double home_change = 0.0;
  int cover_gap = 3;  // pixels a cover beside a neighbour's digits leaves of them

  // Fields, looks and jumps of the lasting corpus; their defaults leave a sequence as above.
  int guest_score = 3;
  int period = -1;      // a period field showing this, none where negative
  int shot_clock = -1;  // a shot clock counting down from this, in seconds, none where negative
  std::vector<OnAirJump> jumps;
  std::string target;          // the field a lasting look lies over
  bool sleeve = false;         // a hand or arm of a dark sleeve's colour rather than skin
  uint32_t seed = 1;           // how a moving hand wanders
  double thickness = 0.0;      // the segments' thickness in digit heights; 0 for the renderer's own
  bool colon_blinks = false;   // the colon dark in the half second after each tick, whatever the event
  bool glass = false;          // white digits on black glass
  bool red_clock = false;      // a red clock beside amber numbers
  bool labels = false;         // labels painted close above the fields ("HOME", "PERIOD")
  // A handheld camera: the picture shakes and drifts by a few pixels, the exposure pumps by a
  // quarter, and reflections sweep over the glass.
  bool handheld = false;
  double blur_sigma = 0.0;  // a little softness of a distant board, before noise and JPEG
  // A camera whose lens zooms in (bumped, or breathing) after the zones were drawn: the picture grows
  // about `zoom_centre` (fractions of the picture) evenly from the event's start to `zoom` (a share of
  // its size) at the end, sliding the fields' digits over their zones' edges.
  double zoom = 0.0;
  cv::Point2d zoom_centre{0.5, 0.5};
  // An LED wall filmed with a shutter beating with its LEDs: from the event's start, dark bands
  // (`band_darkness` dimmer at their middle) roll through the digits.
  double band_darkness = 0.0;
  // The clock counts seconds and tenths (its last minute: 59.9, 44.4) from `clock_start` seconds.
  bool tenths = false;

  // Recurring doubts of a board that goes on: light flashing over `flash_fields` for `flash_frames`
  // frames every `flash_every` seconds from the first frame (a camera's flicker, rolling bands),
  // and leading digits fading out for seconds.
  std::vector<std::string> flash_fields;
  int flash_frames = 0;
  double flash_every = 0.0;
  std::vector<OnAirFade> fades;
  bool round_dots = false;  // segments of round LEDs whose unlit dots glow faintly, a colon of two dots
  // Light from the board's left side (a lamp or the sun beside it) falling over the period and the
  // shot clock: `side_light` grey levels added left of them, fading out to none across their zones,
  // the fade's middle `side_light_middle` of their zones' width from their left and half its width
  // `side_light_reach` of it, the middle drifting `side_light_drift` of it a second from the event's
  // start (a lamp swaying, a cloud's edge). The board is lit before the lens softens it.
  double side_light = 0.0;
  double side_light_middle = 0.4;
  double side_light_reach = 0.4;
  double side_light_drift = 0.0;

  // Looks of boards that go on while a misreading may last (OnAirMisreadingCorpus).
  std::vector<OnAirSegmentFade> segment_fades;
  std::vector<OnAirDigitCover> digit_covers;
  std::vector<OnAirOff> off;
  // A camera's zoom over time, in place of `zoom`'s even growth: points of (seconds after the event
  // starts, share of the picture's size grown), joined by straight lines and standing before the
  // first and after the last, about `zoom_centre`.
  std::vector<cv::Point2d> zoom_path;
  bool lcd = false;            // dark grey digits on a grey-green LCD panel, read as a light panel
  bool red_digits = false;     // red LED digits on a near-black board
  double unlit_glow = 0.0;     // above 0: unlit segments glow this share of the lit ones' light
  double picture_scale = 1.0;  // the picture's size as a share of 640 x 360
  int home_shots = -1;         // a home shots field showing this, none where negative
};

// One frame of a sequence: its time, its picture, and the value each field truly shows as it is
// published ("9:59", "17"; empty where the field shows none). A glitch does not change what the
// board shows: under a flicker or a cover the truth is the board's value.
struct OnAirFrame {
  double time = 0.0;
  cv::Mat picture;
  // By role: "clock", "home_score", "guest_score", and "period" and "shot_clock" where the board
  // has them.
  std::map<std::string, std::string> truth;
  bool glitch = false;                        // the picture is dark or covered
  bool colon_dark = false;
  // The field a cover hides (the others stay readable beside it); empty for a glitch of the whole
  // picture and without one.
  std::string covered;
};

// The zones an operator draws over the board: the clock and the two scores, read inverted on a
// light panel.
std::vector<AnalysisZone> OnAirZones(const OnAirSequence& sequence);

// Every frame of the sequence, in order.
std::vector<OnAirFrame> PlayOnAir(const OnAirSequence& sequence);

// The clock's text at `seconds` ("10:02", "9:59").
std::string OnAirClockText(int seconds);

// The corpus: flickers of one and two frames, covers of the board's colour for 0.5 s and 1 s, a
// blank field, a blinking colon in both phases, and covers of one field for 0.5 s to 10 s reaching
// beside a neighbour's digits while its value changes, on a dark and a light board, and a white card
// over the clock of a leaning green graphic beside home's 9 going to 10; with `variants`, each also
// on other clocks, leans, sizes and with noise, and a colon that goes fully dark on a compressed
// green graphic with outlined digits.
std::vector<OnAirSequence> OnAirCorpus(bool variants);

// The looks that live over time and the jumps games make: a handheld camera over a glass board, a
// hand wandering over a score's digits (skin and sleeve, dark and light boards), an arm over half
// of the period's digit, a light card beside the clock of a thin-stroke board whose colon blinks,
// light over a light panel washing a score's leading 1 out, a small distant board (blur and JPEG,
// a red clock, labels close above), and real jumps of every field: those games make (a score
// corrected or reset, a new period's clock, a shot clock reset) and those no game shows next (a
// score set back by ten, a period set back), a camera zooming in by 15 % over 30 s after the zones
// were drawn, and an LED wall whose rolling dark bands dim its digits in the clock's last minute.
// With `variants`, each also at other sizes and hand paths, and a zoom of 10 % off the centre.
std::vector<OnAirSequence> OnAirLastingCorpus(bool variants);

// Boards that go on under recurring doubts, and set what games set meanwhile: a running clock set
// back and a shot clock reset under light flashing for one or two frames at a time, clean boards at
// 40 px (solid LEDs, round dots, glass) whose clock is set by minutes (standing a few seconds, then
// running on), and a distant board whose thin leading 1s of 10 and 12 fade out for seconds at a
// time. With `variants`, each also at other sizes.
std::vector<OnAirSequence> OnAirGoingOnCorpus(bool variants);

// An LED board that goes on lit from its left side (80, 140 and 200 grey levels), the light fading
// out over the period and the shot clock, steady or drifting slowly across them, while the shot
// clock runs down through 16 and 15 and is reset and the period stands at 1. With `variants`, each
// also at other sizes.
std::vector<OnAirSequence> OnAirSideLightCorpus(bool variants);

// Boards that go on while a misreading of a field may last longer than a wait for a reading read
// alike; each field truly shows only its own values, so that a misreading counts as wrong. A
// reflection over a low-contrast LCD fades a bar of the clock's minutes digit for 8 to 10 s while
// the clock runs: the 7's top bar from 7:59 on, the 6's middle bar from 6:09 on, and the 8's middle
// bar from 8:09 on after washing the whole clock out for 7.5 s. A dark coat or head of a clean red
// LED board's own colour, with the unlit segments' faint glow and without, lies over one leading
// digit for 8 s while the board goes on: home's 1 of 12, 14 and 16, guest's of 10 (and of 10 going
// to 13 under it), a shot clock's tens from 20 on, the clock's 1 from 10:59 on. A distant soft
// board is in doubt much of the time: a reflection washes a score out for 7.5 s, and then a bar or a
// thin leading 1 stays lost for 8 s (6, 10, 12, 16, 18, guest's 29, 47 and 74), once with 12 on air
// just before; its clock is set and its shot clock reset under flashing light and switched off and
// on again. A side seat's camera zooms in by 12 % and 8 % about a point left of the board and back
// slowly, coarsely coded, pushing the units digits of guest's 10 to 34 and of a shot clock at 14 to
// 11 past their zones' edges, while soft focus dims the upper right bar of home's 8 of 18 and 9 of
// 19. A quarter-size board of 17 px digits has its home shots of 7 to 9 and 15 to 17 washed out and
// then a bar lost. With `variants`, each also at other sizes of its look.
std::vector<OnAirSequence> OnAirMisreadingCorpus(bool variants);

// Whether light flashes over the sequence's fields at `time` (see OnAirSequence::flash_fields).
bool OnAirFlash(const OnAirSequence& sequence, double time);

}  // namespace tessvark
