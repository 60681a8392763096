// GET /api/status of a started session: no source, the Example still and an NDI receiver in
// each of its link situations.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scripted_ndi_runtime.h"
#include "tests/support/wait_until.h"

namespace tessvark {
namespace {

using testing::ReceiverSession;

// Checks each piece as a substring and reports each missing one with the whole body, so one call
// shows every miss.
void ExpectPieces(const std::string& body, const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    EXPECT_NE(body.find(piece), std::string::npos) << piece << " in " << body;
  }
}

TEST(StatusApi, WithoutSourceWaits) {
  ReceiverSession run("status-none");
  ASSERT_TRUE(run.Start("", ""));
  const testing::ApiReply reply = run.api->Get("/api/status");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "application/json");
  // Pieces are checked separately because the fields between them are not pinned.
  ExpectPieces(reply.body,
               {R"({"running":true,"source_type":"none","source_id":null,"source_name":null,)"
                R"("selected_source_id":null,"selected_source_name":null,"source_discovered":false,)"
                R"("source_online":false,"receiver_state":"no_source","resolution":null,)",
                R"("source_format":null,)", R"("error":null,"ndi":false,"status":"waiting")"});
}

TEST(StatusApi, ExampleStillIsOnlineWithItsSize) {
  ReceiverSession run("status-still");
  ASSERT_TRUE(run.Start("example", "example-2"));
  // 1280×720 and JPEG are what the bundled still reports.
  ExpectPieces(run.api->Get("/api/status").body,
               {R"("source_type":"example","source_id":"example-2","source_name":"Example 2")",
                R"("source_discovered":true,"source_online":true,"receiver_state":"connected")",
                R"("resolution":{"width":1280,"height":720})", R"("source_format":"JPEG")",
                R"("status":"online")"});
}

TEST(StatusApi, ReceiverFollowsItsLinkAndFrameAge) {
  ReceiverSession run("status-ndi");
  ASSERT_TRUE(run.Start("ndi", "Cam 1"));
  struct Case {
    const char* name;
    double updated_ago;     // seconds; negative: never updated
    const char* state;
    double frame_ago;       // seconds; negative: no frame yet
    const char* selected;   // the source the runtime receives
    std::vector<std::string> expected;
  };
  // All ages are relative to kNow. A runtime last heard 10 s ago is no longer running; at 3 s it
  // still is. A 2.5 s frame is stale but still online, a 5 s frame is a stale receiver, and a 9 s
  // frame is offline. No frame means connecting; another source means the receiver is connecting;
  // an error state shows its message.
  const Case cases[] = {
      {"silent runtime", 10.0, "connected", 1.2, "Cam 1",
       {R"("running":false)", R"("receiver_state":"offline")", R"("status":"offline","signal":"offline")"}},
      {"live", 0.5, "connected", 1.2, "Cam 1",
       {R"("running":true)", R"("source_online":true,"receiver_state":"connected")",
        R"("frame_age_seconds":1.20,)", R"("ndi":true,"status":"online","signal":"live",)"
        R"("preview_retained":true,"frame_analysis_allowed":true)"}},
      // The edges, exact under the session's fixed clock.
      {"heard from 3 s ago", 3.0, "connected", 1.2, "Cam 1", {R"("running":true)"}},
      {"frame 2.5 s old", 0.5, "connected", 2.5, "Cam 1",
       {R"("source_online":true,"receiver_state":"connected")", R"("frame_age_seconds":2.50,)",
        R"("ndi":true,"status":"stale","signal":"stale",)", R"("frame_analysis_allowed":false)"}},
      {"stale", 0.5, "connected", 5.0, "Cam 1",
       {R"("source_online":false,"receiver_state":"stale")", R"("status":"stale","signal":"stale")",
        R"("frame_analysis_allowed":false)"}},
      {"old frame", 0.5, "connected", 9.0, "Cam 1",
       {R"("receiver_state":"offline")", R"("status":"offline","signal":"offline")"}},
      {"no frame yet", 0.5, "connected", -1.0, "Cam 1",
       {R"("receiver_state":"offline")", R"("frame_age_seconds":null)",
        R"("status":"connecting","signal":"connecting","preview_retained":false,)"
        R"("frame_analysis_allowed":false)"}},
      {"other source", 0.5, "connected", 1.0, "Other",
       {R"("receiver_state":"connecting")", R"("signal":"offline")"}},
      {"error", 0.5, "error", 1.0, "Cam 1",
       {R"("receiver_state":"error")", R"("error":"receiver failed")", R"("signal":"offline")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // kNow is the session's fixed clock, so every age computed from it is exact at the edges.
    const double now = ReceiverSession::kNow;
    NdiLinkSnapshot snapshot;
    snapshot.runtime_available = true;
    snapshot.state = c.state;
    snapshot.selected_source = c.selected;
    snapshot.width = 1920;
    snapshot.height = 1080;
    snapshot.frame_rate_n = 30000;
    snapshot.frame_rate_d = 1001;
    // A time of 0.0 stands for never, for both the runtime update and the last frame.
    snapshot.updated_at = c.updated_ago < 0 ? 0.0 : now - c.updated_ago;
    snapshot.last_frame_at = c.frame_ago < 0 ? 0.0 : now - c.frame_ago;
    if (std::string(c.state) == "error") snapshot.message = "receiver failed";
    run.runtime->SetSnapshot(snapshot);
    const std::string body = run.api->Get("/api/status").body;
    ExpectPieces(body, c.expected);
    // These fields hold in every case. A rate of 30000/1001 is printed at full double precision.
    ExpectPieces(body, {R"("source_type":"ndi","source_id":"Cam 1","source_name":"Cam 1")",
                        R"("resolution":{"width":1920,"height":1080},"frame_rate_n":30000,)"
                        R"("frame_rate_d":1001,"frame_rate":29.970029970029969,)"
                        R"("source_format":"NDI","ndi_format":"NDI")",
                        R"("lan_ipv4":null,"readings":{},"vmix":{)"});
  }
}

TEST(StatusApi, DiscoveryMarksTheSelectedSource) {
  ReceiverSession run("status-discovered");
  ASSERT_TRUE(run.Start("ndi", "Cam 1"));
  // A listed but offline selected source does not count as discovered; only the online listing
  // does.
  run.runtime->SetSources({{"Cam 1", "Cam", "", false}}, 1.0);
  EXPECT_NE(run.api->Get("/api/status").body.find(R"("source_discovered":false)"),
            std::string::npos);
  run.runtime->SetSources({{"Cam 1", "Cam", "", true}}, 1.0);
  EXPECT_NE(run.api->Get("/api/status").body.find(R"("source_discovered":true)"),
            std::string::npos);
}

// Every key that an object of the document (at any depth) holds more than once.
void CollectDuplicateKeys(const JsonValue& value, const std::string& where,
                          std::vector<std::string>& duplicates) {
  // Each member is compared with the earlier members of the same object, so a key held three times
  // is reported twice. Paths are built with "." between keys and "[]." for array items.
  for (std::size_t i = 0; i < value.members.size(); ++i) {
    const JsonMember& member = value.members[i];
    for (std::size_t j = 0; j < i; ++j) {
      if (value.members[j].key == member.key) duplicates.push_back(where + member.key);
    }
    CollectDuplicateKeys(member.value, where + member.key + ".", duplicates);
  }
  for (const JsonValue& item : value.items) CollectDuplicateKeys(item, where + "[].", duplicates);
}

std::string TextOf(const JsonValue& status, const char* key) {
  const JsonValue* value = status.Find(key);
  // Returns "(missing)" for an absent key and "null" for JSON null, so a single string comparison
  // tells absent, null and text apart.
  return value == nullptr ? "(missing)" : value->kind == JsonKind::kNull ? "null" : value->text;
}

// The status of each kind of source carries that kind's own fields, each key once, with the keys
// the interface reads.
TEST(StatusApi, EachSourceKindHasItsOwnFieldsEachKeyOnce) {
  struct Case {
    const char* name;
    const char* stored_type;  // the selection the session starts with
    const char* stored_id;
    const char* chosen;       // a PUT /api/source body sent after the start, or null
    const char* source_type;
    const char* source_name;
    const char* source_format;
  };
  const Case cases[] = {
      {"no source", "", "", nullptr, "none", "null", "null"},
      {"Example still", "example", "example-2", nullptr, "example", "Example 2", "JPEG"},
      // The Example the operator left behind must not show through the listener's status.
      {"SRT chosen after the Example still", "example", "example-2",
       R"({"type":"srt","id":"srt"})", "srt", "SRT listener", "SRT"},
      {"SRT restored after a restart", "srt", "srt", nullptr, "srt", "SRT listener", "SRT"},
      {"NDI", "ndi", "Cam 1", nullptr, "ndi", "Cam 1", "NDI"},
      {"OMT", "omt", "Sender 1", nullptr, "omt", "Sender 1", "OMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiverSession run("status-kinds");
    ASSERT_TRUE(run.Start(c.stored_type, c.stored_id));
    // When a choice is sent, its reply is checked for repeated keys as well. The failure message
    // is streamed only when the check fails, when duplicates is non-empty, so front() has an
    // element.
    if (c.chosen != nullptr) {
      const testing::ApiReply chosen = run.api->Put("/api/source", c.chosen);
      ASSERT_EQ(chosen.status, 200) << chosen.body;
      std::vector<std::string> duplicates;
      CollectDuplicateKeys(ParseJson(chosen.body), "", duplicates);
      EXPECT_TRUE(duplicates.empty()) << "the choice's reply repeats " << duplicates.front();
    }
    const std::string body = run.api->Get("/api/status").body;
    const JsonValue status = ParseJson(body);
    std::vector<std::string> duplicates;
    CollectDuplicateKeys(status, "", duplicates);
    EXPECT_TRUE(duplicates.empty()) << duplicates.size() << " repeated keys, first "
                                    << (duplicates.empty() ? "" : duplicates.front()) << " in " << body;
    // Each key the interface reads must be present, though it may hold null.
    for (const char* key : {"running", "source_type", "source_id", "source_name", "source_online",
                            "receiver_state", "resolution", "frame_rate", "source_format",
                            "frame_age_seconds", "error", "status", "readings", "vmix"}) {
      EXPECT_NE(status.Find(key), nullptr) << key << " in " << body;
    }
    EXPECT_EQ(TextOf(status, "source_type"), c.source_type) << body;
    EXPECT_EQ(TextOf(status, "source_name"), c.source_name) << body;
    EXPECT_EQ(TextOf(status, "source_format"), c.source_format) << body;
    // Checked for every kind except example, including the SRT case that started on the Example
    // still.
    if (std::string(c.source_type) != "example") {
      EXPECT_NE(TextOf(status, "error"), "Bundled Example source is unavailable") << body;
    }
  }
}

// The status word of the reading of `role`, waiting until it is `expected` or the time is up.
std::string WaitForReadingStatus(testing::ZoneApiClient& api, const std::string& role,
                                 const std::string& expected) {
  // last keeps the most recent status word, or an empty string when readings or the role is
  // absent. It is returned whether or not it matched, so on time-out the caller's EXPECT_EQ shows
  // what was seen last.
  std::string last;
  testing::WaitUntil([&] {
    const JsonValue status = ParseJson(api.Get("/api/status").body);
    const JsonValue* readings = status.Find("readings");
    const JsonValue* reading = readings != nullptr ? readings->Find(role) : nullptr;
    last = reading != nullptr ? reading->text : "";
    return last == expected;
  });
  return last;
}

TEST(StatusApi, ReadingsTellWhyAFieldHasNoValue) {
  ReceiverSession run("status-readings");
  ASSERT_TRUE(run.Start("example", "example-2"));
  // The still's factory zones read its home score.
  EXPECT_EQ(WaitForReadingStatus(*run.api, "home_score", "ok"), "ok");

  // Moved onto the blank board left of the score, the zone shows no digit at all: blank, not misread.
  const testing::ApiReply moved = run.api->Put(
      "/api/zones/home_score", R"({"x":0.005,"y":0.45,"width":0.05,"height":0.1})");
  // The reading goes from "ok" to "empty" only after the moved zone is saved and read again, and
  // the wait covers that delay.
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(WaitForReadingStatus(*run.api, "home_score", "empty"), "empty");
}

}  // namespace
}  // namespace tessvark
