/*
 * Loads the sports catalog, the stored sport choice, the display format and the sport zone sets at
 * start, then serves the sports and display-format routes and applies their changes to the running
 * session. A chosen sport goes to the vMix output's sources, the engine's zone book and the
 * worker's setup under a sport generation; the display format goes into the worker's state store,
 * whose values are then republished and the streams woken. Locks are taken in the order settings,
 * catalog, engine. ApplySport and ReapplyDisplayFormat take the catalog and engine mutexes
 * themselves, so callers release the catalog mutex before calling them.
 */
#include "session/session_catalogs.h"

#include <cstdio>
#include <set>

#include "session/role_vocabulary.h"
#include "settings/display_format_file.h"
#include "settings/settings_file.h"
#include "settings/sport_zones.h"

namespace tessvark {
namespace {

RuntimeResponse NotFound() { return MakeErrorResponse(404, "Not Found"); }

// A display text of the state: its text when it is a string, else nothing.
std::optional<std::string> DisplayText(const StateValue& state, const char* key) {
  const StateValue* value = state.Find(key);
  if (value == nullptr || value->kind != StateKind::kString) return std::nullopt;
  return value->text;
}

// The chosen sport code of a body {"sport":"<code>"}, or nothing for any other body.
std::optional<std::string> ChosenSport(const std::string& body) {
  // Any parse failure, any extra or missing key, or a non-string value gives nothing; for example
  // {"sport":"x","n":1} is refused by HasExactKeys, and the caller answers 400.
  try {
    const JsonValue request = ParseJson(body);
    if (!HasExactKeys(request, {"sport"})) return std::nullopt;
    const JsonValue* sport = request.Find("sport");
    if (sport->kind != JsonKind::kString) return std::nullopt;
    return sport->text;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace

SessionCatalogs::SessionCatalogs(SessionEngine& engine, AnalysisWorker& worker,
                                 SessionServer& server, SessionOutputs& outputs, Mutex& settings)
    : engine_(engine), worker_(worker), server_(server), outputs_(outputs), settings_(settings) {}

void SessionCatalogs::Load(const std::filesystem::path& data, const std::string& catalog_path,
                           std::vector<std::string>& notes) {
  // With no data folder every store gets an empty path, so nothing of the data folder is read or
  // written.
  const auto in_data = [&data](const char* name) {
    return data.empty() ? std::filesystem::path() : data / name;
  };
  if (!data.empty()) {
    CheckSettingsFileAtStart(data / "sport_selection.json",
                             "the sport choice is rebuilt from defaults (none)",
                             SelectionFileProblem, notes);
    CheckSettingsFileAtStart(data / "sport_zones.json",
                             "the zones drawn under sports are rebuilt from defaults (none)",
                             SportZonesFileProblem, notes, SportZoneSetsNotTaken);
    CheckSettingsFileAtStart(data / "display_format.json",
                             "the display format is rebuilt from defaults",
                             DisplayFormatFileProblem, notes);
  }
  // The zone sets are read under the catalog lock but handed to the engine only after that block
  // closes.
  SportZonesDocument sport_zones;
  std::optional<std::string> sport;
  {
    MutexLock catalog(mutex_);
    catalog_store_.LoadCatalog(in_data("sports-catalog.json"), catalog_path);
    std::fprintf(stderr, "catalog=%s\n", catalog_store_.catalog.origin.c_str());
    std::fflush(stderr);
    selection_store_ = SportSelectionStore(in_data("sport_selection.json"));
    display_format_path_ = in_data("display_format.json");
    std::string error;
    ReadDisplayFormat(display_format_path_, display_format_, error);
    sport_zones = ReadSportZones(in_data("sport_zones.json"));
    const SportSelection selection = selection_store_.ReadSelection();
    // A stored sport is applied only when the stored choice is valid and the current catalog still
    // knows its code; otherwise the session starts with no sport.
    if (selection.valid && selection.selected_sport &&
        catalog_store_.catalog.FindSport(*selection.selected_sport) != nullptr) {
      // The first apply at start then runs under generation 1, and each later saved choice counts
      // up from there.
      sport_generation_ = 1;
      sport = selection_store_.ReadSelection().selected_sport;
    }
  }
  {
    MutexLock engine(engine_.mutex);
    engine_.zones.sport_zones = std::move(sport_zones);
  }
  // ApplySport runs after both lock blocks closed, since it takes the catalog and engine mutexes
  // itself.
  if (sport) ApplySport(*sport);
}

void SessionCatalogs::ApplySport(const std::string& code) {
  std::vector<std::string> roles;
  std::uint64_t generation = 0;
  {
    MutexLock catalog(mutex_);
    roles = catalog_store_.catalog.AgentRoles(code);
    // A generation of 0 is never handed out: an apply with nothing saved yet runs under 1.
    if (sport_generation_ == 0) sport_generation_ = 1;
    generation = sport_generation_;
  }
  // The vMix output is restricted to the roles before the engine mutex is taken.
  outputs_.SetActiveSources(roles, generation);
  {
    MutexLock engine(engine_.mutex);
    ZoneBook& book = engine_.zones;
    book.sport_active = true;
    book.active_sport = code;
    book.active_roles = std::set<std::string>(roles.begin(), roles.end());
    // The sport's zones and roles start from no readings; the vMix output holds until the
    // worker publishes under this generation.
    worker_.SetZones(engine_.RefreshSetup(), generation);
  }
  // Runs last because the football flag it uses is read from active_sport, which was set just
  // above.
  ReapplyDisplayFormat();
}

DisplayFormat SessionCatalogs::DisplayFormatInForce(bool& football) {
  DisplayFormat format;
  {
    MutexLock catalog(mutex_);
    format = display_format_;
  }
  {
    MutexLock engine(engine_.mutex);
    football = engine_.zones.active_sport == "football";
  }
  return format;
}

void SessionCatalogs::ReapplyDisplayFormat() {
  bool football = false;
  const DisplayFormat format = DisplayFormatInForce(football);
  // When SetDisplayFormat returns false, nothing is republished and no stream is woken.
  if (!worker_.StateStore().SetDisplayFormat(format, football)) return;
  outputs_.PublishValues(worker_.StateStore().SnapshotWithDisplay());
  server_.WakeStreams();
}

RuntimeResponse SessionCatalogs::HandleSports(const std::string& method, const std::string& path,
                                              const std::string& body) {
  if (path == "/api/sports/roles" && method == "GET") {
    // The role table is fixed for the program's life: it is written once.
    static const std::string vocabulary = RoleVocabularyJson(AgentRoleTable());
    return MakeOkResponse(std::string(vocabulary));
  }
  if (path == "/api/sports/catalog" && method == "GET") {
    MutexLock catalog(mutex_);
    return MakeOkResponse(CatalogJson(catalog_store_.catalog));
  }
  if (path == "/api/sports/catalog/apply" && method == "POST") {
    MutexLock catalog(mutex_);
    // The store decides from analysis_started_: "busy" maps to 409 "ocr is running", "applied"
    // returns the new catalog, and any other outcome is 409.
    const std::string outcome = catalog_store_.ApplyCachedCatalog(analysis_started_.load());
    if (outcome == "busy") return MakeErrorResponse(409, "ocr is running");
    if (outcome == "applied") return MakeOkResponse(CatalogJson(catalog_store_.catalog));
    return MakeErrorResponse(409, "catalog was not applied");
  }
  if (path == "/api/sports/selection" && method == "GET") {
    MutexLock catalog(mutex_);
    return MakeOkResponse(SelectionJson(selection_store_.ReadSelection(), catalog_store_.catalog));
  }
  if (path == "/api/sports/selection" && method == "PUT") return ChooseSport(body);
  return NotFound();
}

RuntimeResponse SessionCatalogs::ChooseSport(const std::string& body) {
  // A malformed body is refused before any lock is taken.
  const std::optional<std::string> code = ChosenSport(body);
  if (!code) return MakeErrorResponse(400, "sport is invalid");
  // Saving the choice and applying it are one step: otherwise a choice saved first could be
  // applied last, and the running sport would differ from the stored one.
  MutexLock settings(settings_);
  std::string reply;
  {
    MutexLock catalog(mutex_);
    const SportsCatalog& sports = catalog_store_.catalog;
    // A well-formed body naming a code the catalog lacks gets the same 400 as a malformed one.
    if (sports.FindSport(*code) == nullptr) return MakeErrorResponse(400, "sport is invalid");
    std::string source_key;
    {
      MutexLock engine(engine_.mutex);
      SourceSelection& selection = engine_.selection;
      // The key stays empty when no source is selected, and the choice is saved with that empty
      // key.
      if (selection.selected && selection.type != SourceKind::kNone) {
        source_key = ProfileKey(std::string(SourceKindName(selection.type)), selection.id);
      }
    }
    std::string error;
    // On a failed save the generation is not raised and nothing is applied; the reply is 500 with
    // the save's reason.
    if (!selection_store_.SaveSelection(*code, source_key, error)) {
      return MakeNotSavedResponse(error);
    }
    // The generation is raised only after a successful save, for example from 1 to 2, and
    // ApplySport then hands 2 to the worker and the output.
    ++sport_generation_;
    // The reply is built under the catalog lock from the choice as just stored.
    reply = SelectionJsonWithRoles(selection_store_.ReadSelection(), sports, *code);
  }
  // Still under the settings mutex, so a second choice cannot be applied before this one.
  ApplySport(*code);
  return MakeOkResponse(std::move(reply));
}

RuntimeResponse SessionCatalogs::HandleDisplayFormat(const std::string& method,
                                                     const std::string& path,
                                                     const std::string& body) {
  // Any other path is 404 before the method is looked at; on this path, methods other than GET and
  // PUT get 405.
  if (path != "/api/display-format") return NotFound();
  if (method == "GET") return DisplayFormatReply();
  if (method == "PUT") return ChangeDisplayFormat(body);
  return MakeErrorResponse(405, "Method Not Allowed");
}

RuntimeResponse SessionCatalogs::ChangeDisplayFormat(const std::string& body) {
  // The body is laid over the format in force and saved, and the result handed to the state, in
  // one step, so that two changes of different members both stay.
  MutexLock settings(settings_);
  {
    MutexLock catalog(mutex_);
    // The body is laid over a copy; a parse failure (422) or a save failure (500, with the raw
    // error) leaves display_format_ untouched.
    DisplayFormat format = display_format_;
    bool new_game = false;
    std::string error;
    if (!ParseDisplayFormat(body, format, new_game, error)) return MakeErrorResponse(422, error);
    if (!SaveDisplayFormat(display_format_path_, format, error)) {
      return MakeErrorResponse(500, error);
    }
    display_format_ = std::move(format);
  }
  // Called after the catalog lock is released, because DisplayFormatInForce takes it again.
  ReapplyDisplayFormat();
  return DisplayFormatReply();
}

RuntimeResponse SessionCatalogs::DisplayFormatReply() {
  bool football = false;
  const DisplayFormat format = DisplayFormatInForce(football);
  // A display key that is missing or not a string in the snapshot is passed on as nothing.
  const StateValue snapshot = worker_.StateStore().SnapshotWithDisplay();
  return MakeOkResponse(DisplayFormatJson(format, football, DisplayText(snapshot, "period_display"),
                                          DisplayText(snapshot, "down_display"),
                                          DisplayText(snapshot, "down_distance")));
}

}  // namespace tessvark
