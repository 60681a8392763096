#pragma once

#include <optional>
#include <string>

#include "core/state_value.h"
#include "ocr/analysis_values.h"

namespace tessvark {

// How a value read stands to the value its field stood at. A misreading (a segment lost to light or
// to distance, ink a hand adds) gives a value the board did not go on to; the board itself mostly
// goes on, and jumps only where a game does.
enum class Continuity {
  // What the field shows next: a clock's ticks for the time passed (counting down or up, or
  // stopped; a clock passing a minute changes format), a score's next points, a shot clock's
  // ticks, a period's next, a count's next either way. Taken at once.
  kFollows,
  // A jump games make: a reset (a score to 0, a shot clock back up, a clock set to a new period's
  // or a new penalty's whole minutes), a correction (a score down by a few, a clock by seconds),
  // more points than one score gives, any change of a number that only stands (a player, the yards
  // to go). Taken once the next reading reads it alike.
  kRepeat,
  // A value no game shows next: a score falling by more than a correction (other than to 0), a
  // value short of the leading digits of the last one (a score of 10 read 0, 12 read 2, 105 read 5,
  // a clock of 10:44 read 0:44: never a reset, a correction or the next points), a clock jumping
  // minutes or changing format away from a minute, a period going back or skipping one, a shot
  // clock falling faster than it ticks. What light over a panel, a card, a distant board's lost
  // segment or a colon's dark half gives for as long as it lasts: where such misreadings may last,
  // taken only once read alike for kSettleSeconds (see TakeOrWait).
  kNeedsMore,
  // A value no game shows next that shows where the board can have gone since the value it is
  // weighed against, less some of its light: a leading digit a cover or a fade hides (a shot clock
  // on air at 20 a second ago read 9, a score of 10 that went on to 13 under a cover read 3), a
  // digit a zoom pushed past the zone's edge (14 read 1), a digit that lost segments to a
  // reflection or to distance (a clock at 7:55 read 1:55, 47 read 41), or, for a clock, any other
  // minutes with its seconds where they have run to. What a cover, a fade or a zoom gives for as
  // long as it lasts, on any board and at any size: taken only once read alike for
  // kLessLightSeconds.
  kLessLight,
};

// A field's value as the rule weighs it: the value, a time's mode (null for any other role) and
// when the picture it was read from came in, on the analysis clock.
struct TimedValue {
  StateValue value;
  StateValue mode;
  double at = 0.0;
};

// What a value counts: a clock's seconds in its mode (`mode` null for any other role), a shot
// clock's or a score's number; nothing for a value that counts none.
std::optional<double> ReadingAmount(const StateValue& value, const StateValue& mode);

// The digits a value shows: those of a clock's text, or of a number (a shot clock's 09 is the form
// it is given in, whether the board showed 09 or 9).
std::string DigitsShown(const StateValue& value, const StateValue& mode);

// Whether `read` shows the digits of `shown` less its leading one or more (10:44 and 0:44, 13 and
// 3, 10 and 0): what a leading digit lost to light, distance or a cover leaves.
bool ShortOfLeadingDigits(const TimedValue& shown, const TimedValue& read);

// How `read` stands to `shown`, the value a zone of `role` stood at. The empty role counts as a
// score, or as a clock where the value has a mode.
Continuity WeighContinuity(const std::string& role, const TimedValue& shown, const TimedValue& read);

// Whether `read` shows the digits of a value that a zone of `role` showing `shown` can have gone to
// by `read`'s picture (a time where it has run to, a score's next points; see kLessLight) less one
// or more at either end: what a digit pushed past the zone's edge by a zoom leaves (14 read 1, a
// shot clock on air at 13 read 1 or 3).
bool ShortOfWhereItCanHaveGone(const std::string& role, const TimedValue& shown, const TimedValue& read);

// Whether a value weighed so is one no game shows next (kNeedsMore or kLessLight).
bool NoGameShowsNext(Continuity continuity);

// How long a value no game shows next must be read alike, where misreadings may last, before it is
// taken: longer than the misreadings measured to last (light over a panel for 3.0 s, a card beside
// a clock for 1.5 s, a faded digit of a distant board for 2.0 s). The value it would displace is
// held for the hold's bound (kDoubtHoldSeconds) meanwhile, then the field is blank. Also how long
// light, a cover or faint ink seen in a zone leaves its misreadings to be feared, and how long a
// waiting value may go unread before its wait lapses.
inline constexpr double kSettleSeconds = 4.0;

// How long a value that shows less light than where the board can have gone (kLessLight) must be
// read alike before it is taken: longer than a cover or a fade lasts (a head or a dark coat in
// front of a board for 6 to 10 s, a reflection drifting over a clock's minutes digit), so that
// only a value the board really shows reaches air: a score reset to 0 from 10 or 20, a clock set
// to under its minutes' leading digit.
inline constexpr double kLessLightSeconds = 12.0;

// How long after its hold ended a zone's lost value still weighs the zone's readings: long enough
// that a board softened or lit for a few seconds does not put a misreading (a value short of its
// leading digit) on air once the hold is over, short enough that a board that went on meanwhile
// (a clock set, a score reset) is back on air within seconds of its first readings.
inline constexpr double kLostValueSeconds = 5.0;

// The status word of a value standing while a reading that does not follow from it waits to be
// read alike; a clock's reading in its other format says kOtherFormatStatus instead.
inline constexpr const char* kUnconfirmedStatus = "unconfirmed";

// What a zone's reading is weighed against: its standing value, else the value its last hold ended
// (so that a misreading that outlasts the hold does not reach air through the blank after it, and a
// value that goes on from the lost one is back at once); none while neither stands.
std::optional<TimedValue> WeighedAgainst(const RoleReading& stored);

// Whether what the zone's reading of the picture at `at` (on the analysis clock) is weighed against
// may hold it back: the standing value, or the value the last hold ended for kLostValueSeconds
// after that. Past that, a lost value no longer keeps a board that went on (a clock set, a score
// reset while the field was blank) off air: a reading that does not go on from it is weighed as a
// jump games make.
bool HoldsBack(const RoleReading& stored, double at);

// Whether a reading in doubt with the word `status` counts towards unsettling its zone: every
// doubt but a zone showing only its board's background (a field switched off) and a picture dark
// all over (a camera's glitch).
bool DoubtUnsettles(const std::string& status);

// Whether a reading with the word `status` saw light, a cover or faint ink over the zone's digits
// (solid ink, glare, a hand touching them, ink below the threshold, faded or washed-out digits,
// strokes too small to tell), with a value or without: what makes misreadings that last.
bool ObscuresDigits(const std::string& status);

// Whether a reading with the word `status` saw light or ink added over the zone's digits (solid
// ink, glare, a hand touching them): what may light a place the board leaves dark.
bool AddsLight(const std::string& status);

// Notes light or ink added over the zone's digits at `at` (AddsLight): seen again within
// kDoubtHoldSeconds, it keeps coming over the zone (light flashing, a hand), and what it makes of the
// field may light places the board leaves dark. A band or a fade now and then passes for it once.
void NoteAddedLight(RoleReading& stored, double at);

// Whether the zone was in doubt (NoteDoubt) or saw light, a cover or faint ink (ObscuresDigits)
// less than kSettleSeconds before `at`: what made it blank may still be there.
bool InDoubtLately(const RoleReading& stored, double at);

// Carries what `from`, the zone's stored reading, saw of the zone over time (its doubts, light,
// covers and faint ink, light added, a digit at its edge) into `to`, a newer reading of the same
// zone that takes its place.
void KeepZoneHistory(const RoleReading& from, RoleReading& to);

// Notes a doubt of the zone's at `at` (a reading in doubt that DoubtUnsettles, or a value that
// follows from nothing in place of another one waiting): a second within kDoubtHoldSeconds of the
// first unsettles the zone. A hand, light or a card over a zone gives one doubt after another; a
// board changing its value between two pictures gives one at the most.
void NoteDoubt(RoleReading& stored, double at);

// Takes a reading with a value into the zone's stored reading under the same zones, or lets it
// wait there. It is taken where it follows from what the zone is weighed against (or there is
// nothing to weigh it against), or where it reads alike what waited and has waited long enough:
// once the next reading reads it alike, or, where a misreading of it may last, once read alike for
// kSettleSeconds. A misreading may last where the zone was unsettled less than kDoubtHoldSeconds
// before (NoteDoubt: a hand or light that makes one misreading makes others); and, for a value no
// game shows next, where light, a cover or faint ink was seen in the zone less than kSettleSeconds
// before, its digits are lower than kSmallDigitRows (or not known), or a clock reads in its other
// format (a colon's dark half comes back every second). A board read clean at a size its digits
// are told at so takes a value no game shows next as a jump games make; once a misreading of the
// waiting value may last, it may until the settle time is over, except that a running time reset
// or set as games do it (a jump games make) is taken at its next tick read alike. A value the lost one no longer
// holds back (HoldsBack) is weighed as a jump games make. Meanwhile the stored reading keeps its
// value (marked kUnconfirmedStatus, or kOtherFormatStatus for a clock read in its other format,
// and held from this picture on for the hold's bound unless held already) and the reading waits in
// it. Readings alike need not follow one another: a reading without a value between them neither
// confirms the wait nor starts it again, and a running clock's or shot clock's ticks read alike. A
// reading of another value takes the waiting one's place, and a wait whose value went unread for
// kSettleSeconds lapses.
void TakeOrWait(RoleReading& stored, RoleReading reading);

}  // namespace tessvark
