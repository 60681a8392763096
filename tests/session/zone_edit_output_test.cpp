// What reaches vMix while the operator edits zones on air: pictures of the Example clip arrive from
// a receiver as a live sender sends them, with the Example clip's zones and geometry, their score
// and clock fields are mapped on a vMix stand-in, and the zones and the geometry are changed
// through the API. A change may blank only the field of the zone it touched, and only when that
// zone has no value; every other field keeps its text. The test moves the clip on itself, a second
// at a time, and waits for each new clock to reach vMix, so the machine's pace changes nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "paced_sender.h"
#include "scripted_ndi_runtime.h"
#include "tests/outputs/vmix/vmix_stand_in.h"
#include "tests/support/wait_until.h"
#include "tools/example_media/example_scenes.h"

namespace tessvark {
namespace {

using testing::ApiReply;
using testing::ReceiverSession;

constexpr char kInput[] = "K1";
constexpr char kSource[] = "Board (Cam 1)";
constexpr int kSeconds = kExampleVideoFrames / kExampleFps;

// The SetText calls from `from` on that gave `field` the text `value`.
std::size_t CountCalls(const std::vector<test::SetTextCall>& calls, std::size_t from,
                       const std::string& field, const std::string& value) {
  std::size_t count = 0;
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i].input == kInput && calls[i].field == field && calls[i].value == value) ++count;
  }
  return count;
}

// Whether a SetText call from `from` on gave the clock field `clock` (its digits as drawn).
bool ClockSentSince(const std::vector<test::SetTextCall>& calls, std::size_t from,
                    const std::string& clock) {
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i].input == kInput && calls[i].field == "Clock.Text" &&
        TrimAsciiWhitespace(calls[i].value) == clock) {
      return true;
    }
  }
  return false;
}

class ZoneEditsOnAir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(vmix_.Start(error)) << error;
    run_.zones_from_example = "example-1";
    ASSERT_TRUE(run_.Start("ndi", kSource));
    ASSERT_EQ(run_.api->Put("/api/v1/outputs/vmix", testing::ScoresAndClockOnVmix(vmix_.port())).status, 200);
    // The receiver sends the picture of the clip's current second again and again, as a live
    // sender does, so that the frame path always has a fresh one.
    const std::string clock = Show(0);
    sender_ = std::make_unique<testing::PacedSender>(
        [this] { run_.runtime->Deliver(kSource, pictures_[shown_.load()]); });
    ASSERT_TRUE(testing::WaitUntil([&] {
      return !vmix_.Field(kInput, "Home.Text").value_or("").empty() &&
             !vmix_.Field(kInput, "Guest.Text").value_or("").empty() &&
             ClockSentSince(vmix_.SetTextCalls(), 0, clock);
    })) << "the clip's values reach vMix";
  }

  void TearDown() override {
    sender_.reset();
  }

  // Puts the picture of the clip's second `second` in place for the sender; its clock as drawn.
  std::string Show(int second) {
    const ExampleScene scene = RenderHockeyScene(second * kExampleFps + kExampleFps / 2);
    pictures_[second] = scene.image;
    shown_.store(second);
    return testing::TruthByStateKey(scene.fields, {"clock"}).at("clock");
  }

  // Shows the clip's next second (whose clock differs from the one before) and waits until its
  // clock has reached vMix.
  void ShowNextSecond() {
    const int next = shown_.load() + 1;
    ASSERT_LT(next, kSeconds) << "the clip has no more seconds";
    const std::size_t mark = vmix_.SetTextCalls().size();
    const std::string clock = Show(next);
    ASSERT_TRUE(
        testing::WaitUntil([&] { return ClockSentSince(vmix_.SetTextCalls(), mark, clock); }))
        << "the clock " << clock << " reaches vMix";
  }

  // Shows two more seconds, the second once the first's clock has reached vMix: a pass under way
  // when a change came may still carry what was read before it, and by the time the second clock
  // has arrived every pass that the change could have caused has been sent.
  void ShowTwoMoreSeconds() {
    ASSERT_NO_FATAL_FAILURE(ShowNextSecond());
    ShowNextSecond();
  }

  // An update body for zone `id` with its rectangle moved right by `dx`.
  std::string ZoneMoved(const std::string& id, double dx) {
    const JsonValue zones = ParseJson(run_.api->Get("/api/zones").body);
    const JsonValue* zone = testing::FindZone(zones, id);
    if (zone == nullptr) return {};
    char body[256];
    std::snprintf(body, sizeof body, R"({"x":%.17g,"y":%.17g,"width":%.17g,"height":%.17g})",
                  zone->At("x").number + dx, zone->At("y").number, zone->At("width").number,
                  zone->At("height").number);
    return body;
  }

  test::VmixStandIn vmix_;
  ReceiverSession run_{"zone-edits"};
  // The pictures of the seconds shown so far; the sender reads the one of `shown_`, which moves on
  // only after its picture is in place.
  cv::Mat pictures_[kSeconds];
  std::atomic<int> shown_{0};
  std::unique_ptr<testing::PacedSender> sender_;
};

TEST_F(ZoneEditsOnAir, NudgingTheClockZoneNeverBlanksTheScores) {
  const std::size_t start = vmix_.SetTextCalls().size();
  for (int nudge = 1; nudge <= 5; ++nudge) {
    SCOPED_TRACE(nudge);
    const std::string body = ZoneMoved("clock", nudge % 2 == 1 ? 0.002 : -0.002);
    ASSERT_FALSE(body.empty());
    const ApiReply reply = run_.api->Put("/api/zones/clock", body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_NO_FATAL_FAILURE(ShowTwoMoreSeconds());
  }
  const std::vector<test::SetTextCall> calls = vmix_.SetTextCalls();
  EXPECT_EQ(CountCalls(calls, start, "Home.Text", "") + CountCalls(calls, start, "Guest.Text", ""),
            0u);
  EXPECT_EQ(CountCalls(calls, start, "Clock.Text", ""), 0u)
      << "the nudged clock still reads, so its own field is never blanked either";
}

// Other changes of the zone set and of the geometry: no field but the changed zone's own may see a
// blank, and here every changed zone still reads or is not mapped.
TEST_F(ZoneEditsOnAir, OtherChangesBlankNoOtherField) {
  const auto reversed_order = [&] {
    const JsonValue zones = ParseJson(run_.api->Get("/api/zones").body);
    std::string body = R"({"zone_ids":[)";
    for (std::size_t i = zones.items.size(); i-- > 0;) {
      body += "\"" + zones.items[i].At("id").text + "\"" + (i > 0 ? "," : "");
    }
    return body + "]}";
  };
  const auto moved_geometry = [&] {
    const JsonValue points = ParseJson(run_.api->Get("/api/source/geometry").body).At("points");
    std::string body = R"({"points":{)";
    for (const char* corner : {"top_left", "top_right", "bottom_right", "bottom_left"}) {
      const double nudge = std::string(corner) == "top_left" ? 0.0001 : 0.0;
      char text[128];
      std::snprintf(text, sizeof text, R"(%s"%s":{"x":%.17g,"y":%.17g})",
                    body.back() == '{' ? "" : ",", corner, points.At(corner).At("x").number + nudge,
                    points.At(corner).At("y").number);
      body += text;
    }
    return body + "}}";
  };
  const struct {
    const char* change;
    const char* method;
    const char* path;
    std::function<std::string()> body;
  } changes[] = {
      {"another zone's processing", "PUT", "/api/zones/home_shots",
       [&] {
         std::string body = ZoneMoved("home_shots", 0.0);
         return body.insert(body.size() - 1, R"(,"processing":{"threshold":140})");
       }},
      {"a new zone", "POST", "/api/zones",
       [] { return std::string(R"({"id":"new_down","role":"down","x":0.45,"y":0.45,"width":0.05,"height":0.05})"); }},
      {"that zone deleted", "DELETE", "/api/zones/new_down", [] { return std::string(); }},
      {"the zone order", "PUT", "/api/zones/order", reversed_order},
      {"the geometry", "PUT", "/api/source/geometry", moved_geometry},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.change);
    const std::string body = change.body();
    const std::size_t mark = vmix_.SetTextCalls().size();
    const std::string method = change.method;
    const ApiReply reply = method == "PUT"    ? run_.api->Put(change.path, body)
                           : method == "POST" ? run_.api->Post(change.path, body)
                                              : run_.api->Delete(change.path);
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_NO_FATAL_FAILURE(ShowTwoMoreSeconds());
    const std::vector<test::SetTextCall> calls = vmix_.SetTextCalls();
    for (const char* field : {"Home.Text", "Guest.Text", "Clock.Text"}) {
      EXPECT_EQ(CountCalls(calls, mark, field, ""), 0u) << field;
    }
  }
}

TEST_F(ZoneEditsOnAir, DeletingAZoneBlanksItsOwnFieldAlone) {
  const std::size_t mark = vmix_.SetTextCalls().size();
  const ApiReply reply = run_.api->Delete("/api/zones/clock");
  ASSERT_EQ(reply.status, 200) << reply.body;
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return CountCalls(vmix_.SetTextCalls(), mark, "Clock.Text", "") > 0; }))
      << "the clock has no zone, so no value, and its field is blanked";
  const std::vector<test::SetTextCall> calls = vmix_.SetTextCalls();
  EXPECT_EQ(CountCalls(calls, mark, "Clock.Text", ""), 1u);
  EXPECT_EQ(CountCalls(calls, mark, "Home.Text", ""), 0u);
  EXPECT_EQ(CountCalls(calls, mark, "Guest.Text", ""), 0u);
}

}  // namespace
}  // namespace tessvark
