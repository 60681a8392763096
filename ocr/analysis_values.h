#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/agent_roles.h"
#include "core/state_value.h"
#include "ocr/analysis_inputs.h"

namespace tessvark {

// What stored readings were read from: the source. A change of zones or geometry keeps the
// readings of the zones that are still there (the next step reads them all again); a change of
// source drops them all.
struct ReadingContext {
  SourceContext source;

  bool operator==(const ReadingContext&) const = default;
};

// A value read that does not follow from a zone's standing value, waiting to be read alike before
// it is taken (TakeOrWait): the latest reading of it, when the first came in and when the latest
// did, on the analysis clock, whether a misreading of it may last (it waits the settle time, or
// longer where it shows less light than the board), and, for a jump games make, what the first
// reading counted (a running time's next tick confirms it).
struct WaitingValue {
  StateValue value;
  StateValue clock_mode;
  double since = 0.0;
  double at = 0.0;
  bool lasting = false;
  // It shows less light than where the board can have gone (kLessLight): it waits kLessLightSeconds.
  bool less_light = false;
  std::optional<double> jump_amount{};
};

// One stored reading of one role.
struct RoleReading {
  std::string role;
  StateValue value;          // integer, string or null, by role
  StateValue clock_mode;     // string or null; clock-like roles only
  StateValue clock_seconds;  // double or null; clock-like roles only
  ReadingContext context;
  std::string status{};      // the reader's status word, for the operator
  // While the value stands only because later readings are in doubt: when the first of them was
  // published, on the analysis clock. Absent while the value is what the zone reads.
  std::optional<double> held_since{};
  // The value a hold ended, and when, on the analysis clock: a faint reading is still weighed
  // against it for a while (WeighShorterReading). Null while the zone shows a value.
  StateValue lost_value{};
  StateValue lost_mode{};  // a lost time's mode
  double lost_at = 0.0;
  // When the picture the value (or the value lost) was last read from came in, on the analysis
  // clock: how long a clock has had to tick since.
  double read_at = 0.0;
  std::optional<WaitingValue> waiting{};
  // When the zone was last in doubt and last unsettled, on the analysis clock (see NoteDoubt).
  std::optional<double> doubted_at{};
  std::optional<double> unsettled_at{};
  // When light, a cover or faint ink was last seen in the zone (ObscuresDigits), on the analysis
  // clock: its misreadings may last.
  std::optional<double> obscured_at{};
  // When light or ink was last seen added over the zone's digits (AddsLight), and when it was last
  // seen again within kDoubtHoldSeconds (see NoteAddedLight), on the analysis clock.
  std::optional<double> light_added_at{};
  std::optional<double> lit_over_at{};
  // How high the zone's digits stood in its last reading that saw them, in rows (see
  // ReaderResult::digit_rows); 0 while not known.
  int32_t digit_rows = 0;
  // Whether a digit of the field stood across the zone's edge ("digits_beyond_zone") since the zone
  // last gave a value that shows all the field's digits: it may since have left the zone wholly
  // (see WeighShorterReading).
  bool digit_left_zone = false;
};

// The non-empty roles of the zones.
std::set<std::string> RolesWithZones(const std::vector<AnalysisZone>& zones);

// True without a filter, else whether the role is in it.
bool RoleEnabled(const RoleFilter& filter, const std::string& role);

// The first reading, in stored order, of the role read under exactly this context.
const RoleReading* FindReading(const std::vector<RoleReading>& readings, const std::string& role,
                               const ReadingContext& context);

// Null for a disabled role or one without a matching reading, else a copy of the reading's value.
StateValue RoleValue(const std::vector<RoleReading>& readings, const RoleFilter& filter,
                     const std::string& role, const ReadingContext& context);

// The row of `table` whose value stands in the penalty entry of `penalty_role` beside its time
// ("home_penalty_1" -> "home_penalty_player_1"), or null when there is none.
const AgentRole* PenaltyPlayerRole(std::string_view penalty_role,
                                   std::span<const AgentRole> table = AgentRoleTable());

// The possession lamps as the state shows them: unchanged when exactly one lamp is 1 and every
// other 0 (or all are already null), else all null, so the state never shows one lamp alone or
// two lit.
std::vector<StateValue> PossessionValues(std::vector<StateValue> lamps);

// The values object built from stored readings: the members StateValueKeys(table) names, in
// that order.
StateValue BuildValuesFromReadings(const std::vector<RoleReading>& readings,
                                   const std::vector<AnalysisZone>& zones,
                                   const ReadingContext& context, const RoleFilter& filter,
                                   std::span<const AgentRole> table = AgentRoleTable());

}  // namespace tessvark
