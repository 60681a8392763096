/*
 * Turns display-format JSON, from an API body or "display_format.json", into a DisplayFormat and
 * back. ParseDisplayFormat checks every member name first, then overlays the members one at a
 * time, handing each table to ParseDisplayTable. DisplayFormatJson writes every member through one
 * state-escaping JsonWriter, sharing WriteDisplayTable with DisplayTableJson. ReadDisplayFormat
 * falls back to the defaults on any failure. SaveDisplayFormat first keeps an existing file that
 * DisplayFormatFileProblem rejects as "<name>.unreadable", then replaces it with
 * WriteFileAtomically.
 */
#include "settings/display_format_file.h"

#include <exception>
#include <initializer_list>

#include "core/json_writer.h"
#include "core/state_value.h"
#include "core/text.h"
#include "settings/atomic_write.h"
#include "settings/settings_file.h"

namespace tessvark {
namespace {

// Prefix of every save error; ": " and the reason follow it.
constexpr const char* kSaveFailed = "Display format could not be saved";

// Exact byte comparison, with no trimming or case folding.
bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> allowed) {
  for (const std::string_view candidate : allowed) {
    if (text == candidate) return true;
  }
  return false;
}

bool Fail(std::string& error, const char* text) {
  error = text;
  return false;
}

// Reads an optional string member into `out`; false with `message` for another kind of value.
bool ReadStringMember(const JsonValue& root, const char* key, std::string& out,
                      const char* message, std::string& error) {
  const JsonValue* value = root.Find(key);
  if (value == nullptr) return true;
  if (value->kind != JsonKind::kString) return Fail(error, message);
  out = value->text;
  return true;
}

bool ReadBoolMember(const JsonValue& root, const char* key, bool& out, const char* message,
                    std::string& error) {
  const JsonValue* value = root.Find(key);
  if (value == nullptr) return true;
  if (value->kind != JsonKind::kBool) return Fail(error, message);
  out = value->bool_value;
  return true;
}

}  // namespace

// Rows collect in `parsed`, so `rows` keeps its old value on any failure. The checks run in this
// order: missing member, not text, blank ocr, repeated ocr, unknown field. An empty list succeeds
// with no rows.
bool ParseDisplayTable(const JsonValue& value, std::vector<DisplayRow>& rows, std::string& error) {
  if (value.kind != JsonKind::kArray) return Fail(error, "A display table must be a list");
  std::vector<DisplayRow> parsed;
  for (const JsonValue& element : value.items) {
    const JsonValue* ocr = element.FindMember("ocr");
    const JsonValue* display = element.FindMember("display");
    if (ocr == nullptr || display == nullptr) {
      return Fail(error, "A display row needs ocr and display");
    }
    if (ocr->kind != JsonKind::kString || display->kind != JsonKind::kString) {
      return Fail(error, "Display rows use text");
    }
    // Only the ocr text is trimmed, and the duplicate check uses the trimmed value, so " Q1 " and
    // "Q1" count as a repeat. The display text is stored as given.
    std::string trimmed = TrimAsciiWhitespace(ocr->text);
    if (trimmed.empty()) return Fail(error, "Display rows use text");
    for (const DisplayRow& row : parsed) {
      if (row.ocr == trimmed) return Fail(error, "A display table cannot repeat an OCR value");
    }
    for (const JsonMember& member : element.members) {
      if (!IsOneOf(member.key, {"ocr", "display"})) {
        return Fail(error, "A display row has an unknown field");
      }
    }
    parsed.push_back({std::move(trimmed), display->text});
  }
  rows = std::move(parsed);
  return true;
}

bool ParseDisplayFormat(std::string_view text, DisplayFormat& format, bool& new_game,
                        std::string& error) {
  JsonValue root;
  try {
    // ParseJson reports bad text by throwing, and any exception becomes the error text.
    root = ParseJson(text);
  } catch (const std::exception&) {
    return Fail(error, "Request body is not valid JSON");
  }
  if (root.kind != JsonKind::kObject) return Fail(error, "Request body must be an object");
  // Set before any check, and "new_game" is read last, so a failure on an earlier member leaves it
  // false.
  new_game = false;
  // Every name is checked before any value is taken, so an unknown field leaves `format`
  // untouched. "football" and "preview" are accepted but never read, so a body in the layout
  // DisplayFormatJson writes still parses.
  for (const JsonMember& member : root.members) {
    if (!IsOneOf(member.key, {"version", "game_id", "period", "down", "separator",
                              "separator_custom", "goal_text", "goal_to_go", "new_game",
                              "football", "preview"})) {
      return Fail(error, "Display format has an unknown field");
    }
  }
  // The version may be left out. When present it must be the number 1: the string "1" and the
  // number 2 are both refused.
  if (const JsonValue* version = root.Find("version");
      version != nullptr && (version->kind != JsonKind::kNumber || version->number != 1.0)) {
    return Fail(error, "Display format version is not supported");
  }
  if (const JsonValue* game_id = root.Find("game_id")) {
    if (game_id->kind != JsonKind::kString) return Fail(error, "game_id must be text");
    std::string trimmed = TrimAsciiWhitespace(game_id->text);
    if (trimmed.empty()) return Fail(error, "game_id must be text");
    format.game_id = std::move(trimmed);
  }
  // Without a "game_id" in the body, the id already in `format` stays; a new one is drawn only
  // when it is empty.
  if (format.game_id.empty()) format.game_id = NewGameId();
  if (const JsonValue* period = root.Find("period");
      period != nullptr && !ParseDisplayTable(*period, format.period_rows, error)) {
    return false;
  }
  if (const JsonValue* down = root.Find("down");
      down != nullptr && !ParseDisplayTable(*down, format.down_rows, error)) {
    return false;
  }
  if (const JsonValue* separator = root.Find("separator")) {
    if (separator->kind != JsonKind::kString ||
        !IsOneOf(separator->text, {"&", "et", "and", "custom"})) {
      return Fail(error, "Separator must be &, et, and, or custom");
    }
    format.separator = separator->text;
  }
  // Short-circuits: the first failing member sets `error` and the rest are not read, but members
  // read before it are already written to `format`.
  if (!ReadStringMember(root, "separator_custom", format.custom_separator,
                        "Custom separator must be text", error) ||
      !ReadStringMember(root, "goal_text", format.goal_text, "Goal text must be text", error) ||
      !ReadBoolMember(root, "goal_to_go", format.goal_to_go, "Goal to Go must be true or false",
                      error) ||
      !ReadBoolMember(root, "new_game", new_game, "new_game must be true or false", error)) {
    return false;
  }
  // Overrides the body's own values, so {"game_id":"g7","new_game":true} ends with a freshly drawn
  // id, not "g7".
  if (new_game) {
    format.goal_to_go = false;
    format.game_id = NewGameId();
  }
  return true;
}

std::string QuoteDisplayJsonText(std::string_view text) {
  return JsonWriter(kStateJson).String(text).Take();
}

std::string OptionalDisplayTextJson(const std::optional<std::string>& text) {
  return JsonWriter(kStateJson).OptionalString(text).Take();
}

namespace {

// Called with the writer returned by Key, so the array becomes that member's value. Rows are
// written in stored order.
void WriteDisplayTable(const std::vector<DisplayRow>& rows, JsonWriter& out) {
  out.BeginArray();
  for (const DisplayRow& row : rows) {
    out.BeginObject().Key("ocr").String(row.ocr).Key("display").String(row.display).EndObject();
  }
  out.EndArray();
}

}  // namespace

std::string DisplayTableJson(const std::vector<DisplayRow>& rows) {
  JsonWriter out(kStateJson);
  WriteDisplayTable(rows, out);
  return out.Take();
}

std::string DisplayFormatJson(const DisplayFormat& format, bool football,
                              const std::optional<std::string>& preview_period,
                              const std::optional<std::string>& preview_down,
                              const std::optional<std::string>& preview_down_distance) {
  // Members always come in this order. Absent previews are written as null inside the nested
  // "preview" object.
  JsonWriter out(kStateJson);
  out.BeginObject();
  out.Key("version").Int(1);
  out.Key("game_id").String(format.game_id);
  WriteDisplayTable(format.period_rows, out.Key("period"));
  WriteDisplayTable(format.down_rows, out.Key("down"));
  out.Key("separator").String(format.separator);
  out.Key("separator_custom").String(format.custom_separator);
  out.Key("goal_text").String(format.goal_text);
  out.Key("goal_to_go").Bool(format.goal_to_go);
  out.Key("football").Bool(football);
  out.Key("preview").BeginObject();
  out.Key("period").OptionalString(preview_period);
  out.Key("down").OptionalString(preview_down);
  out.Key("down_distance").OptionalString(preview_down_distance);
  out.EndObject();
  // The inner EndObject closed "preview"; this one closes the outer object.
  return out.EndObject().Take();
}

bool ReadDisplayFormat(const std::filesystem::path& path, DisplayFormat& format,
                       std::string& error) {
  // The defaults come first, so every return leaves a usable format, and a missing file or empty
  // path counts as success.
  format = DefaultDisplayFormat();
  error.clear();
  if (path.empty()) return true;
  const ConfigFileContents file = ReadConfigFile(path);
  if (!file.found) return true;
  if (!file.read) {
    error = "Display format could not be read";
    return false;
  }
  bool new_game = false;
  if (!ParseDisplayFormat(file.text, format, new_game, error)) {
    // Parsing may have partly overlaid the file's members, so the defaults are restored.
    format = DefaultDisplayFormat();
    return false;
  }
  return true;
}

bool SaveDisplayFormat(const std::filesystem::path& path, const DisplayFormat& format,
                       std::string& error) {
  error.clear();
  if (path.empty()) return true;
  const auto is_usable = [](const std::string& existing) {
    return DisplayFormatFileProblem(existing).empty();
  };
  std::string reason;
  // KeepCopyOfUnusableFile succeeds without copying when nothing stands there, a folder stands
  // there, or the file parses. Otherwise the copy must be made first, and on failure the write is
  // skipped.
  if (!KeepCopyOfUnusableFile(path, path.filename().string() + ".unreadable", kSettingsFileLimit,
                              is_usable, reason) ||
      !WriteFileAtomically(path, DisplayFormatJson(format, false, {}, {}, {}), reason)) {
    error = std::string(kSaveFailed) + ": " + reason;
    return false;
  }
  return true;
}

std::string DisplayFormatFileProblem(const std::string& text) {
  DisplayFormat ignored = DefaultDisplayFormat();
  bool new_game = false;
  std::string message;
  // The parse goes into a throwaway default, so checking a text changes nothing.
  if (ParseDisplayFormat(text, ignored, new_game, message)) return std::string();
  // The parser's words on the body as a whole are the request's, not the file's.
  const std::string problem = DocumentProblem(text, "a display format");
  // A starts-with test. Other messages are appended, e.g. "is not a display format (A display
  // table cannot repeat an OCR value)".
  return message.rfind("Request body", 0) == 0 ? problem : problem + " (" + message + ")";
}

}  // namespace tessvark
