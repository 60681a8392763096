/*
 * Holds a fixed table of scoreboard roles and offers lookups over it. Each row gives a role's
 * display name, zone type, lane, digit layout, reader, and the state member it reads, plus an
 * optional penalty entry. FindAgentRole searches the shared static table by name. RolesOfLane and
 * StateValueKeys accept any span of rows, so callers can pass the whole table or a subset.
 * StateValueKeys turns the rows into the list of state keys that must be read.
 */
#include "core/agent_roles.h"

#include <array>

namespace tessvark {
namespace {

// Short aliases keep each table row compact enough to read as one record.
constexpr AgentLane kClockLane = AgentLane::kClock;
constexpr AgentLane kValues = AgentLane::kValues;
constexpr RoleLayout kOne = RoleLayout::kOneDigit;
constexpr RoleLayout kTwo = RoleLayout::kTwoDigits;
constexpr RoleLayout kUpToThree = RoleLayout::kUpToThreeDigits;
constexpr RoleLayout kTime = RoleLayout::kClock;

}  // namespace

// Returns a span over a function-local static constexpr array, so every call sees the same rows
// and pointers into it stay valid for the whole program.
std::span<const AgentRole> AgentRoleTable() {
  using enum RoleReader;
  // role, display name, zone type, lane, layout, reader, {state member, penalty entry}
  static constexpr auto kTable = std::to_array<AgentRole>({
      // A basketball score passes 100 in most games; the other counts of the sports' boards (shots,
      // players' numbers, yards, seconds) stay below it, and their boards show two places.
      {"home_score", "Home Score", "score", kValues, kUpToThree, kNumber, {"home", ""}},
      {"guest_score", "Guest Score", "score", kValues, kUpToThree, kNumber, {"guest", ""}},
      {"period", "Period", "period", kValues, kOne, kPeriod, {"period", ""}},
      {"clock", "Clock", "clock", kClockLane, kTime, kClock, {"clock", ""}},
      {"home_penalty_1", "Home Penalty 1", "clock", kValues, kTime, kClock,
       {"clock", "home_penalty_1"}},
      {"home_penalty_2", "Home Penalty 2", "clock", kValues, kTime, kClock,
       {"clock", "home_penalty_2"}},
      {"guest_penalty_1", "Guest Penalty 1", "clock", kValues, kTime, kClock,
       {"clock", "guest_penalty_1"}},
      {"guest_penalty_2", "Guest Penalty 2", "clock", kValues, kTime, kClock,
       {"clock", "guest_penalty_2"}},
      {"home_penalty_player_1", "Home Player Penalty 1", "score", kValues, kTwo, kNumber,
       {"player_number", "home_penalty_1"}},
      {"home_penalty_player_2", "Home Player Penalty 2", "score", kValues, kTwo, kNumber,
       {"player_number", "home_penalty_2"}},
      {"guest_penalty_player_1", "Guest Player Penalty 1", "score", kValues, kTwo, kNumber,
       {"player_number", "guest_penalty_1"}},
      {"guest_penalty_player_2", "Guest Player Penalty 2", "score", kValues, kTwo, kNumber,
       {"player_number", "guest_penalty_2"}},
      {"home_shots", "Home Shots", "score", kValues, kTwo, kNumber, {"home_shots", ""}},
      {"guest_shots", "Guest Shots", "score", kValues, kTwo, kNumber, {"guest_shots", ""}},
      // A shot clock shows whole seconds and is drawn like a score, but always with two digits.
      {"shot_clock", "Shot Clock", "score", kValues, kTwo, kShotClock, {"shot_clock", ""}},
      {"down", "Down", "score", kValues, kOne, kCount, {"down", ""}},
      {"to_go", "To Go", "score", kValues, kTwo, kNumber, {"to_go", ""}},
      {"ball_on", "Ball On", "score", kValues, kTwo, kNumber, {"ball_on", ""}},
      {"home_timeouts", "Home Timeouts", "score", kValues, kOne, kCount, {"home_timeouts", ""}},
      {"guest_timeouts", "Guest Timeouts", "score", kValues, kOne, kCount,
       {"guest_timeouts", ""}},
      {"home_possession", "Home Possession", "indicator", kValues, kOne, kPossession,
       {"home_possession", ""}},
      {"guest_possession", "Guest Possession", "indicator", kValues, kOne, kPossession,
       {"guest_possession", ""}},
  });
  return kTable;
}

// Linear search by exact role name; it returns the first matching row, or nullptr when no row has
// that name.
const AgentRole* FindAgentRole(std::string_view role) {
  for (const AgentRole& row : AgentRoleTable()) {
    if (row.role == role) return &row;
  }
  return nullptr;
}

// Keeps table order and does not deduplicate; on the shared table, kClock yields only {"clock"}.
std::vector<std::string_view> RolesOfLane(std::span<const AgentRole> table, AgentLane lane) {
  std::vector<std::string_view> roles;
  for (const AgentRole& row : table) {
    if (row.lane == lane) roles.push_back(row.role);
  }
  return roles;
}

// Duplicate members are not merged. On the shared table, 14 non-penalty rows give 14 members,
// "clock" adds the seconds and mode keys, and the penalties key ends the list, for 17 keys.
std::vector<std::string_view> StateValueKeys(std::span<const AgentRole> table) {
  std::vector<std::string_view> keys;
  for (const AgentRole& row : table) {
    // A nonempty penalty entry marks a penalty row; its value is covered by the single penalties
    // key added at the end.
    if (!row.value.penalty.empty()) continue;
    keys.push_back(row.value.member);
    if (row.reader == RoleReader::kClock) {
      // Only non-penalty rows read as a clock reach here, so these two keys appear once per such
      // row.
      keys.push_back(kClockSecondsMember);
      keys.push_back(kClockModeMember);
    }
  }
  // Appended unconditionally, so the result is never empty, even for an empty table.
  keys.push_back(kPenaltiesMember);
  return keys;
}

}  // namespace tessvark
