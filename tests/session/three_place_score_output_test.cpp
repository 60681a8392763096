// What reaches vMix from a board whose scores have three places (the hundreds blank below 100, as
// basketball boards show them): a picture from an NDI receiver, both scores mapped on a vMix
// stand-in, and the analysis clock in the test's hand, standing still. The home score runs from 98
// past 100 to 105, is corrected and reset; each value reaches vMix with the analysis clock standing
// (no hold between them), and vMix never gets an empty text or a value the board did not show. A
// zone drawn over two of the three places says why it reads nothing once the score passes 99, and
// sends no part of the score.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "core/text.h"
#include "ocr/analysis_core.h"
#include "paced_sender.h"
#include "scripted_ndi_runtime.h"
#include "tests/outputs/vmix/vmix_stand_in.h"
#include "tests/support/score_board_looks.h"
#include "tests/support/wait_until.h"
#include "tools/render/scoreboard_render.h"

namespace tessvark {
namespace {

using testing::ReceiverSession;

constexpr char kSource[] = "Board (Cam 1)";
constexpr char kInput[] = "K1";
constexpr int kDigitHeight = 40;
constexpr int kGuestScore = 87;

using testing::ScoreLook;

struct Case {
  const char* name;
  ScoreLook look;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string MappingConfig(int port) {
  return R"({"enabled":true,"host":"127.0.0.1","port":)" + std::to_string(port) +
         R"(,"outputs":[{"input_key":"K1","mappings":[{"source":"home_score","field":"Home.Text"},)"
         R"({"source":"guest_score","field":"Guest.Text"}]}]})";
}

// A score as a three-place board shows it: its hundreds and tens places blank where it has none.
std::string Places(int score) {
  const std::string digits = std::to_string(score);
  return std::string(3 - digits.size(), ' ') + digits;
}

// The board with both scores in the look; `home_zone_left` is the board before the home score's
// first place that its zone covers, in digit heights (less than none: the zone starts within the
// field, over its tens place and after).
BoardDescription Board(ScoreLook look, int home, double home_zone_left) {
  BoardDescription board;
  board.background = testing::BoardColourOf(look);
  const struct {
    const char* name;
    std::string text;
    double x;
  } fields[] = {{"home_score", Places(home), 0.12}, {"guest_score", Places(kGuestScore), 0.6}};
  for (const auto& spec : fields) {
    BoardField field;
    field.name = spec.name;
    field.text = spec.text;
    field.x = spec.x;
    field.y = 0.4;
    field.digit_height = kDigitHeight;
    testing::DressInLook(field, look);
    field.side_margins = FieldMargins{0.2, 0.2, 0.2, 0.2};
    if (field.name == "home_score") field.side_margins->left = home_zone_left;
    board.fields.push_back(std::move(field));
  }
  return board;
}

std::string ZoneJson(const FieldTruth& zone, bool invert) {
  char text[320];
  std::snprintf(text, sizeof text,
                R"({"id":"%s","role":"%s","x":%.17g,"y":%.17g,"width":%.17g,"height":%.17g,)"
                R"("processing":{"threshold":150,"invert":%s}})",
                zone.name.c_str(), zone.name.c_str(), zone.x, zone.y, zone.width, zone.height,
                invert ? "true" : "false");
  return text;
}

class ThreePlaceScoreOnAir : public ::testing::TestWithParam<Case> {
 protected:
  // Starts the session on the board showing `home`, its home zone drawn as `home_zone_left` says,
  // and waits until vMix shows both scores.
  void Start(int home, double home_zone_left) {
    zone_left_ = home_zone_left;
    std::string error;
    ASSERT_TRUE(vmix_.Start(error)) << error;
    run_.analysis_clock = [this] { return now_.load(); };
    ASSERT_TRUE(run_.Start("ndi", kSource));
    const RenderedBoard drawn = RenderScoreboard(Board(GetParam().look, home, zone_left_));
    for (const FieldTruth& zone : drawn.fields) {
      ASSERT_EQ(run_.api->Post("/api/zones", ZoneJson(zone, testing::InvertedLook(GetParam().look))).status, 200)
          << zone.name;
    }
    ASSERT_EQ(run_.api->Put("/api/v1/outputs/vmix", MappingConfig(vmix_.port())).status, 200);
    Show(home);
    // The receiver delivers the shown picture every 40 ms, as a live source does.
    receiver_ = std::make_unique<testing::PacedSender>([this] {
      cv::Mat picture;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        picture = picture_;
      }
      run_.runtime->Deliver(kSource, picture);
    });
    ASSERT_TRUE(testing::WaitUntil([&] { return Shows("Guest.Text", std::to_string(kGuestScore)); }))
        << "the guest score reaches vMix";
    ASSERT_TRUE(testing::WaitUntil([&] { return Shows("Home.Text", std::to_string(home)); }))
        << "the home score reaches vMix";
    mark_ = vmix_.SetTextCalls().size();
    shown_mark_ = vmix_.Shown(kInput, "Home.Text").size();
  }

  void TearDown() override { receiver_.reset(); }

  void Show(int home) {
    shown_.insert(std::to_string(home));
    const RenderedBoard drawn = RenderScoreboard(Board(GetParam().look, home, zone_left_));
    std::lock_guard<std::mutex> lock(mutex_);
    picture_ = drawn.image;
  }

  bool Shows(const char* field, const std::string& value) {
    return TrimAsciiWhitespace(vmix_.Field(kInput, field).value_or("")) == value;
  }

  // The texts vMix got for the field once the board's first values were on air, in order.
  std::vector<std::string> Texts(const char* field) {
    const std::vector<test::SetTextCall> calls = vmix_.SetTextCalls();
    std::vector<std::string> texts;
    for (std::size_t i = mark_; i < calls.size(); ++i) {
      if (calls[i].input == kInput && calls[i].field == field) texts.push_back(TrimAsciiWhitespace(calls[i].value));
    }
    return texts;
  }

  // The status word of the home score's reading.
  std::string HomeReading() {
    const JsonValue status = ParseJson(run_.api->Get("/api/status").body);
    const JsonValue* word = status.Find("readings") ? status.At("readings").Find("home_score") : nullptr;
    return word != nullptr ? word->text : std::string();
  }

  std::atomic<double> now_{100.0};
  double zone_left_ = 0.2;
  std::size_t mark_ = 0;  // the SetText calls made before the board's first values were on air
  std::size_t shown_mark_ = 0;  // the texts vMix had shown in the home field by then
  std::set<std::string> shown_;  // every home score the board has shown
  test::VmixStandIn vmix_;
  ReceiverSession run_{"three-place-score"};
  std::mutex mutex_;
  cv::Mat picture_;
  std::unique_ptr<testing::PacedSender> receiver_;
};

TEST_P(ThreePlaceScoreOnAir, EveryScorePast99ReachesVmixWithoutABlankOrAWrongValue) {
  Start(98, 0.2);
  // Points, a correction and a reset, the analysis clock standing all along: a value held in doubt
  // would never reach vMix.
  for (const int home : {99, 100, 101, 102, 105, 103, 0, 2}) {
    SCOPED_TRACE(home);
    Show(home);
    ASSERT_TRUE(testing::WaitUntil([&] { return Shows("Home.Text", std::to_string(home)); }))
        << "vMix gets " << home << "; it shows " << vmix_.Field(kInput, "Home.Text").value_or("nothing")
        << ", the reading says " << HomeReading();
    EXPECT_EQ(HomeReading(), "ok");
  }
  for (const std::string& text : Texts("Home.Text")) {
    EXPECT_EQ(shown_.count(text), 1u) << "vMix got \"" << text << "\"";
  }
  for (const std::string& text : Texts("Guest.Text")) EXPECT_EQ(text, std::to_string(kGuestScore));
}

// A zone drawn over the tens and units of the home score, when it showed 98, with the hundreds
// place's 1 at its edge once the score passes 99.
TEST_P(ThreePlaceScoreOnAir, AZoneOverTwoOfThreePlacesSaysWhyItReadsNothing) {
  const double zone_left = 0.27 - (0.56 + 0.18);  // the default digit width and gap
  Start(98, zone_left);
  Show(99);
  ASSERT_TRUE(testing::WaitUntil([&] { return Shows("Home.Text", "99"); }));
  Show(100);
  std::string word;
  ASSERT_TRUE(testing::WaitUntil([&] {
    word = HomeReading();
    return word == "digits_beyond_zone";
  })) << "the reading says why it has no value; it says " << word;
  // Once the bound has passed, the field leaves air with one empty text; nothing of 100 came.
  now_ = now_ + kDoubtHoldSeconds;
  ASSERT_TRUE(testing::WaitUntil([&] { return Shows("Home.Text", ""); })) << "the field leaves air";
  EXPECT_EQ(HomeReading(), "digits_beyond_zone");
  for (const std::string& text : Texts("Home.Text")) {
    EXPECT_TRUE(text == "98" || text == "99" || text.empty()) << "vMix got \"" << text << "\"";
  }
  // A request that failed on a busy machine is sent again only where vMix does not show its text:
  // vMix showed the field empty once, and no request wrote a text the field showed already.
  const std::vector<std::string> shown = vmix_.Shown(kInput, "Home.Text");
  EXPECT_EQ(std::count(shown.begin() + static_cast<std::ptrdiff_t>(shown_mark_), shown.end(), std::string()), 1)
      << ::testing::PrintToString(shown);
  const std::vector<test::SetTextCall> calls = vmix_.SetTextCalls();
  for (std::size_t i = mark_; i < calls.size(); ++i) {
    EXPECT_FALSE(calls[i].redundant) << calls[i].field << " got \"" << calls[i].value << "\", which it showed";
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Looks, ThreePlaceScoreOnAir,
                         ::testing::Values(Case{"LedBoard", ScoreLook::kLed}, Case{"LightPanel", ScoreLook::kLightPanel},
                                           Case{"RoundLeds", ScoreLook::kRoundLeds}),
                         CaseName);

}  // namespace
}  // namespace tessvark
