// Mapped fields that the vMix host's inputs do not have: the rule over a read API document, and
// the host test and field check of the controller against the vMix stand-in.

#include "outputs/vmix/vmix_field_check.h"

#include <gtest/gtest.h>

#include "outputs/vmix/vmix_api_document.h"
#include "outputs/vmix/vmix_output_controller.h"
#include "tests/support/wait_until.h"
#include "vmix_stand_in.h"

namespace tessvark {
namespace {

using test::StandInInput;

const std::vector<StandInInput> kInputs = {
    {"K1", "1", "GT", "Scoreboard.gtzip", {"Home.Text", "Guest.Text", "Period.Text"}},
    {"K2", "2", "Colour", "Black", {}},
};

JsonValue Inputs() {
  return ReadVmixApiResponse(test::MakeVmixApiDocument("27.0.0.49", "4K", "BOOTH", kInputs), true)
      .inputs;
}

VmixOutput Output(const std::string& id, std::optional<std::string> key,
                  std::optional<std::string> number, std::optional<std::string> title,
                  std::vector<std::string> fields) {
  VmixOutput output;
  output.id = id;
  output.input_key = std::move(key);
  output.input_number = std::move(number);
  output.input_title = std::move(title);
  for (std::string& field : fields) output.mappings.push_back({"home_score", std::move(field)});
  return output;
}

TEST(VmixFieldCheck, NamesEveryMappedFieldTheInputLacks) {
  struct Case {
    const char* name;
    VmixOutput output;
    std::vector<std::string> warned_fields;  // "" stands for the whole input
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"every field known", Output("a", "K1", {}, {}, {"Home.Text", "Period.Text"}), {}, {}},
      {"a misspelt field", Output("a", "K1", {}, {}, {"Home.Text", "Perod.Text"}), {"Perod.Text"},
       {"\xE2\x80\x9CPerod.Text\xE2\x80\x9D is not a text field of \xE2\x80\x9CScoreboard.gtzip\xE2\x80\x9D."}},
      {"field names are exact", Output("a", "K1", {}, {}, {"home.text"}), {"home.text"}, {}},
      {"the same unknown field twice is named once", Output("a", "K1", {}, {}, {"X", "X"}), {"X"}, {}},
      {"an input without text fields", Output("a", "K2", {}, {}, {"Home.Text"}), {"Home.Text"}, {}},
      {"an input found by its number", Output("a", {}, "1", {}, {"Guest.Text"}), {}, {}},
      {"a key typed as a number", Output("a", "1", {}, {}, {"Guest.Text"}), {}, {}},
      {"an input found by its title", Output("a", {}, {}, "Scoreboard.gtzip", {"Guest.Text"}), {}, {}},
      {"an input vMix does not have", Output("a", "K9", {}, {}, {"Home.Text", "Guest.Text"}), {""},
       {"vMix has no input \xE2\x80\x9CK9\xE2\x80\x9D."}},
      {"a missing input named by its saved title", Output("a", "K9", {}, "Old Score.gtzip", {"Home.Text"}), {""},
       {"vMix has no input \xE2\x80\x9COld Score.gtzip\xE2\x80\x9D."}},
      {"an input of the saved title that is another one", Output("a", "K9", {}, "Scoreboard.gtzip", {"Home.Text"}),
       {""},
       {"The input \xE2\x80\x9CScoreboard.gtzip\xE2\x80\x9D in vMix is not the one that was mapped: list the "
        "inputs and map it again."}},
      {"no input reference", Output("a", {}, {}, {}, {"Perod.Text"}), {}, {}},
      {"no mappings", Output("a", "K9", {}, {}, {}), {}, {}},
  };
  const JsonValue inputs = Inputs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VmixOutputConfig config;
    config.outputs = {c.output};
    const std::vector<VmixFieldWarning> warnings = FindUnknownVmixFields(config, inputs);
    std::vector<std::string> fields;
    for (const VmixFieldWarning& warning : warnings) {
      fields.push_back(warning.field);
      EXPECT_EQ(warning.output_id, "a");
      EXPECT_FALSE(warning.message.empty());
    }
    EXPECT_EQ(fields, c.warned_fields);
    for (std::size_t i = 0; i < c.messages.size() && i < warnings.size(); ++i) {
      EXPECT_EQ(warnings[i].message, c.messages[i]);
    }
  }
}

class VmixFieldCheckHost : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(stand_in_.Start(error)) << error;
    stand_in_.SetInputs(kInputs, "BOOTH");
    controller_ = MakeVmixOutputController([] { return StateValue::MakeObject({}); });
  }

  VmixOutputConfig Config(std::vector<std::string> fields) const {
    VmixOutputConfig config;
    config.host = "127.0.0.1";
    config.port = stand_in_.port();
    config.outputs = {Output("out-1", "K1", {}, {}, std::move(fields))};
    return config;
  }

  JsonValue Status() { return ParseJson(controller_->StatusJson()); }

  // The mapping status of `field` as [last_status, last_error or "null"].
  std::vector<std::string> MappingOf(const std::string& field) {
    const JsonValue status = Status();
    for (const JsonValue& mapping : status.At("mapping_statuses").items) {
      if (mapping.At("field").text == field) return {mapping.At("last_status").text, mapping.At("last_error").text};
    }
    return {};
  }

  test::VmixStandIn stand_in_;
  VmixOutputControllerPtr controller_;
};

const char kPerodMissing[] =
    "\xE2\x80\x9CPerod.Text\xE2\x80\x9D is not a text field of \xE2\x80\x9CScoreboard.gtzip\xE2\x80\x9D.";

TEST_F(VmixFieldCheckHost, TheHostTestNamesUnknownFieldsAndOnlyThen) {
  JsonValue reply = ParseJson(controller_->TestConnection(Config({"Home.Text", "Perod.Text"})));
  ASSERT_TRUE(reply.At("ok").bool_value);
  const JsonValue* warnings = reply.Find("field_warnings");
  ASSERT_NE(warnings, nullptr);
  ASSERT_EQ(warnings->items.size(), 1u);
  EXPECT_EQ(warnings->items[0].At("field").text, "Perod.Text");
  EXPECT_EQ(warnings->items[0].At("input").text, "K1");
  EXPECT_EQ(warnings->items[0].At("output_id").text, "out-1");

  reply = ParseJson(controller_->TestConnection(Config({"Home.Text", "Period.Text"})));
  EXPECT_TRUE(reply.At("ok").bool_value);
  EXPECT_EQ(reply.Find("field_warnings"), nullptr);
}

TEST_F(VmixFieldCheckHost, TheCheckAsksTheHostAndIsQuietWhenItCannot) {
  std::vector<VmixFieldWarning> warnings = controller_->CheckMappedFields(Config({"Perod.Text"}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field, "Perod.Text");
  EXPECT_EQ(stand_in_.RequestCount(), 1u);

  // Not vMix, or no host: nothing is claimed either way.
  stand_in_.SetApiDocument("<html/>");
  EXPECT_TRUE(controller_->CheckMappedFields(Config({"Perod.Text"})).empty());
  VmixOutputConfig no_host = Config({"Perod.Text"});
  no_host.host.clear();
  EXPECT_TRUE(controller_->CheckMappedFields(no_host).empty());
  EXPECT_EQ(stand_in_.RequestCount(), 2u);
  EXPECT_TRUE(stand_in_.SetTextCalls().empty()) << "a check sends nothing";
}

// vMix answers the SetText of a field its title lacks as it answers any other, so every send
// succeeds: the status keeps such a mapping failing, naming the field, until a check finds it.
TEST_F(VmixFieldCheckHost, AFieldTheTitleLacksStaysFailingInTheStatusWhileRequestsSucceed) {
  const VmixOutputConfig config = Config({"Home.Text", "Perod.Text"});
  controller_->ApplyConfig(config);
  controller_->StartSender();
  // No value yet: the title's field shows the empty text already, the one it lacks gets it.
  ASSERT_TRUE(stand_in_.WaitForAnsweredSetTexts(1, testing::kPatience));
  ASSERT_EQ(controller_->CheckMappedFields(config).size(), 1u);

  const auto failing = [this] {
    const JsonValue status = Status();
    EXPECT_EQ(status.At("status").At("last_error").text, kPerodMissing);
    EXPECT_TRUE(status.At("status").At("connected").bool_value) << "vMix itself answers";
    ASSERT_NE(status.Find("field_warnings"), nullptr);
    EXPECT_EQ(status.At("field_warnings").items.at(0).At("field").text, "Perod.Text");
    EXPECT_EQ(MappingOf("Perod.Text"), (std::vector<std::string>{"error", kPerodMissing}));
    EXPECT_EQ(MappingOf("Home.Text"), (std::vector<std::string>{"success", "null"}));
  };
  failing();
  // Another value reaches both fields without a complaint from vMix, and changes nothing of it.
  std::vector<StateMember> values;
  values.push_back(MakeStateMember("home", StateValue::MakeInt(7)));
  values.push_back(MakeStateMember("sequence", StateValue::MakeInt(2)));
  controller_->PublishValues(StateValue::MakeObject(std::move(values)));
  ASSERT_TRUE(stand_in_.WaitForAnsweredSetTexts(3, testing::kPatience));
  ASSERT_TRUE(testing::WaitUntil([this] { return Status().At("status").At("last_sequence_sent").text == "2"; }));
  failing();
  // A host test of another configuration (the page's unsaved form) says nothing of this one.
  EXPECT_TRUE(ParseJson(controller_->TestConnection(Config({"Home.Text"}))).At("ok").bool_value);
  failing();

  // The title gets the field: the next test of the configuration in force finds it.
  stand_in_.SetInputs({{"K1", "1", "GT", "Scoreboard.gtzip", {"Home.Text", "Perod.Text"}}}, "BOOTH");
  const JsonValue reply = ParseJson(controller_->TestConnection(std::nullopt));
  EXPECT_EQ(reply.At("status").At("last_error").kind, JsonKind::kNull);
  EXPECT_EQ(Status().Find("field_warnings"), nullptr);
  EXPECT_EQ(MappingOf("Perod.Text"), (std::vector<std::string>{"success", "null"}));
}

// A save sets the configuration in force and checks its mappings with the host: its reply tells
// what is so of the new host, not what was so of the old one.
TEST_F(VmixFieldCheckHost, ASavedHostIsShownAsItAnswersTheCheck) {
  VmixOutputConfig unset = Config({"Home.Text"});
  unset.host.clear();
  controller_->ApplyConfig(unset);
  ASSERT_FALSE(ParseJson(controller_->TestConnection(std::nullopt)).At("ok").bool_value);
  ASSERT_EQ(Status().At("status").At("last_error").text, "vMix host is required");

  const VmixOutputConfig config = Config({"Home.Text"});
  controller_->ApplyConfig(config);
  EXPECT_EQ(Status().At("status").At("last_error").kind, JsonKind::kNull) << "nothing is known of the new host yet";
  EXPECT_FALSE(Status().At("status").At("connected").bool_value);
  EXPECT_TRUE(controller_->CheckMappedFields(config).empty());
  EXPECT_TRUE(Status().At("status").At("connected").bool_value) << "vMix answered the check";
  EXPECT_EQ(Status().At("status").At("last_error").kind, JsonKind::kNull);
}

TEST_F(VmixFieldCheckHost, AMissingInputFailsEachOfItsMappingsAndAChangedOutputIsCheckedAfresh) {
  VmixOutputConfig config = Config({"Home.Text", "Guest.Text"});
  config.outputs[0].input_key = "K9";
  controller_->ApplyConfig(config);
  ASSERT_EQ(controller_->CheckMappedFields(config).size(), 1u);
  const std::string missing = "vMix has no input \xE2\x80\x9CK9\xE2\x80\x9D.";
  EXPECT_EQ(MappingOf("Home.Text"), (std::vector<std::string>{"error", missing}));
  EXPECT_EQ(MappingOf("Guest.Text"), (std::vector<std::string>{"error", missing}));
  EXPECT_EQ(Status().At("status").At("last_error").text, missing);

  // The output is mended while vMix does not answer: nothing is claimed of the new input.
  stand_in_.Stop();
  config.outputs[0].input_key = "K1";
  controller_->ApplyConfig(config);
  EXPECT_TRUE(controller_->CheckMappedFields(config).empty());
  EXPECT_EQ(Status().At("status").At("last_error").kind, JsonKind::kNull);
  EXPECT_EQ(MappingOf("Home.Text").at(0), "idle");
}

}  // namespace
}  // namespace tessvark
