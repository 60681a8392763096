// What a switch of source does on air: the real ffmpeg sends the Example still to the SRT listener,
// which reads it with the still's zones, and its score and clock fields are mapped on a vMix
// stand-in. Switching to the Example clip blanks each field once before the clip's values fill it,
// and choosing the listener again brings it back listening as it was, so a caller's values reach
// vMix without anyone pressing "Start listening".

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "media_fixture.h"
#include "scripted_ndi_runtime.h"
#include "tests/outputs/vmix/vmix_stand_in.h"
#include "tests/support/wait_until.h"

namespace tessvark {
namespace {

using testing::ApiReply;
using testing::BackgroundProgram;
using testing::ReceiverSession;
using testing::WaitUntil;

constexpr char kInput[] = "K1";
constexpr char kStillClock[] = "8:42";
const char* const kFields[] = {"Home.Text", "Guest.Text", "Clock.Text"};

// The real ffmpeg as the SRT caller, sending the Example still as H.264 until it goes. A call
// made before the listener listens fails, as it does for any caller: CallAgainIfGone calls again.
class StillCaller {
 public:
  explicit StillCaller(int port) : port_(port) { Call(); }
  void CallAgainIfGone() {
    if (program_->WaitForExit(0)) Call();
  }

 private:
  void Call() {
    program_ = std::make_unique<BackgroundProgram>(std::vector<std::string>{
        "ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-loop", "1", "-framerate", "25", "-i",
        testing::ExampleFolder() + "/1.jpg", "-c:v", "libx264", "-preset", "ultrafast", "-tune",
        "zerolatency", "-pix_fmt", "yuv420p", "-g", "25", "-f", "mpegts",
        "srt://127.0.0.1:" + std::to_string(port_) + "?mode=caller&transtype=live&latency=120000"});
  }

  int port_;
  std::unique_ptr<BackgroundProgram> program_;
};

class SourceSwitchOnAir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(vmix_.Start(error)) << error;
    run_.zones_from_example = "example-2";
    ASSERT_TRUE(run_.Start("srt", "srt"));
    ASSERT_EQ(run_.api->Put("/api/v1/outputs/vmix", testing::ScoresAndClockOnVmix(vmix_.port())).status, 200);
    port_ = testing::FreeLoopbackUdpPort();
    const ApiReply settings = run_.api->Put(
        "/api/source/srt", R"({"bind_address":"127.0.0.1","latency_ms":200,"port":)" + std::to_string(port_) + "}");
    ASSERT_EQ(settings.status, 200) << settings.body;
    const ApiReply listening = run_.api->Post("/api/source/srt/listening", R"({"listening":true})");
    ASSERT_EQ(listening.status, 200) << listening.body;
    ASSERT_NO_FATAL_FAILURE(WaitForTheStillOnAir(0));
  }

  // Waits, while a caller sends the still, until every mapped field got a value from `from` on and
  // the clock shows the still's.
  void WaitForTheStillOnAir(std::size_t from) {
    StillCaller caller(port_);
    ASSERT_TRUE(WaitUntil([&] {
      caller.CallAgainIfGone();
      const std::vector<test::SetTextCall> calls = vmix_.SetTextCalls();
      for (const char* field : kFields) {
        if (!FilledSince(calls, from, field)) return false;
      }
      return vmix_.Field(kInput, "Clock.Text") == kStillClock;
    }, testing::kClipPatience)) << "the still's values reach vMix over SRT";
  }

  // Whether `field` got a text other than the empty one from `from` on.
  static bool FilledSince(const std::vector<test::SetTextCall>& calls, std::size_t from, const char* field) {
    for (std::size_t i = from; i < calls.size(); ++i) {
      if (calls[i].input == kInput && calls[i].field == field && !calls[i].value.empty()) return true;
    }
    return false;
  }

  // What vMix showed in `field` once it had shown `from` texts, up to its first text after a blank.
  std::vector<std::string> ShownSince(std::size_t from, const char* field) {
    const std::vector<std::string> shown = vmix_.Shown(kInput, field);
    std::vector<std::string> since(shown.begin() + static_cast<std::ptrdiff_t>(std::min(from, shown.size())), shown.end());
    const auto blank = std::find(since.begin(), since.end(), std::string());
    if (blank != since.end() && blank + 1 < since.end()) since.erase(blank + 2, since.end());
    return since;
  }

  JsonValue Srt(const ApiReply& reply) { return ParseJson(reply.body).At("srt"); }

  test::VmixStandIn vmix_;
  ReceiverSession run_{"source-switch"};
  int port_ = 0;
};

// A request that failed (one that waited past its time-out on a busy machine) is sent again only
// where vMix does not show its text: vMix shows each field empty once, between the old source's
// value and the new one's, and no request writes a text its field shows already.
TEST_F(SourceSwitchOnAir, ASwitchBlanksEachFieldOnceBeforeTheNewSourceFillsIt) {
  const std::size_t mark = vmix_.SetTextCalls().size();
  std::map<std::string, std::size_t> shown_before;
  for (const char* field : kFields) shown_before[field] = vmix_.Shown(kInput, field).size();
  const ApiReply chosen = run_.api->Put("/api/source", R"({"type":"example","id":"example-1"})");
  ASSERT_EQ(chosen.status, 200) << chosen.body;
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<test::SetTextCall> calls = vmix_.SetTextCalls();
    for (const char* field : kFields) {
      if (!FilledSince(calls, mark, field)) return false;
    }
    return true;
  }, testing::kClipPatience)) << "the clip's values reach vMix";
  for (const char* field : kFields) {
    const std::vector<std::string> since = ShownSince(shown_before[field] - 1, field);
    ASSERT_EQ(since.size(), 3u) << field << ": " << ::testing::PrintToString(since);
    EXPECT_FALSE(since[0].empty()) << field << " showed the old source's value";
    EXPECT_EQ(since[1], "") << field;
    EXPECT_FALSE(since[2].empty()) << field << " showed the new source's value";
  }
  const std::vector<test::SetTextCall> calls = vmix_.SetTextCalls();
  for (std::size_t i = mark; i < calls.size(); ++i) {
    EXPECT_FALSE(calls[i].redundant) << calls[i].field << " got \"" << calls[i].value << "\", which it showed";
  }
}

TEST_F(SourceSwitchOnAir, TheListenerChosenAgainListensAsItDidWhenItWasLeft) {
  ASSERT_EQ(run_.api->Put("/api/source", R"({"type":"example","id":"example-1"})").status, 200);
  EXPECT_TRUE(ParseJson(run_.api->Get("/api/sources").body).At("srt").At("listens_when_chosen").bool_value);

  const std::size_t mark = vmix_.SetTextCalls().size();
  const ApiReply back = run_.api->Put("/api/source", R"({"type":"srt","id":"srt"})");
  ASSERT_EQ(back.status, 200) << back.body;
  const JsonValue srt = Srt(back);
  EXPECT_TRUE(srt.At("listening").bool_value) << back.body;
  EXPECT_EQ(srt.At("bind_address").text, "127.0.0.1");
  EXPECT_EQ(srt.At("port").text, std::to_string(port_));
  EXPECT_EQ(srt.At("latency_ms").text, "200");
  // A caller that gave up while the listener was stopped calls again, and its values go on air.
  ASSERT_NO_FATAL_FAILURE(WaitForTheStillOnAir(mark));

  // Stopped by the operator and left, it stays stopped when chosen again, as the listing says.
  ASSERT_EQ(run_.api->Post("/api/source/srt/listening", R"({"listening":false})").status, 200);
  ASSERT_EQ(run_.api->Put("/api/source", R"({"type":"example","id":"example-1"})").status, 200);
  EXPECT_FALSE(ParseJson(run_.api->Get("/api/sources").body).At("srt").At("listens_when_chosen").bool_value);
  const ApiReply stopped = run_.api->Put("/api/source", R"({"type":"srt","id":"srt"})");
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_FALSE(Srt(stopped).At("listening").bool_value) << stopped.body;
}

}  // namespace
}  // namespace tessvark
