#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json_value.h"
#include "core/state_value.h"
#include "outputs/vmix/vmix_http_client.h"
#include "outputs/vmix/vmix_json_text.h"
#include "outputs/vmix/vmix_output_controller.h"
#include "tests/support/wait_until.h"
#include "vmix_stand_in.h"

namespace tessvark {
namespace {

using test::SetTextCall;
using test::StandInBehaviour;
using test::VmixStandIn;

using testing::kPatience;
using testing::WaitUntil;

// Far beyond the patience: a stop that waits for a blanking that cannot come does not return in
// time, while one that waits for a blanking being sent has all the time a loaded machine needs.
constexpr std::chrono::milliseconds kLongStopWait = 2 * kPatience;

StateValue Values(std::int64_t home, const char* clock, std::int64_t sequence) {
  std::vector<StateMember> members;
  members.push_back(MakeStateMember("home", StateValue::MakeInt(home)));
  members.push_back(MakeStateMember("clock", StateValue::MakeString(clock)));
  members.push_back(MakeStateMember("period", StateValue::MakeString("2")));
  members.push_back(MakeStateMember("sequence", StateValue::MakeInt(sequence)));
  return StateValue::MakeObject(std::move(members));
}

std::vector<std::string> Texts(const std::vector<SetTextCall>& calls) {
  std::vector<std::string> texts;
  for (const SetTextCall& call : calls) texts.push_back(call.input + "/" + call.field + "=" + call.value);
  return texts;
}

// The texts each field got, in the order vMix got them: requests for different fields go out side
// by side, so only each field's own order is fixed.
std::map<std::string, std::vector<std::string>> ByField(const std::vector<SetTextCall>& calls) {
  std::map<std::string, std::vector<std::string>> texts;
  for (const SetTextCall& call : calls) texts[call.input + "/" + call.field].push_back(call.value);
  return texts;
}

using FieldTexts = std::map<std::string, std::vector<std::string>>;

std::size_t CountCalls(const std::vector<SetTextCall>& calls, const std::string& text) {
  const std::vector<std::string> texts = Texts(calls);
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

// A behaviour for the next SetText, whatever reads of "/api/" come between.
StandInBehaviour ForSetText(StandInBehaviour behaviour) {
  behaviour.applies_to = test::StandInRequests::kSetText;
  return behaviour;
}

StandInBehaviour InMode(test::StandInMode mode) {
  StandInBehaviour behaviour;
  behaviour.mode = mode;
  return behaviour;
}

StandInBehaviour Failure500() {
  StandInBehaviour failure;
  failure.status = 500;
  failure.reason = "Internal Server Error";
  return failure;
}

class VmixControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(stand_in_.Start(error)) << error;
    // The title the configuration writes into; its fields show empty text at first.
    stand_in_.SetInputs({{"K", "1", "GT", "Scoreboard.gtzip", {"Home.Text", "Clock.Text", "Period.Text"}}});
    MakeController(kVmixStopClearWait);
  }

  void MakeController(std::chrono::milliseconds stop_clear_wait, VmixSenderTiming timing = {}) {
    controller_ = MakeVmixOutputController(
        [this] {
          std::lock_guard<std::mutex> lock(state_mutex_);
          return state_;
        },
        {}, stop_clear_wait, kVmixLanProbeTimeout, timing, [this](const std::string& line) {
          std::lock_guard<std::mutex> lock(state_mutex_);
          log_.push_back(line);
        });
  }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return log_;
  }

  JsonValue Mapping(const std::string& field) {
    const JsonValue status = Status();
    for (const JsonValue& mapping : status.At("mapping_statuses").items) {
      if (mapping.At("field").text == field) return mapping;
    }
    return JsonValue();
  }

  std::string State() { return Status().At("status").At("state").text; }

  // The three stops of a quit (session stop, session destruction, controller destruction) on a
  // thread of their own; true when all of them returned within the patience.
  bool QuitReturns() {
    std::atomic<bool> returned{false};
    std::thread quit([this, &returned] {
      for (int stop = 0; stop < 3; ++stop) controller_->StopSender();
      returned = true;
    });
    const bool in_time = WaitUntil([&returned] { return returned.load(); });
    quit.join();
    return in_time;
  }

  void TearDown() override {
    controller_.reset();
    stand_in_.Stop();
  }

  VmixOutputConfig Config() const {
    VmixOutputConfig config;
    config.host = "127.0.0.1";
    config.port = stand_in_.port();
    VmixOutput output;
    output.id = "score";
    output.input_key = "K";
    output.mappings = {{"home_score", "Home.Text"}, {"clock", "Clock.Text"}};
    config.outputs.push_back(output);
    return config;
  }

  JsonValue Status() { return ParseJson(controller_->StatusJson()); }

  // Starts with the default configuration and waits for the first full send.
  void StartAndSendFirstSnapshot() {
    controller_->ApplyConfig(Config());
    controller_->StartSender();
    ASSERT_TRUE(stand_in_.WaitForAnsweredSetTexts(2, kPatience));
    ASSERT_TRUE(WaitUntil([this] { return Status().Find("status")->Find("last_sequence_sent")->text == "5"; }));
  }

  // As StartAndSendFirstSnapshot, with a retry delay and a read-back period longer than the test,
  // and, when asked, time-outs that no answer of a busy machine reaches.
  void StartWithoutRetriesInTime(bool without_time_outs = false) {
    VmixSenderTiming timing;
    timing.retry_delay = timing.retry_delay_bound = timing.read_back = 600.0;
    if (without_time_outs) timing.timeout = timing.slow_timeout = 600.0;
    MakeController(kVmixStopClearWait, timing);
    StartAndSendFirstSnapshot();
  }

  std::mutex state_mutex_;
  StateValue state_ = Values(3, "12:34", 5);
  std::vector<std::string> log_;
  VmixStandIn stand_in_;
  VmixOutputControllerPtr controller_;
};

TEST_F(VmixControllerTest, FreshStatusDocumentShowsTheDefaults) {
  std::string config;
  WriteJsonPretty(VmixOutputConfigToJson(VmixOutputConfig()), config, 0, 0);
  EXPECT_EQ(controller_->StatusJson(),
            "{\"config\":" + config +
                ",\"status\":{\"enabled\":true,\"connected\":false,\"last_success\":null,\"last_error\":null,"
                "\"last_sequence_sent\":null,\"state\":\"unset\",\"summary\":\"vMix output not set up\"},"
                "\"mapping_statuses\":[]}");
}

TEST_F(VmixControllerTest, FirstSnapshotSendsEveryMappedFieldAndRecordsIt) {
  StartAndSendFirstSnapshot();
  EXPECT_EQ(stand_in_.Field("K", "Home.Text"), "3");
  EXPECT_EQ(stand_in_.Field("K", "Clock.Text"), "12:34");
  const JsonValue status = Status();
  EXPECT_TRUE(status.Find("status")->Find("connected")->bool_value);
  EXPECT_EQ(status.Find("status")->Find("last_error")->kind, JsonKind::kNull);
  const JsonValue& mappings = *status.Find("mapping_statuses");
  ASSERT_EQ(mappings.items.size(), 2u);
  EXPECT_EQ(mappings.items[0].Find("last_status")->text, "success");
  EXPECT_EQ(mappings.items[0].Find("input")->text, "K");
  EXPECT_EQ(mappings.items[0].Find("last_value")->text, "3");
  EXPECT_EQ(mappings.items[0].Find("last_sequence")->text, "5");
  EXPECT_EQ(mappings.items[1].Find("last_value")->text, "12:34");
}

TEST_F(VmixControllerTest, OnlyChangedFieldsAreSentAfterwards) {
  StartAndSendFirstSnapshot();
  controller_->PublishValues(Values(4, "12:34", 6));
  controller_->PublishValues(Values(4, "12:34", 7));  // nothing changed: no request
  controller_->PublishValues(Values(4, "12:33", 8));
  ASSERT_TRUE(stand_in_.WaitForAnsweredSetTexts(4, kPatience));
  ASSERT_TRUE(WaitUntil([this] { return Status().Find("status")->Find("last_sequence_sent")->text == "8"; }));
  // Snapshots the sender had no time to take are dropped, so 6 and 7 may be skipped; either
  // way every request carries a changed value.
  EXPECT_EQ(ByField(stand_in_.SetTextCalls()),
            (FieldTexts{{"K/Home.Text", {"3", "4"}}, {"K/Clock.Text", {"12:34", "12:33"}}}));
}

TEST_F(VmixControllerTest, SnapshotsPublishedDuringAPassCollapseIntoTheNewest) {
  StartAndSendFirstSnapshot();
  StandInBehaviour held;
  held.held = true;
  stand_in_.PushBehaviour(ForSetText(held));
  controller_->PublishValues(Values(4, "12:34", 6));
  ASSERT_TRUE(stand_in_.WaitForSetTextRequests(3, kPatience));  // the held request is in flight
  controller_->PublishValues(Values(5, "12:34", 7));
  controller_->PublishValues(Values(6, "12:34", 8));
  stand_in_.ReleaseHeldAnswers();
  ASSERT_TRUE(stand_in_.WaitForAnsweredSetTexts(4, kPatience));
  EXPECT_EQ(ByField(stand_in_.SetTextCalls()),
            (FieldTexts{{"K/Home.Text", {"3", "4", "6"}}, {"K/Clock.Text", {"12:34"}}}));
}

// vMix refusing one field's text says nothing against the others: that field is tried again after
// the retry delay, once vMix's texts are read back, and nothing that vMix shows is written again.
TEST_F(VmixControllerTest, AFieldVmixRefusedIsWrittenAgainAndNothingElse) {
  StartAndSendFirstSnapshot();
  stand_in_.PushBehaviour(ForSetText(Failure500()));
  controller_->PublishValues(Values(4, "12:34", 6));
  ASSERT_TRUE(WaitUntil([this] { return Mapping("Home.Text").At("last_status").text == "error"; }));
  const JsonValue status = Status();
  EXPECT_EQ(status.At("status").At("last_error").text, "HTTP Error 500: Internal Server Error");
  EXPECT_EQ(Mapping("Home.Text").At("last_error").text, "HTTP Error 500: Internal Server Error");
  EXPECT_EQ(Mapping("Home.Text").At("pending_value").text, "4");
  EXPECT_EQ(Mapping("Clock.Text").At("last_status").text, "success");

  ASSERT_TRUE(WaitUntil([this] { return stand_in_.Field("K", "Home.Text") == "4"; }));
  ASSERT_TRUE(WaitUntil([this] { return Status().At("status").At("last_error").kind == JsonKind::kNull; }));
  EXPECT_TRUE(Status().At("status").At("connected").bool_value);
  EXPECT_EQ(ByField(stand_in_.SetTextCalls()),
            (FieldTexts{{"K/Home.Text", {"3", "4", "4"}}, {"K/Clock.Text", {"12:34"}}}));
}

// vMix may carry out a request the sender gave up on after the newer text that followed it, later
// than any wait for it: the read-back sees the older text, and the field gets the newer one again
// while the board stands still.
TEST_F(VmixControllerTest, AFieldVmixGaveALateOlderTextIsWrittenAgain) {
  StartAndSendFirstSnapshot();
  StandInBehaviour late;
  late.carried_out_late = true;
  late.delay_ms = 3500;         // long after the sender gave up on it
  late.held_until_answered = 3;  // and after the newer text
  stand_in_.PushBehaviour(ForSetText(late));
  controller_->PublishValues(Values(4, "12:34", 6));
  ASSERT_TRUE(stand_in_.WaitForSetTextRequests(3, kPatience));
  controller_->PublishValues(Values(5, "12:34", 7));
  ASSERT_TRUE(WaitUntil([this] {
    const std::vector<std::string> shown = stand_in_.Shown("K", "Home.Text");
    const auto late = std::find(shown.begin(), shown.end(), "4");
    return late != shown.end() && std::find(shown.begin(), late, "5") != late;
  })) << "the late text lands after the newer one";
  ASSERT_TRUE(WaitUntil([this] { return stand_in_.Field("K", "Home.Text") == "5"; }));
  EXPECT_EQ(stand_in_.Shown("K", "Home.Text"), (std::vector<std::string>{"3", "5", "4", "5"}));
  EXPECT_EQ(stand_in_.Field("K", "Clock.Text"), "12:34");
  for (const SetTextCall& call : stand_in_.SetTextCalls()) EXPECT_FALSE(call.redundant) << call.field << " " << call.value;
}

TEST_F(VmixControllerTest, FailedSnapshotIsResentWithoutANewOne) {
  StandInBehaviour failure;
  failure.status = 503;
  failure.reason = "";
  stand_in_.PushBehaviour(ForSetText(failure));
  controller_->ApplyConfig(Config());
  controller_->StartSender();
  // The field vMix refused (whichever of the two came first) gets its value again after the retry
  // delay; the other went out once.
  ASSERT_TRUE(stand_in_.WaitForAnsweredSetTexts(2, kPatience));
  EXPECT_EQ(stand_in_.Field("K", "Home.Text"), "3");
  EXPECT_EQ(stand_in_.Field("K", "Clock.Text"), "12:34");
  const std::vector<std::string> texts = Texts(stand_in_.SetTextCalls());
  EXPECT_EQ(texts.size(), 3u);
  const std::size_t home = CountCalls(stand_in_.SetTextCalls(), "K/Home.Text=3");
  EXPECT_TRUE(home == 1 || home == 2) << ::testing::PrintToString(texts);
  EXPECT_EQ(home + CountCalls(stand_in_.SetTextCalls(), "K/Clock.Text=12:34"), 3u) << ::testing::PrintToString(texts);
}

TEST_F(VmixControllerTest, HeldOutputWaitsForItsReleaseAndIsRestricted) {
  StartAndSendFirstSnapshot();
  controller_->SetActiveSources(std::vector<std::string>{"home_score"}, 7);
  controller_->PublishValues(Values(5, "11:00", 6));
  controller_->ReleaseHold(6);  // another sport generation: still held
  controller_->PublishValues(Values(6, "10:00", 7));
  controller_->ReleaseHold(7);
  controller_->PublishValues(Values(9, "09:00", 8));
  ASSERT_TRUE(stand_in_.WaitForAnsweredSetTexts(3, kPatience));
  ASSERT_TRUE(WaitUntil([this] { return Status().Find("status")->Find("last_sequence_sent")->text == "8"; }));
  // Nothing published during the hold went out, and the clock is outside the sport's sources.
  EXPECT_EQ(ByField(stand_in_.SetTextCalls()),
            (FieldTexts{{"K/Home.Text", {"3", "9"}}, {"K/Clock.Text", {"12:34"}}}));
}

TEST_F(VmixControllerTest, ClearBlanksEveryMappedFieldEvenOutsideTheActiveSources) {
  StartAndSendFirstSnapshot();
  controller_->SetActiveSources(std::vector<std::string>{"home_score"}, 1);
  controller_->RequestClear();
  ASSERT_TRUE(stand_in_.WaitForAnsweredSetTexts(4, kPatience));
  EXPECT_EQ(stand_in_.Field("K", "Home.Text"), "");
  EXPECT_EQ(stand_in_.Field("K", "Clock.Text"), "");
  ASSERT_TRUE(WaitUntil([this] { return Status().Find("status")->Find("last_sequence_sent")->kind == JsonKind::kNull; }));
  EXPECT_EQ(Status().Find("mapping_statuses")->items[1].Find("last_value")->text, "");
}

TEST_F(VmixControllerTest, DisablingBlanksOnceAndShowsDisabled) {
  StartAndSendFirstSnapshot();
  VmixOutputConfig disabled = Config();
  disabled.enabled = false;
  controller_->ApplyConfig(disabled);
  ASSERT_TRUE(stand_in_.WaitForAnsweredSetTexts(4, kPatience));
  EXPECT_EQ(stand_in_.Field("K", "Home.Text"), "");
  EXPECT_EQ(stand_in_.Field("K", "Clock.Text"), "");
  const JsonValue status = Status();
  for (const JsonValue& mapping : status.Find("mapping_statuses")->items) {
    EXPECT_EQ(mapping.Find("last_status")->text, "disabled");
  }
  // A disabled output neither clears again nor sends.
  controller_->RequestClear();
  controller_->PublishValues(Values(8, "01:00", 9));
  controller_->StopSender();
  EXPECT_EQ(stand_in_.SetTextCalls().size(), 4u);
}

TEST_F(VmixControllerTest, StopBlanksTheFieldsWrittenDuringTheRun) {
  StartAndSendFirstSnapshot();
  controller_->StopSender();
  EXPECT_EQ(stand_in_.Field("K", "Home.Text"), "");
  EXPECT_EQ(stand_in_.Field("K", "Clock.Text"), "");
  // The snapshot that was pending is not sent again after the blanking.
  EXPECT_EQ(ByField(stand_in_.SetTextCalls()),
            (FieldTexts{{"K/Home.Text", {"3", ""}}, {"K/Clock.Text", {"12:34", ""}}}));
}

TEST_F(VmixControllerTest, StopGivesUpOnASilentHostAndLeavesTheFieldsAsTheyAre) {
  StartAndSendFirstSnapshot();
  StandInBehaviour silent;
  silent.mode = test::StandInMode::kNeverAnswer;
  stand_in_.PushBehaviour(ForSetText(silent));
  stand_in_.PushBehaviour(ForSetText(silent));
  controller_->StopSender();
  EXPECT_EQ(stand_in_.Field("K", "Home.Text"), "3");
  EXPECT_EQ(stand_in_.Field("K", "Clock.Text"), "12:34");
  // The cut-off blanks reached vMix but were never answered.
  EXPECT_EQ(ByField(stand_in_.SetTextCalls()),
            (FieldTexts{{"K/Home.Text", {"3", ""}}, {"K/Clock.Text", {"12:34", ""}}}));
}

TEST_F(VmixControllerTest, QuitWaitsForABlankingThatIsBeingSent) {
  MakeController(kLongStopWait);
  StartAndSendFirstSnapshot();
  StandInBehaviour slow;
  slow.delay_ms = 300;
  stand_in_.PushBehaviour(ForSetText(slow));
  stand_in_.PushBehaviour(ForSetText(slow));
  ASSERT_TRUE(QuitReturns());
  EXPECT_EQ(stand_in_.Field("K", "Home.Text"), "");
  EXPECT_EQ(stand_in_.Field("K", "Clock.Text"), "");
  EXPECT_EQ(stand_in_.AnsweredSetTextCount(), 4u);
}

TEST_F(VmixControllerTest, QuitAfterAFailedBlankingReturnsWithoutTryingAgain) {
  MakeController(kLongStopWait);
  StartAndSendFirstSnapshot();
  stand_in_.PushBehaviour(ForSetText(Failure500()));
  stand_in_.PushBehaviour(ForSetText(Failure500()));
  ASSERT_TRUE(QuitReturns());
  // One blank at most for each field, the stop cut short by the first failure; the later stops try
  // nothing more.
  const std::vector<std::string> texts = Texts(stand_in_.SetTextCalls());
  const std::size_t blanks = CountCalls(stand_in_.SetTextCalls(), "K/Home.Text=") +
                             CountCalls(stand_in_.SetTextCalls(), "K/Clock.Text=");
  EXPECT_GE(blanks, 1u);
  EXPECT_EQ(texts.size(), 2u + blanks);
  EXPECT_LE(CountCalls(stand_in_.SetTextCalls(), "K/Home.Text="), 1u);
  EXPECT_LE(CountCalls(stand_in_.SetTextCalls(), "K/Clock.Text="), 1u);
  EXPECT_EQ(stand_in_.Field("K", "Home.Text"), "3");
  EXPECT_EQ(stand_in_.Field("K", "Clock.Text"), "12:34");
}

TEST_F(VmixControllerTest, QuitWithAClearThatCannotBeSentReturnsWithoutARequest) {
  struct Case {
    const char* name;
    bool empty_host;
    bool start_sender;
  };
  for (const Case& c : {Case{"no host", true, true}, Case{"no sender", false, false}}) {
    SCOPED_TRACE(c.name);
    MakeController(kLongStopWait);
    VmixOutputConfig config = Config();
    if (c.empty_host) config.host.clear();
    controller_->ApplyConfig(config);
    if (c.start_sender) controller_->StartSender();
    controller_->RequestClear();  // as when a source is selected
    EXPECT_TRUE(QuitReturns());
    EXPECT_EQ(stand_in_.RequestCount(), 0u);
  }
}

TEST_F(VmixControllerTest, ConfigurationChangesResendOnlyWhatTheyConcern) {
  VmixOutputConfig config = Config();
  VmixOutput second;
  second.id = "second";
  second.input_number = "2";
  second.mappings = {{"period", "Period.Text"}};
  config.outputs.push_back(second);
  controller_->ApplyConfig(config);
  controller_->StartSender();
  ASSERT_TRUE(stand_in_.WaitForAnsweredSetTexts(3, kPatience));
  ASSERT_TRUE(WaitUntil([this] { return Status().Find("status")->Find("last_sequence_sent")->text == "5"; }));

  config.computer_name = "Studio";
  controller_->ApplyConfig(config);  // nothing to send
  config.outputs[1].mappings.push_back({"home_score", "Score.Text"});
  controller_->ApplyConfig(config);  // only the new field goes out: vMix shows the period already
  ASSERT_TRUE(stand_in_.WaitForAnsweredSetTexts(4, kPatience));
  ASSERT_TRUE(WaitUntil([this] { return Status().Find("status")->Find("last_sequence_sent")->text == "5"; }));
  EXPECT_EQ(ByField(stand_in_.SetTextCalls()), (FieldTexts{{"K/Home.Text", {"3"}},
                                                           {"K/Clock.Text", {"12:34"}},
                                                           {"2/Period.Text", {"2"}},
                                                           {"2/Score.Text", {"3"}}}));
  // The first output's statuses survive the rebuild.
  EXPECT_EQ(Status().Find("mapping_statuses")->items[0].Find("last_value")->text, "3");
}

TEST_F(VmixControllerTest, EmptyHostIsReportedWithoutARequest) {
  VmixOutputConfig config = Config();
  config.host.clear();
  controller_->ApplyConfig(config);
  controller_->StartSender();
  ASSERT_TRUE(WaitUntil([this] { return Status().Find("status")->Find("last_error")->kind == JsonKind::kString; }));
  EXPECT_EQ(Status().Find("status")->Find("last_error")->text, "vMix host is required");
  EXPECT_EQ(stand_in_.RequestCount(), 0u);
}

struct OutOfUseCase {
  const char* name;
  void (*change)(VmixOutput&);
  const char* blanked;  // the call that takes the old field off the air
};

class VmixFieldOutOfUseTest : public VmixControllerTest, public ::testing::WithParamInterface<OutOfUseCase> {};

TEST_P(VmixFieldOutOfUseTest, AFieldTakenOutOfUseIsBlankedOnce) {
  StartAndSendFirstSnapshot();
  VmixOutputConfig changed = Config();
  GetParam().change(changed.outputs[0]);
  controller_->ApplyConfig(changed);
  const std::string blanked = GetParam().blanked;
  ASSERT_TRUE(WaitUntil([&] { return CountCalls(stand_in_.SetTextCalls(), blanked) > 0; }));
  // Two more saves and a new value: none of them blanks the old field again.
  changed.computer_name = "Studio";
  controller_->ApplyConfig(changed);
  changed.outputs[0].mappings.push_back({"period", "Period.Text"});
  controller_->ApplyConfig(changed);
  controller_->PublishValues(Values(9, "12:34", 6));
  ASSERT_TRUE(WaitUntil([this] { return Status().Find("status")->Find("last_sequence_sent")->text == "6"; }));
  EXPECT_EQ(CountCalls(stand_in_.SetTextCalls(), blanked), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, VmixFieldOutOfUseTest,
    ::testing::Values(OutOfUseCase{"MappingRemoved", [](VmixOutput& o) { o.mappings.pop_back(); }, "K/Clock.Text="},
                      OutOfUseCase{"FieldRenamed", [](VmixOutput& o) { o.mappings[1].field = "Clokc.Text"; },
                                   "K/Clock.Text="},
                      OutOfUseCase{"InputChanged", [](VmixOutput& o) { o.input_key = "L"; }, "K/Home.Text="},
                      OutOfUseCase{"OutputRemovedByDisabling", [](VmixOutput& o) { o.enabled = false; },
                                   "K/Clock.Text="}),
    [](const ::testing::TestParamInfo<OutOfUseCase>& info) { return std::string(info.param.name); });

TEST_F(VmixControllerTest, TheFirstSaveSendsKnownValuesWithoutABlankFirst) {
  // As on a first run: no host yet when a source is chosen, whose clear cannot be sent.
  VmixOutputConfig unset = Config();
  unset.host.clear();
  controller_->ApplyConfig(unset);
  controller_->StartSender();
  controller_->RequestClear();
  ASSERT_TRUE(WaitUntil([this] { return Status().Find("status")->Find("last_error")->kind == JsonKind::kString; }));
  controller_->PublishValues(Values(7, "10:06", 9));
  controller_->ApplyConfig(Config());  // the first Save
  ASSERT_TRUE(WaitUntil([this] { return Status().Find("status")->Find("last_sequence_sent")->text == "9"; }));
  EXPECT_EQ(ByField(stand_in_.SetTextCalls()), (FieldTexts{{"K/Home.Text", {"7"}}, {"K/Clock.Text", {"10:06"}}}));
}

TEST_F(VmixControllerTest, AFieldBlankedByAClearGetsNoSecondBlankWhileItStaysEmpty) {
  StartAndSendFirstSnapshot();
  controller_->RequestClear();  // as when the source changes
  ASSERT_TRUE(WaitUntil([this] { return Status().Find("status")->Find("last_sequence_sent")->kind == JsonKind::kNull; }));
  // The new source reads nothing at first, then a score but still no clock.
  controller_->PublishValues(StateValue::MakeObject({MakeStateMember("home", StateValue()),
                                                     MakeStateMember("sequence", StateValue::MakeInt(6))}));
  controller_->PublishValues(StateValue::MakeObject({MakeStateMember("home", StateValue::MakeInt(4)),
                                                     MakeStateMember("sequence", StateValue::MakeInt(7))}));
  ASSERT_TRUE(WaitUntil([this] { return Status().Find("status")->Find("last_sequence_sent")->text == "7"; }));
  EXPECT_EQ(ByField(stand_in_.SetTextCalls()),
            (FieldTexts{{"K/Home.Text", {"3", "", "4"}}, {"K/Clock.Text", {"12:34", ""}}}));
}

TEST_F(VmixControllerTest, AFieldMappedTwiceIsWrittenOnce) {
  // A file stored before such mappings were refused.
  VmixOutputConfig config = Config();
  VmixOutput again;
  again.id = "again";
  again.input_key = "K";
  again.mappings = {{"home_score", "Home.Text"}, {"period", "Period.Text"}};
  config.outputs.push_back(again);
  controller_->ApplyConfig(config);
  controller_->StartSender();
  ASSERT_TRUE(WaitUntil([this] { return Status().Find("status")->Find("last_sequence_sent")->text == "5"; }));
  controller_->PublishValues(Values(4, "12:34", 6));
  ASSERT_TRUE(WaitUntil([this] { return Status().Find("status")->Find("last_sequence_sent")->text == "6"; }));
  controller_->StopSender();
  EXPECT_EQ(ByField(stand_in_.SetTextCalls()), (FieldTexts{{"K/Home.Text", {"3", "4", ""}},
                                                           {"K/Clock.Text", {"12:34", ""}},
                                                           {"K/Period.Text", {"2", ""}}}));
}

// What vMix shows is read back while the board stands still: a vMix started again with its title
// reloaded, or a field typed over in vMix, shows the program's values again without a new value.
TEST_F(VmixControllerTest, WhatVmixShowsIsPutRightWhileTheBoardStandsStill) {
  StartAndSendFirstSnapshot();
  const struct {
    const char* name;
    std::function<void(VmixStandIn&)> fault;
  } faults[] = {
      {"vMix started again with its title reloaded",
       [](VmixStandIn& vmix) {
         vmix.ClosePort();
         ASSERT_TRUE(vmix.OpenPort("0"));
       }},
      {"fields typed over in vMix",
       [](VmixStandIn& vmix) {
         vmix.EditField("K", "Home.Text", "99");
         vmix.EditField("K", "Clock.Text", "");
       }},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    fault.fault(stand_in_);
    ASSERT_TRUE(WaitUntil([this] {
      return stand_in_.Field("K", "Home.Text") == "3" && stand_in_.Field("K", "Clock.Text") == "12:34";
    })) << "vMix shows " << stand_in_.Field("K", "Home.Text").value_or("nothing") << " and "
        << stand_in_.Field("K", "Clock.Text").value_or("nothing");
  }
  for (const SetTextCall& call : stand_in_.SetTextCalls()) EXPECT_FALSE(call.redundant) << call.field << " " << call.value;
}

// A vMix that answers each request later than a quick vMix's time-out, but carries it out as it
// arrives, gets every field's changes, each field's in order: no field waits behind another's.
TEST_F(VmixControllerTest, AVmixThatAnswersSlowlyGetsEveryFieldsChanges) {
  StartAndSendFirstSnapshot();
  StandInBehaviour slow;
  slow.delay_ms = 1500;
  stand_in_.SetDefaultBehaviour(slow);
  const std::vector<std::pair<std::int64_t, std::string>> values{{4, "12:33"}, {5, "12:32"}, {6, "12:31"}};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& [home, clock] = values[i];
    SCOPED_TRACE(clock);
    controller_->PublishValues(Values(home, clock.c_str(), 6 + static_cast<std::int64_t>(i)));
    ASSERT_TRUE(WaitUntil([&] {
      return stand_in_.Field("K", "Home.Text") == std::to_string(home) && stand_in_.Field("K", "Clock.Text") == clock;
    })) << "vMix shows " << stand_in_.Field("K", "Home.Text").value_or("nothing") << " and "
        << stand_in_.Field("K", "Clock.Text").value_or("nothing");
  }
  EXPECT_EQ(stand_in_.Shown("K", "Home.Text"), (std::vector<std::string>{"3", "4", "5", "6"}));
  EXPECT_EQ(stand_in_.Shown("K", "Clock.Text"), (std::vector<std::string>{"12:34", "12:33", "12:32", "12:31"}));
  for (const SetTextCall& call : stand_in_.SetTextCalls()) EXPECT_FALSE(call.redundant) << call.field << " " << call.value;
}

struct FaultCase {
  const char* name;
  StandInBehaviour (*behaviour)();
};

class VmixFaultTest : public VmixControllerTest, public ::testing::WithParamInterface<FaultCase> {};

// While vMix fails, nothing the analysis publishes makes the sender try again before its retry
// delay (here, as the read-back period, longer than the test's patience).
TEST_P(VmixFaultTest, WhileVmixFailsNothingPublishedIsTriedBeforeTheRetryDelay) {
  StartWithoutRetriesInTime();
  stand_in_.SetDefaultBehaviour(GetParam().behaviour());
  controller_->PublishValues(Values(4, "12:33", 6));
  ASSERT_TRUE(WaitUntil([this] { return State() == "failing"; })) << State();
  // Every request begun before the failure has reached the stand-in once no field is in flight.
  ASSERT_TRUE(WaitUntil([this] {
    return Mapping("Home.Text").At("last_status").text != "sending" &&
           Mapping("Clock.Text").At("last_status").text != "sending";
  }));
  const std::size_t requests = stand_in_.RequestCount();
  for (std::int64_t i = 0; i < 50; ++i) controller_->PublishValues(Values(10 + i, "11:00", 7 + i));
  // The sender has taken the newest values: it shows the field waiting for them.
  ASSERT_TRUE(WaitUntil([this] { return Mapping("Home.Text").At("pending_value").text == "59"; }));
  EXPECT_EQ(stand_in_.RequestCount(), requests);
  EXPECT_NE(Mapping("Home.Text").At("last_status").text, "sending");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, VmixFaultTest,
    ::testing::Values(FaultCase{"Answers500", Failure500},
                      FaultCase{"CutsItsAnswer",
                                [] {
                                  StandInBehaviour cut;
                                  cut.mode = test::StandInMode::kCloseBeforeHeaders;
                                  return cut;
                                }},
                      FaultCase{"NeverAnswers",
                                [] {
                                  StandInBehaviour silent;
                                  silent.mode = test::StandInMode::kNeverAnswer;
                                  return silent;
                                }}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// When vMix answers again, only what it does not show is written: the unchanged home score is not
// written again.
TEST_F(VmixControllerTest, AfterAFaultOnlyWhatVmixLacksIsWritten) {
  StartAndSendFirstSnapshot();
  stand_in_.SetDefaultBehaviour(Failure500());
  controller_->PublishValues(Values(3, "12:33", 6));
  ASSERT_TRUE(WaitUntil([this] { return State() == "failing"; })) << State();
  stand_in_.SetDefaultBehaviour(StandInBehaviour());
  ASSERT_TRUE(WaitUntil([this] { return stand_in_.Field("K", "Clock.Text") == "12:33"; }));
  ASSERT_TRUE(WaitUntil([this] { return Status().At("status").At("last_sequence_sent").text == "6"; }));
  EXPECT_EQ(ByField(stand_in_.SetTextCalls()).at("K/Home.Text"), (std::vector<std::string>{"3"}));
  for (const SetTextCall& call : stand_in_.SetTextCalls()) EXPECT_FALSE(call.redundant) << call.field << " " << call.value;
}

// A row says "success" only while vMix shows the field's newest value; otherwise it says what the
// field waits for, and since when.
TEST_F(VmixControllerTest, ARowSaysSuccessOnlyWhileVmixShowsTheNewestValue) {
  StartAndSendFirstSnapshot();
  stand_in_.SetDefaultBehaviour(Failure500());
  controller_->PublishValues(Values(4, "12:33", 6));
  ASSERT_TRUE(WaitUntil([this] {
    return Mapping("Home.Text").At("pending_value").text == "4" && Mapping("Clock.Text").At("pending_value").text == "12:33" &&
           State() == "failing";
  }));
  for (const char* field : {"Home.Text", "Clock.Text"}) {
    SCOPED_TRACE(field);
    const JsonValue mapping = Mapping(field);
    EXPECT_NE(mapping.At("last_status").text, "success");
    EXPECT_EQ(mapping.At("pending_since").kind, JsonKind::kString);
  }
  stand_in_.SetDefaultBehaviour(StandInBehaviour());
  ASSERT_TRUE(WaitUntil([this] {
    return Mapping("Home.Text").At("last_status").text == "success" && Mapping("Clock.Text").At("last_status").text == "success";
  }));
  EXPECT_EQ(Mapping("Clock.Text").At("pending_value").kind, JsonKind::kNull);
  EXPECT_EQ(Mapping("Clock.Text").At("last_value").text, "12:33");
}

// "Connected" holds only while vMix answers: with the board standing still, a vMix whose port
// closed is seen to fail, in its own words, and one whose port opens again is connected again.
TEST_F(VmixControllerTest, ConnectedOnlyWhileVmixAnswers) {
  StartAndSendFirstSnapshot();
  ASSERT_TRUE(Status().At("status").At("connected").bool_value);
  EXPECT_EQ(Status().At("status").At("summary").text, "vMix connected");
  stand_in_.ClosePort();
  ASSERT_TRUE(WaitUntil([this] { return !Status().At("status").At("connected").bool_value; }));
  const JsonValue status = Status().At("status");
  EXPECT_EQ(status.At("state").text, "failing");
  EXPECT_EQ(status.At("last_error").text, "Connection refused");
  EXPECT_EQ(status.At("summary").text, "vMix: Connection refused");
  EXPECT_EQ(ParseJson(controller_->HealthJson()).At("summary").text, "vMix: Connection refused");
  ASSERT_TRUE(stand_in_.OpenPort("3"));
  ASSERT_TRUE(WaitUntil([this] { return Status().At("status").At("connected").bool_value; }));
  EXPECT_EQ(Status().At("status").At("summary").text, "vMix connected");
}

// The log has one line when vMix starts failing, with the error, and one when it answers again,
// however many tries came between.
TEST_F(VmixControllerTest, TheLogSaysOnceWhenVmixFailsAndOnceWhenItAnswersAgain) {
  VmixSenderTiming timing;
  timing.retry_delay = 0.05;
  timing.retry_delay_bound = 0.1;
  MakeController(kVmixStopClearWait, timing);
  StartAndSendFirstSnapshot();
  StandInBehaviour cut;
  cut.mode = test::StandInMode::kCloseBeforeHeaders;
  stand_in_.SetDefaultBehaviour(cut);
  controller_->PublishValues(Values(4, "12:33", 6));
  const std::size_t before = stand_in_.RequestCount();
  ASSERT_TRUE(stand_in_.WaitForRequests(before + 5, kPatience)) << "tries while vMix fails";
  for (std::int64_t i = 0; i < 20; ++i) controller_->PublishValues(Values(10 + i, "11:00", 7 + i));
  stand_in_.SetDefaultBehaviour(StandInBehaviour());
  ASSERT_TRUE(WaitUntil([this] { return stand_in_.Field("K", "Home.Text") == "29"; }));
  ASSERT_TRUE(WaitUntil([this] { return Log().size() >= 2; }));
  EXPECT_EQ(Log(), (std::vector<std::string>{"vmix=failing: vMix closed the connection", "vmix=answering again"}));
}

// A production with long playlists has a document of several MB: it is read back like any other,
// so a field typed over in vMix is put right and nothing is written blind.
TEST_F(VmixControllerTest, ADocumentOfSeveralMegabytesIsReadBack) {
  std::vector<std::string> items;
  for (int i = 0; i < 30000; ++i) {
    items.push_back("D:\\Productions\\Replays\\Matchday " + std::to_string(i % 34) + "\\clip_" +
                    std::to_string(i) + "_angle_b.mp4");
  }
  const std::vector<test::StandInInput> production{
      {"K", "1", "GT", "Scoreboard.gtzip", {"Home.Text", "Clock.Text", "Period.Text"}},
      {"L", "2", "VideoList", "Replays", {}, items}};
  ASSERT_GT(test::MakeVmixApiDocument("27.0.0.49", "4K", "", production).size(), 3u * 1048576u / 2u);
  stand_in_.SetInputs(production);
  StartAndSendFirstSnapshot();
  stand_in_.EditField("K", "Home.Text", "99");
  ASSERT_TRUE(WaitUntil([this] { return stand_in_.Field("K", "Home.Text") == "3"; }));
  EXPECT_NE(State(), "unread");
  for (const SetTextCall& call : stand_in_.SetTextCalls()) EXPECT_FALSE(call.redundant) << call.field << " " << call.value;
}

struct ReadBackFault {
  const char* name;
  void (*fault)(VmixStandIn&);
  const char* error;
};

class VmixReadBackFaultTest : public VmixControllerTest, public ::testing::WithParamInterface<ReadBackFault> {};

// vMix takes every text while its document cannot be read: each new value goes out once, as if
// nothing were read back, and the status says that vMix's texts cannot be read back.
TEST_P(VmixReadBackFaultTest, EachNewValueIsSentOnceAndTheStatusSaysSo) {
  GetParam().fault(stand_in_);
  controller_->ApplyConfig(Config());
  controller_->StartSender();
  const std::vector<std::pair<std::int64_t, std::string>> values{{3, "12:34"}, {4, "12:33"}, {5, "12:32"}};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& [home, clock] = values[i];
    SCOPED_TRACE(clock);
    if (i > 0) controller_->PublishValues(Values(home, clock.c_str(), 5 + static_cast<std::int64_t>(i)));
    ASSERT_TRUE(WaitUntil([&] {
      return stand_in_.Field("K", "Home.Text") == std::to_string(home) && stand_in_.Field("K", "Clock.Text") == clock;
    })) << "vMix shows " << stand_in_.Field("K", "Home.Text").value_or("nothing") << " and "
        << stand_in_.Field("K", "Clock.Text").value_or("nothing");
  }
  EXPECT_EQ(stand_in_.Shown("K", "Home.Text"), (std::vector<std::string>{"3", "4", "5"}));
  EXPECT_EQ(stand_in_.Shown("K", "Clock.Text"), (std::vector<std::string>{"12:34", "12:33", "12:32"}));
  // vMix shows a text as it arrives, a moment before the sender has its answer.
  JsonValue status;
  ASSERT_TRUE(WaitUntil([&] {
    status = Status();
    const std::vector<JsonValue>& rows = status.At("mapping_statuses").items;
    return status.At("status").At("state").text == "unread" &&
           std::none_of(rows.begin(), rows.end(), [](const JsonValue& row) { return row.At("last_status").text == "sending"; });
  })) << status.At("status").At("state").text;
  const std::string words = "vMix's texts cannot be read back: " + std::string(GetParam().error);
  EXPECT_EQ(status.At("status").At("last_error").text, words);
  EXPECT_EQ(status.At("status").At("summary").text,
            "vMix: texts cannot be read back (" + std::string(GetParam().error) + ")");
  for (const JsonValue& mapping : status.At("mapping_statuses").items) {
    EXPECT_EQ(mapping.At("last_status").text, "sent");
    EXPECT_EQ(mapping.At("last_error").text, words);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ReadBackFaults, VmixReadBackFaultTest,
    ::testing::Values(
        ReadBackFault{"TooLargeToRead",
                      [](VmixStandIn& vmix) { vmix.SetApiDocument(std::string(kVmixReadBackBytes + 1, ' ')); },
                      "response too large"},
        ReadBackFault{"Answers500",
                      [](VmixStandIn& vmix) { vmix.SetDefaultBehaviour(Failure500(), test::StandInRequests::kOther); },
                      "HTTP Error 500: Internal Server Error"},
        ReadBackFault{"CutsItsAnswer",
                      [](VmixStandIn& vmix) {
                        vmix.SetDefaultBehaviour(InMode(test::StandInMode::kCloseBeforeHeaders),
                                                 test::StandInRequests::kOther);
                      },
                      "vMix closed the connection"},
        ReadBackFault{"NotWellFormed",
                      [](VmixStandIn& vmix) { vmix.SetApiDocument("<vmix><version>27</version><inputs>"); },
                      "not well-formed"},
        ReadBackFault{"NeverAnswers",
                      [](VmixStandIn& vmix) {
                        vmix.SetDefaultBehaviour(InMode(test::StandInMode::kNeverAnswer), test::StandInRequests::kOther);
                      },
                      "timed out"}),
    [](const ::testing::TestParamInfo<ReadBackFault>& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  bool every_text;  // vMix refuses every text, not one field's
};

class VmixRefusalTest : public VmixControllerTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refused text makes vMix's document worth reading only when the field is tried again: here the
// retry delay and the read-back period are longer than the test, so nothing after the first
// read-back reads vMix's document, however much is published.
TEST_P(VmixRefusalTest, ARefusedTextIsNotReadBackBeforeItsRetry) {
  StartWithoutRetriesInTime(true);
  const auto reads = [this] { return stand_in_.RequestCount() - stand_in_.SetTextRequestCount(); };
  ASSERT_EQ(reads(), 1u);
  if (GetParam().every_text) {
    stand_in_.SetDefaultBehaviour(Failure500(), test::StandInRequests::kSetText);
    controller_->PublishValues(Values(4, "12:33", 6));
    ASSERT_TRUE(WaitUntil([this] { return State() == "failing"; })) << State();
    for (std::int64_t i = 0; i < 20; ++i) controller_->PublishValues(Values(10 + i, "11:00", 7 + i));
    ASSERT_TRUE(WaitUntil([this] { return Mapping("Home.Text").At("pending_value").text == "29"; }));
  } else {
    stand_in_.PushBehaviour(ForSetText(Failure500()));
    controller_->PublishValues(Values(4, "12:34", 6));
    ASSERT_TRUE(WaitUntil([this] { return Mapping("Home.Text").At("last_status").text == "error"; }));
    // The clock goes on: vMix takes its texts.
    for (int second = 59; second > 49; --second) {
      const std::string clock = "12:" + std::to_string(second);
      controller_->PublishValues(Values(4, clock.c_str(), 66 - second));
      ASSERT_TRUE(WaitUntil([&] { return stand_in_.Field("K", "Clock.Text") == clock; }));
    }
  }
  controller_->StopSender();
  EXPECT_EQ(reads(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, VmixRefusalTest,
                         ::testing::Values(RefusalCase{"OneField", false}, RefusalCase{"EveryText", true}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

class VmixSlowQuitTest : public VmixControllerTest, public ::testing::WithParamInterface<test::StandInRequests> {};

// vMix carries each text out as it arrives but answers nothing now (a slow or busy vMix): a quit
// sends the blanks at once, on connections of their own beside the requests in flight, and vMix
// shows them.
TEST_P(VmixSlowQuitTest, AQuitBlanksAVmixThatAnswersLate) {
  StartAndSendFirstSnapshot();
  StandInBehaviour held;
  held.held = true;
  stand_in_.SetDefaultBehaviour(held, GetParam());
  controller_->PublishValues(Values(4, "12:33", 6));
  ASSERT_TRUE(WaitUntil([this] {
    return stand_in_.Field("K", "Home.Text") == "4" && stand_in_.Field("K", "Clock.Text") == "12:33";
  }));
  ASSERT_TRUE(QuitReturns());
  ASSERT_TRUE(WaitUntil([this] {
    return stand_in_.Field("K", "Home.Text") == "" && stand_in_.Field("K", "Clock.Text") == "";
  })) << "vMix shows " << stand_in_.Field("K", "Home.Text").value_or("nothing") << " and "
      << stand_in_.Field("K", "Clock.Text").value_or("nothing");
}

INSTANTIATE_TEST_SUITE_P(SlowVmix, VmixSlowQuitTest,
                         ::testing::Values(test::StandInRequests::kSetText, test::StandInRequests::kAny),
                         [](const ::testing::TestParamInfo<test::StandInRequests>& info) {
                           return std::string(info.param == test::StandInRequests::kSetText ? "SetTextOnly"
                                                                                             : "DocumentToo");
                         });

// A title that shows "0:40" as ":40" keeps showing it so: after two writes of "0:40", the field is
// left alone until its value changes, and its row says what vMix shows.
TEST_F(VmixControllerTest, AFieldVmixShowsInItsOwnFormIsNotWrittenAgain) {
  VmixSenderTiming timing;
  timing.read_back = 0.05;  // many read-backs in little time
  timing.timeout = timing.slow_timeout = 600.0;  // and no request given up on a busy machine
  MakeController(kVmixStopClearWait, timing);
  stand_in_.SetTextForm([](const std::string& field, const std::string& text) {
    return field == "Clock.Text" && text.rfind("0:", 0) == 0 ? text.substr(1) : text;
  });
  StartAndSendFirstSnapshot();
  const auto writes = [this](const std::string& text) { return CountCalls(stand_in_.SetTextCalls(), "K/Clock.Text=" + text); };
  for (const char* clock : {"0:40", "0:39"}) {
    SCOPED_TRACE(clock);
    controller_->PublishValues(Values(3, clock, 6));
    ASSERT_TRUE(WaitUntil([&] { return writes(clock) == 2; }));
    const std::size_t requests = stand_in_.RequestCount();
    ASSERT_TRUE(stand_in_.WaitForRequests(requests + 10, kPatience)) << "read-backs";
    EXPECT_EQ(writes(clock), 2u);
    const JsonValue mapping = Mapping("Clock.Text");
    EXPECT_EQ(mapping.At("last_status").text, "success");
    EXPECT_EQ(mapping.At("shown_value").text, std::string(clock).substr(1));
    EXPECT_EQ(mapping.At("last_value").text, clock);
  }
  EXPECT_EQ(Mapping("Home.Text").At("shown_value").kind, JsonKind::kNull);
}

// A vMix that answers later than a quick vMix's time-out but carries every text out is slow, not
// failing: the status says so, and the log never says it fails.
TEST_F(VmixControllerTest, ASlowVmixThatCarriesEveryTextOutIsNamedSlow) {
  StartAndSendFirstSnapshot();
  StandInBehaviour slow;
  slow.delay_ms = 1500;
  stand_in_.SetDefaultBehaviour(slow);
  for (const auto& [home, clock] : std::vector<std::pair<std::int64_t, std::string>>{{4, "12:33"}, {5, "12:32"}}) {
    controller_->PublishValues(Values(home, clock.c_str(), home + 2));
    ASSERT_TRUE(WaitUntil([&] {
      return stand_in_.Field("K", "Home.Text") == std::to_string(home) && stand_in_.Field("K", "Clock.Text") == clock;
    }));
  }
  ASSERT_TRUE(WaitUntil([this] { return State() == "slow"; })) << State();
  EXPECT_EQ(Status().At("status").At("summary").text.rfind("vMix slow: answers take ", 0), 0u);
  EXPECT_TRUE(Status().At("status").At("connected").bool_value);
  // Log lines are written out after the state changes.
  ASSERT_TRUE(WaitUntil([this] { return !Log().empty(); }));
  for (const std::string& line : Log()) EXPECT_EQ(line.find("vmix=failing"), std::string::npos) << line;
  EXPECT_EQ(Log().front(), "vmix=answering slowly");
}

TEST(AddDerivedVmixSources, AddsTheDisplayValuesOfPeriodAndDown) {
  std::vector<std::string> sources{"home_score", "period"};
  AddDerivedVmixSources(sources);
  EXPECT_EQ(sources, (std::vector<std::string>{"home_score", "period", "period_display"}));
  sources = {"down", "down_distance"};
  AddDerivedVmixSources(sources);
  EXPECT_EQ(sources, (std::vector<std::string>{"down", "down_distance", "down_display"}));
}

TEST(UtcTimestampMicros, AlwaysWritesSixFractionDigits) {
  const std::string stamp = UtcTimestampMicros();
  ASSERT_EQ(stamp.size(), 27u);
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_EQ(stamp[19], '.');
  EXPECT_EQ(stamp.back(), 'Z');
}

}  // namespace
}  // namespace tessvark
