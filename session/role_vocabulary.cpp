/*
 * Builds the role vocabulary reply. It writes one object per agent role, with its names and its
 * layout and reader spelled as strings. It then writes a vmix_sources list of every role followed
 * by the fixed vMix display sources.
 */
#include "session/role_vocabulary.h"

#include <string_view>

#include "core/json_writer.h"
#include "outputs/vmix/vmix_set_text.h"

namespace tessvark {
namespace {

// Each enumerator except the last has its own case. The last enumerator, and any other value,
// falls out of the switch to the closing name.
std::string_view LayoutName(RoleLayout layout) {
  switch (layout) {
    case RoleLayout::kOneDigit:
      return "one_digit";
    case RoleLayout::kTwoDigits:
      return "two_digits";
    case RoleLayout::kUpToThreeDigits:
      return "up_to_three_digits";
    case RoleLayout::kClock:
      break;
  }
  return "clock";
}

std::string_view ReaderName(RoleReader reader) {
  switch (reader) {
    case RoleReader::kNumber:
      return "number";
    case RoleReader::kShotClock:
      return "shot_clock";
    case RoleReader::kCount:
      return "count";
    case RoleReader::kPeriod:
      return "period";
    case RoleReader::kClock:
      return "clock";
    case RoleReader::kPossession:
      break;
  }
  return "possession";
}

}  // namespace

std::string RoleVocabularyJson(std::span<const AgentRole> table) {
  JsonWriter out(kApiJson);
  out.BeginObject().Key("roles").BeginArray();
  for (const AgentRole& row : table) {
    out.BeginObject();
    out.Key("role").String(row.role);
    out.Key("name").String(row.display_name);
    out.Key("zone_type").String(row.zone_type);
    out.Key("layout").String(LayoutName(row.layout));
    out.Key("reader").String(ReaderName(row.reader));
    out.Key("member").String(row.value.member);
    // A role without a penalty member gets null here, not an empty string.
    out.Key("penalty").StringOrNull(row.value.penalty);
    out.EndObject();
  }
  out.EndArray().Key("vmix_sources").BeginArray();
  // Roles come first in table order, then the display sources in their own order.
  for (const AgentRole& row : table) out.String(row.role);
  for (const std::string_view display : kVmixDisplaySources) out.String(display);
  return out.EndArray().EndObject().Take();
}

}  // namespace tessvark
