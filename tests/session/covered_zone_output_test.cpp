// What reaches vMix while a glitch or a box covers the clock of a board on air: a picture from an
// NDI receiver, the clock mapped on a vMix stand-in, and the analysis clock in the test's hand. A
// box of the digits' colour (a glove, glare, a graphic) or of the board's (a sleeve) leaves the
// clock on air for a short while, its reading saying why, then blanks the field once; a flicker of
// the whole picture and a cover of a second never blank it.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ocr/analysis_core.h"
#include "paced_sender.h"
#include "scripted_ndi_runtime.h"
#include "tests/outputs/vmix/vmix_stand_in.h"
#include "tests/support/wait_until.h"

namespace tessvark {
namespace {

using testing::ReceiverSession;

constexpr char kSource[] = "Board (Cam 1)";
constexpr char kShown[] = "8:42";  // the clock of the Example still
const cv::Scalar kInk(52, 188, 255);   // the amber of the still's digits, BGR
const cv::Scalar kBoard(21, 22, 18);   // the still's board around them

std::string MappingConfig(int port) {
  return R"({"enabled":true,"host":"127.0.0.1","port":)" + std::to_string(port) +
         R"(,"outputs":[{"input_key":"K1","mappings":[{"source":"clock","field":"Clock.Text"}]}]})";
}

// Clock.Text calls from `from` on that sent `value`.
std::size_t ClockTexts(test::VmixStandIn& vmix, std::size_t from, const std::string& value) {
  const std::vector<test::SetTextCall> calls = vmix.SetTextCalls();
  std::size_t count = 0;
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i].field == "Clock.Text" && calls[i].value == value) ++count;
  }
  return count;
}

class CoveredClockOnAir : public ::testing::Test {
 protected:
  void SetUp() override {
    still_ = cv::imread(testing::ExampleFolder() + "/1.jpg", cv::IMREAD_COLOR);
    ASSERT_FALSE(still_.empty());
    picture_ = still_;
    std::string error;
    ASSERT_TRUE(vmix_.Start(error)) << error;
    run_.zones_from_example = "example-2";
    run_.analysis_clock = [this] {
      clock_reads_.fetch_add(1);
      return now_.load();
    };
    ASSERT_TRUE(run_.Start("ndi", kSource));
    ASSERT_EQ(run_.api->Put("/api/v1/outputs/vmix", MappingConfig(vmix_.port())).status, 200);
    // The receiver delivers the picture in force every 40 ms, as a live source does; a flicker once,
    // after which it waits until the test has seen the flicker read.
    receiver_ = std::make_unique<testing::PacedSender>([this] {
      cv::Mat picture;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!flicker_.empty()) {
          picture = flicker_;
          flicker_.release();
          waiting_ = true;
        } else if (!waiting_) {
          picture = picture_;
        }
      }
      if (!picture.empty()) run_.runtime->Deliver(kSource, picture);
    });
    ASSERT_TRUE(testing::WaitUntil([&] { return ClockTexts(vmix_, 0, kShown) > 0; }, testing::kClipPatience))
        << "the clock reaches vMix";
  }

  void TearDown() override {
    receiver_.reset();
  }

  // The still with a box of `colour` over its clock (source pixels), or without one.
  void Show(const cv::Scalar* colour) {
    cv::Mat picture = still_.clone();
    if (colour != nullptr) cv::rectangle(picture, cv::Rect(470, 140, 420, 180), *colour, cv::FILLED);
    std::lock_guard<std::mutex> lock(mutex_);
    picture_ = picture;
  }

  // One black frame, then no frame until Resume: the flicker is the newest picture until it is read.
  void Flicker() {
    std::lock_guard<std::mutex> lock(mutex_);
    flicker_ = cv::Mat::zeros(still_.size(), still_.type());
  }
  void Resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_ = false;
  }

  // Waits until the analysis clock has been read `reads` more times: steps ran meanwhile.
  bool AnalysisClockRead(int reads) {
    const int from = clock_reads_.load();
    return testing::WaitUntil([&] { return clock_reads_.load() >= from + reads; });
  }

  // Waits until the clock's reading says why it has no value, `expected` where given, and returns
  // what it says.
  std::string DoubtWord(const char* expected) {
    std::string word;
    EXPECT_TRUE(testing::WaitUntil([&] {
      word = ClockReading();
      return !word.empty() && word != "raw" && word != "ok";
    })) << "the reading says why the clock has no value";
    if (expected != nullptr) {
      EXPECT_EQ(word, expected);
    }
    return word;
  }

  // The status word of the clock's reading.
  std::string ClockReading() {
    const JsonValue status = ParseJson(run_.api->Get("/api/status").body);
    const JsonValue* word = status.Find("readings") ? status.At("readings").Find("clock") : nullptr;
    return word != nullptr ? word->text : std::string();
  }

  std::string StateClock() {
    const std::optional<JsonValue> state = testing::WaitForStateEvent(
        run_.session->Server().Port(), [](const JsonValue&) { return true; }, testing::kPatience);
    if (!state) return "no state";
    const JsonValue& clock = state->At("clock");
    return clock.kind == JsonKind::kString ? clock.text : "null";
  }

  std::atomic<double> now_{100.0};
  std::atomic<int> clock_reads_{0};
  test::VmixStandIn vmix_;
  ReceiverSession run_{"covered-clock"};
  cv::Mat still_;
  std::mutex mutex_;
  cv::Mat picture_;
  cv::Mat flicker_;       // delivered once in place of the picture
  bool waiting_ = false;  // after the flicker, until Resume
  std::unique_ptr<testing::PacedSender> receiver_;
};

TEST_F(CoveredClockOnAir, TheClockStandsMarkedForTheBoundThenVmixGetsOneEmptyText) {
  const struct {
    const char* cover;
    const cv::Scalar* colour;
    const char* word;  // what the reading says, where it is known
  } covers[] = {{"ink", &kInk, nullptr}, {"board", &kBoard, "empty"}};
  for (const auto& c : covers) {
    SCOPED_TRACE(c.cover);
    const std::size_t mark = vmix_.SetTextCalls().size();
    Show(c.colour);
    const std::string word = DoubtWord(c.word);
    // The analysis clock has not moved since the cover: the clock stands, and its reading says it
    // is in doubt.
    EXPECT_EQ(StateClock(), kShown) << word;
    EXPECT_EQ(ClockTexts(vmix_, mark, ""), 0u);

    now_ = now_ + kDoubtHoldSeconds;
    ASSERT_TRUE(testing::WaitUntil([&] { return ClockTexts(vmix_, mark, "") > 0; }))
        << "vMix gets an empty clock once the bound has passed";
    EXPECT_EQ(StateClock(), "null");
    EXPECT_FALSE(ClockReading().empty()) << "the reading still says why";

    // Uncovered, the clock is back; in between vMix got exactly one empty text.
    Show(nullptr);
    ASSERT_TRUE(testing::WaitUntil([&] { return ClockTexts(vmix_, mark, kShown) > 0; }));
    EXPECT_EQ(ClockTexts(vmix_, mark, ""), 1u);
  }
}

// A flicker of the whole picture for one frame, and a box of either colour over the clock while a
// second passes on the analysis clock: the clock stands on air all along, marked with why, and
// vMix gets no empty text.
TEST_F(CoveredClockOnAir, AFlickerAndACoverOfASecondSendNoEmptyTextToVmix) {
  const struct {
    const char* glitch;
    const cv::Scalar* colour;  // a cover's; none for the flicker
    const char* word;          // what the reading says, where it is known
  } glitches[] = {{"flicker", nullptr, "dark"}, {"ink cover", &kInk, nullptr}, {"board cover", &kBoard, "empty"}};
  for (const auto& g : glitches) {
    SCOPED_TRACE(g.glitch);
    const std::size_t mark = vmix_.SetTextCalls().size();
    if (g.colour != nullptr) {
      Show(g.colour);
    } else {
      Flicker();
    }
    const std::string word = DoubtWord(g.word);
    EXPECT_EQ(StateClock(), kShown) << word;
    if (g.colour != nullptr) {
      // A second passes under the cover, and steps read the covered picture meanwhile.
      now_ = now_ + 1.0;
      ASSERT_TRUE(AnalysisClockRead(20));
      EXPECT_EQ(ClockReading(), word);
      EXPECT_EQ(StateClock(), kShown);
    }
    Show(nullptr);
    Resume();
    ASSERT_TRUE(testing::WaitUntil([&] { return ClockReading() == "raw"; })) << "read again";
    EXPECT_EQ(StateClock(), kShown);
    EXPECT_EQ(ClockTexts(vmix_, mark, ""), 0u) << "vMix got no empty text";
  }
}

}  // namespace
}  // namespace tessvark
