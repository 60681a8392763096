// What reaches vMix while a box over one field of a board on air (a hand on a light panel, glare or
// a graphic on an LED board) reaches into its neighbours' zones beside their digits: a picture from
// an NDI receiver, the clock and both scores mapped on a vMix stand-in, and the analysis clock in the
// test's hand. The neighbours keep their values on air all along, without an empty text or a value
// the board never showed; a change of one of them under the cover reaches vMix with the analysis
// clock standing still, as uncovered; only the covered field leaves air, once its bound has passed.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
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
#include "tests/support/wait_until.h"
#include "tools/render/on_air_sequences.h"

namespace tessvark {
namespace {

using testing::ReceiverSession;

constexpr char kSource[] = "Board (Cam 1)";
constexpr char kInput[] = "K1";

// Each field's role, the vMix field it is mapped to, and the role's member in the reading status.
struct Field {
  const char* role;
  const char* vmix;
};
constexpr Field kFields[] = {{"clock", "Clock.Text"}, {"home_score", "Home.Text"}, {"guest_score", "Guest.Text"}};

std::string MappingConfig(int port) {
  std::string mappings;
  for (const Field& field : kFields) {
    if (!mappings.empty()) mappings += ",";
    mappings += std::string(R"({"source":")") + field.role + R"(","field":")" + field.vmix + R"("})";
  }
  return R"({"enabled":true,"host":"127.0.0.1","port":)" + std::to_string(port) +
         R"(,"outputs":[{"input_key":"K1","mappings":[)" + mappings + "]}]}";
}

std::string ZoneJson(const AnalysisZone& zone) {
  const ZoneProcessing processing = ProcessingForReader(zone.processing);
  char text[320];
  std::snprintf(text, sizeof text,
                R"({"id":"%s","role":"%s","x":%.17g,"y":%.17g,"width":%.17g,"height":%.17g,)"
                R"("processing":{"threshold":%d,"invert":%s}})",
                zone.id.c_str(), zone.role.c_str(), zone.x, zone.y, zone.width, zone.height, processing.threshold,
                processing.invert ? "true" : "false");
  return text;
}

struct Case {
  const char* name;
  OnAirEvent event;
  bool light_board;
  const char* covered;  // the role under the box
  // When the frames shown under the box were drawn, in seconds of the sequence: the neighbour the
  // box reaches beside changes between the two (the home score from 5 to 6, or the clock's tick).
  double under_box_before;
  double under_box_after;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class NeighbourCoverOnAir : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    sequence_.name = c.name;
    sequence_.event = c.event;
    sequence_.light_board = c.light_board;
    sequence_.seconds = 10.0;
    sequence_.length = 12.5;
    sequence_.home_score = 5;
    sequence_.home_next = 6;
    sequence_.home_change = 5.0;
    frames_ = PlayOnAir(sequence_);

    std::string error;
    ASSERT_TRUE(vmix_.Start(error)) << error;
    run_.analysis_clock = [this] { return now_.load(); };
    ASSERT_TRUE(run_.Start("ndi", kSource));
    for (const AnalysisZone& zone : OnAirZones(sequence_)) {
      ASSERT_EQ(run_.api->Post("/api/zones", ZoneJson(zone)).status, 200) << zone.id;
    }
    ASSERT_EQ(run_.api->Put("/api/v1/outputs/vmix", MappingConfig(vmix_.port())).status, 200);
    // The receiver delivers the shown picture every 40 ms, as a live source does.
    Show(0.0);
    receiver_ = std::make_unique<testing::PacedSender>([this] {
      cv::Mat picture;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        picture = picture_;
      }
      run_.runtime->Deliver(kSource, picture);
    });
    ASSERT_TRUE(testing::WaitUntil([&] { return AllOnAir(); })) << "the board's values reach vMix" << OnAir();
  }

  void TearDown() override {
    receiver_.reset();
  }

  // Puts the frame drawn at `time` seconds of the sequence in place, and what it shows among what
  // each field has shown.
  const OnAirFrame& Show(double time) {
    const OnAirFrame& frame = frames_.at(static_cast<size_t>(std::lround(time / kOnAirFrameSeconds)));
    for (const auto& [role, truth] : frame.truth) shown_[role].insert(truth);
    std::lock_guard<std::mutex> lock(mutex_);
    picture_ = frame.picture;
    showing_ = &frame;
    return frame;
  }

  const char* VmixField(const std::string& role) {
    for (const Field& field : kFields) {
      if (role == field.role) return field.vmix;
    }
    return "";
  }

  // Whether vMix shows what the frame shown shows in every field.
  bool AllOnAir() {
    for (const auto& [role, truth] : showing_->truth) {
      if (TrimAsciiWhitespace(vmix_.Field(kInput, VmixField(role)).value_or("")) != truth) return false;
    }
    return true;
  }

  // For a failure's message: each field's value on the board, in vMix, its reading's word and the
  // last texts vMix got for it.
  std::string OnAir() {
    std::string report;
    for (const auto& [role, truth] : showing_->truth) {
      report += "\n" + role + ": board \"" + truth + "\", vMix \"" +
                vmix_.Field(kInput, VmixField(role)).value_or("(never set)") + "\", reading " + Reading(role) +
                ", texts";
      const std::vector<std::string> texts = Texts(role, 0);
      for (std::size_t i = texts.size() > 6 ? texts.size() - 6 : 0; i < texts.size(); ++i) {
        report += " \"" + texts[i] + "\"";
      }
    }
    return report + "\nvMix requests: " + std::to_string(vmix_.RequestCount()) + ", answered SetText: " +
           std::to_string(vmix_.AnsweredSetTextCount()) + "\nsender: " +
           run_.api->Get("/api/v1/outputs/vmix").body;
  }

  // The texts vMix got for the role's field since the call `from`.
  std::vector<std::string> Texts(const std::string& role, std::size_t from) {
    const std::vector<test::SetTextCall> calls = vmix_.SetTextCalls();
    std::vector<std::string> texts;
    for (std::size_t i = from; i < calls.size(); ++i) {
      if (calls[i].input == kInput && calls[i].field == VmixField(role)) {
        texts.push_back(TrimAsciiWhitespace(calls[i].value));
      }
    }
    return texts;
  }

  // The status word of the role's reading.
  std::string Reading(const std::string& role) {
    const JsonValue status = ParseJson(run_.api->Get("/api/status").body);
    const JsonValue* word = status.Find("readings") ? status.At("readings").Find(role) : nullptr;
    return word != nullptr ? word->text : std::string();
  }

  // Every text vMix got for a field the box does not cover since `from`: a value the field has
  // shown, never an empty one.
  void ExpectNeighboursOnAir(std::size_t from) {
    for (const Field& field : kFields) {
      if (field.role == std::string(GetParam().covered)) continue;
      for (const std::string& text : Texts(field.role, from)) {
        EXPECT_EQ(shown_[field.role].count(text), 1u) << field.role << " got \"" << text << "\"";
      }
    }
  }

  OnAirSequence sequence_;
  std::vector<OnAirFrame> frames_;
  std::map<std::string, std::set<std::string>> shown_;  // each field's values so far
  std::atomic<double> now_{100.0};
  test::VmixStandIn vmix_;
  ReceiverSession run_{"neighbour-cover"};
  std::mutex mutex_;
  cv::Mat picture_;
  const OnAirFrame* showing_ = nullptr;
  std::unique_ptr<testing::PacedSender> receiver_;
};

TEST_P(NeighbourCoverOnAir, TheNeighboursStayOnAirAndTheirChangeReachesVmixAtOnce) {
  const Case& c = GetParam();
  const std::size_t mark = vmix_.SetTextCalls().size();

  // The box comes: the covered field's reading says why it has no value, the neighbours read on.
  // The board is shown seconds on with the analysis clock standing, so the clock's jump waits for a
  // reading that reads it alike: the neighbours' words are those of values read once that came.
  Show(c.under_box_before);
  ASSERT_TRUE(testing::WaitUntil([&] {
    const std::string word = Reading(c.covered);
    return !word.empty() && word != "ok" && word != "raw";
  })) << "the covered field's reading says why it has no value";
  for (const Field& field : kFields) {
    if (field.role == std::string(c.covered)) continue;
    const std::string read = field.role == std::string("clock") ? "raw" : "ok";
    EXPECT_TRUE(testing::WaitUntil([&] { return Reading(field.role) == read; }))
        << field.role << " " << Reading(field.role);
  }

  // Its neighbour changes under the box, and vMix gets the change with the analysis clock standing.
  Show(c.under_box_after);
  ASSERT_TRUE(testing::WaitUntil([&] {
    for (const auto& [role, truth] : showing_->truth) {
      if (role != c.covered && TrimAsciiWhitespace(vmix_.Field(kInput, VmixField(role)).value_or("")) != truth) {
        return false;
      }
    }
    return true;
  })) << "the neighbour's change reaches vMix";
  ExpectNeighboursOnAir(mark);

  // Once the bound has passed, the covered field leaves air; its neighbours stay.
  now_ = now_ + kDoubtHoldSeconds;
  ASSERT_TRUE(testing::WaitUntil([&] {
    const std::vector<std::string> texts = Texts(c.covered, mark);
    return !texts.empty() && texts.back().empty();
  })) << "the covered field leaves air once the bound has passed";
  ExpectNeighboursOnAir(mark);

  // The box goes: every field shows the board again. The analysis clock catches up with the time
  // the board ran on under the box, so that the covered clock's value goes on from the one it lost.
  now_ = 100.0 + sequence_.length - kOnAirFrameSeconds;
  Show(sequence_.length - kOnAirFrameSeconds);
  ASSERT_TRUE(testing::WaitUntil([&] { return AllOnAir(); })) << "the board's values reach vMix again" << OnAir();
  ExpectNeighboursOnAir(mark);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Under the box, the home score changes from 5 to 6 five seconds into the cover, and the clock ticks
// each second.
INSTANTIATE_TEST_SUITE_P(
    Boards, NeighbourCoverOnAir,
    ::testing::Values(Case{"ClockCoveredOnALightPanel", OnAirEvent::kCoverBesideScores, true, "clock", 2.0, 7.2},
                      Case{"ClockCoveredOnAnLedBoard", OnAirEvent::kCoverBesideScores, false, "clock", 2.0, 7.2},
                      Case{"HomeCoveredOnALightPanel", OnAirEvent::kCoverBesideClock, true, "home_score", 2.0, 3.2},
                      Case{"HomeCoveredOnAnLedBoard", OnAirEvent::kCoverBesideClock, false, "home_score", 2.0, 3.2}),
    CaseName);

}  // namespace
}  // namespace tessvark
