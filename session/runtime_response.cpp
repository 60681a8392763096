/*
 * Builds the RuntimeResponse values the API operations return: a success carrying a body, an error
 * carrying a JSON detail object, the save-failure error, and the check that a request body is a
 * JSON object.
 */
#include "session/runtime_response.h"

#include <exception>
#include <utility>

#include "core/json_writer.h"

namespace tessvark {

// The status is left at RuntimeResponse's default.
RuntimeResponse MakeOkResponse(std::string&& body) {
  RuntimeResponse response;
  response.body = std::move(body);
  return response;
}

RuntimeResponse MakeErrorResponse(std::int32_t status, std::string_view detail) {
  RuntimeResponse response;
  response.status = status;
  JsonWriter body(kApiJson);
  response.body = body.BeginObject().Key("detail").String(detail).EndObject().Take();
  return response;
}

// An empty reason gives the bare sentence. "disk full" gives "Configuration could not be saved:
// disk full".
std::string NotSavedDetail(std::string_view reason) {
  std::string detail = "Configuration could not be saved";
  if (!reason.empty()) detail.append(": ").append(reason);
  return detail;
}

RuntimeResponse MakeNotSavedResponse(std::string_view reason) {
  return MakeErrorResponse(500, NotSavedDetail(reason));
}

// Malformed JSON gives 400, and valid JSON that is not an object gives 422. `error` is set only
// when nullopt is returned.
std::optional<JsonValue> ParseRequestObject(std::string_view body, RuntimeResponse& error) {
  JsonValue parsed;
  try {
    parsed = ParseJson(body);
  } catch (const std::exception&) {
    error = MakeErrorResponse(400, "Request body is not valid JSON");
    return std::nullopt;
  }
  if (parsed.kind != JsonKind::kObject) {
    error = MakeErrorResponse(422, "Request body must be an object");
    return std::nullopt;
  }
  return parsed;
}

}  // namespace tessvark
