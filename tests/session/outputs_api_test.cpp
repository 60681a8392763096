// The vMix output routes of a started session against a vMix stand-in on loopback: saving and
// applying the configuration and the switch, the host test, the input listing, their refusals,
// and concurrent changes that must not undo one another.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "outputs/vmix/vmix_output_config.h"
#include "scripted_ndi_runtime.h"
#include "tests/outputs/vmix/vmix_stand_in.h"
#include "tests/support/wait_until.h"

namespace tessvark {
namespace {

using testing::ApiReply;
using testing::DetailJson;
using testing::ReceiverSession;

// Reads the whole file as bytes; a file that cannot be opened gives an empty text.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parses the configuration as the session wrote it to output_config.json in its data folder, so
// tests check what was saved and not only what was answered.
VmixOutputConfig SavedConfig(const std::filesystem::path& folder) {
  return ParseVmixOutputConfigFile(ReadText(folder / "output_config.json"));
}

std::string ConfigBody(int port, const std::string& input) {
  return R"({"enabled":true,"host":"127.0.0.1","port":)" + std::to_string(port) +
         R"(,"outputs":[{"input_key":")" + input +
         R"(","mappings":[{"source":"home_score","field":"Home.Text"}]}]})";
}

class OutputsApi : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(vmix_.Start(error)) << error;
    vmix_.SetInputs({{"K1", "1", "GT", "Score Bug", {"Home.Text", "Guest.Text"}}}, "BOOTH");
    ASSERT_TRUE(run_.Start("", ""));
  }

  test::VmixStandIn vmix_;
  ReceiverSession run_{"outputs"};
};

// A session that is built but never started has no output controller. Every vMix operation answers
// 503 with the same detail, even for a malformed body such as {, so this refusal comes before any
// parsing.
TEST(OutputsApiWithoutController, EveryOperationIsUnavailable) {
  testing::TempFolder folder("outputs-unstarted");
  NativeSession session(testing::TestSessionOptions(folder.path()));
  const RuntimeResponse replies[] = {
      session.GetVmixOutput(),          session.SetVmixOutput("{"),
      session.SetOutputSwitches("{"),   session.TestVmixOutput("{"),
      session.DiscoverVmixInputs("{"),  session.StartVmixLanSearch(),
      session.GetVmixLanSearch(),       session.CancelVmixLanSearch(),
  };
  for (const RuntimeResponse& reply : replies) {
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, DetailJson("This local function is not available in the native prototype."));
  }
}

TEST_F(OutputsApi, SavedConfigurationIsAppliedAndTested) {
  // The reply carries the applied configuration, and the file holds the same host, port and
  // output.
  ApiReply reply = run_.api->Put("/api/v1/outputs/vmix", ConfigBody(vmix_.port(), "K1"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const JsonValue status = ParseJson(reply.body);
  EXPECT_EQ(status.At("config").At("port").number, vmix_.port());
  const VmixOutputConfig saved = SavedConfig(run_.folder.path());
  EXPECT_EQ(saved.host, "127.0.0.1");
  EXPECT_EQ(saved.port, vmix_.port());
  ASSERT_EQ(saved.outputs.size(), 1u);
  EXPECT_EQ(saved.outputs[0].input_key, "K1");

  const std::size_t before = vmix_.RequestCount();
  reply = run_.api->Post("/api/v1/outputs/vmix/test", " \n");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_GT(vmix_.RequestCount(), before) << "the stored host was asked";

  // With no body, discovery also asks the stored host, and the listing names the input's title.
  reply = run_.api->Post("/api/v1/outputs/vmix/discover", "");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("Score Bug"), std::string::npos) << reply.body;

  // The switches are saved into the same file. The reply lists only the vmix switch, and the saved
  // configuration turns disabled while keeping its port. The rest switch is accepted but never
  // written.
  reply = run_.api->Put("/api/v1/outputs", R"({"vmix":false,"rest":true})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body.rfind(R"({"enabled":{"vmix":false},"vmix":{"config":)", 0), 0u) << reply.body;
  EXPECT_FALSE(SavedConfig(run_.folder.path()).enabled);
  EXPECT_EQ(SavedConfig(run_.folder.path()).port, vmix_.port()) << "the rest of the settings stay";
  EXPECT_NE(run_.api->Get("/api/v1/outputs").body.find(R"("vmix":false)"), std::string::npos);
  EXPECT_EQ(ReadText(run_.folder / "output_config.json").find("\"rest\""),
            std::string::npos);

  // An empty object changes no switch, so vmix stays false.
  reply = run_.api->Put("/api/v1/outputs", "{}");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.rfind(R"({"enabled":{"vmix":false},)", 0), 0u) << "an empty body keeps it";

  // The LAN search can be read and cancelled without having been started.
  EXPECT_EQ(run_.api->Get("/api/v1/outputs/vmix/discover-lan").status, 200);
  EXPECT_EQ(run_.api->Post("/api/v1/outputs/vmix/discover-lan/cancel", "").status, 200);
}

// The status of the source carries the vMix output's health in the words of the page's header,
// so that whoever reads one status sees vMix failing too.
TEST_F(OutputsApi, TheStatusCarriesTheOutputsHealthAsTheHeaderShowsIt) {
  // Reads the vmix member of the source status anew on each call, so each check sees the state
  // after the last change.
  const auto health = [this] { return ParseJson(run_.api->Get("/api/status").body).At("vmix"); };
  EXPECT_EQ(health().At("summary").text, "vMix output not set up");
  ASSERT_EQ(run_.api->Put("/api/v1/outputs/vmix", ConfigBody(vmix_.port(), "K1")).status, 200);
  EXPECT_EQ(health().At("state").text, "connected");
  EXPECT_EQ(health().At("summary").text, "vMix connected");
  EXPECT_TRUE(health().At("connected").bool_value);
  vmix_.ClosePort();
  ASSERT_TRUE(testing::WaitUntil([&] { return health().At("state").text == "failing"; }));
  EXPECT_EQ(health().At("summary").text, "vMix: Connection refused");
  EXPECT_EQ(health().At("last_error").text, "Connection refused");
  EXPECT_FALSE(health().At("connected").bool_value);
}

// vMix takes text for a field its title does not have, so a save never hears of a typo from
// vMix: the reply names it, and a mapping the title has is saved without a word.
TEST_F(OutputsApi, SavingAFieldTheTitleLacksIsSavedWithAWarning) {
  const std::string body = R"({"enabled":true,"host":"127.0.0.1","port":)" +
                           std::to_string(vmix_.port()) +
                           R"(,"outputs":[{"input_key":"K1","mappings":[)"
                           R"({"source":"home_score","field":"Home.Text"},)"
                           R"({"source":"period_display","field":"Perod.Text"}]}]})";
  ApiReply reply = run_.api->Put("/api/v1/outputs/vmix", body);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const JsonValue saved = ParseJson(reply.body);
  // Only the unknown field gets a warning, and its message names both the field and the title in
  // curly quotes.
  const JsonValue* warnings = saved.Find("field_warnings");
  ASSERT_NE(warnings, nullptr) << reply.body;
  ASSERT_EQ(warnings->items.size(), 1u) << reply.body;
  EXPECT_EQ(warnings->items[0].At("field").text, "Perod.Text");
  EXPECT_EQ(warnings->items[0].At("message").text,
            "\xE2\x80\x9CPerod.Text\xE2\x80\x9D is not a text field of \xE2\x80\x9CScore Bug\xE2\x80\x9D.");
  EXPECT_EQ(SavedConfig(run_.folder.path()).outputs.at(0).mappings.size(), 2u) << "saved all the same";

  // vMix answers the send to the field it lacks as any other (the other shows the empty text
  // already); a page opened later still reads the failure.
  ASSERT_TRUE(vmix_.WaitForAnsweredSetTexts(1, testing::kPatience));
  // Waits for a success to be recorded first, so the checks below show the misspelt field's
  // failure still standing after the sender's first successful send.
  ASSERT_TRUE(testing::WaitUntil([this] {
    return ParseJson(run_.api->Get("/api/v1/outputs/vmix").body).At("status").At("last_success").kind !=
           JsonKind::kNull;
  }));
  const JsonValue later = ParseJson(run_.api->Get("/api/v1/outputs/vmix").body);
  EXPECT_EQ(later.At("status").At("last_error").text, warnings->items[0].At("message").text);
  // Statuses follow the order of the mappings: index 0 is Home.Text, which succeeds, and index 1
  // is the misspelt field, which keeps the warning's message as its error.
  const JsonValue& mappings = later.At("mapping_statuses");
  ASSERT_EQ(mappings.items.size(), 2u);
  EXPECT_EQ(mappings.items[0].At("last_status").text, "success");
  EXPECT_EQ(mappings.items[1].At("field").text, "Perod.Text");
  EXPECT_EQ(mappings.items[1].At("last_status").text, "error");
  EXPECT_EQ(mappings.items[1].At("last_error").text, warnings->items[0].At("message").text);
  ASSERT_NE(later.Find("field_warnings"), nullptr);

  // Saving a configuration without the misspelt field drops the warnings and clears last_error.
  reply = run_.api->Put("/api/v1/outputs/vmix", ConfigBody(vmix_.port(), "K1"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(ParseJson(reply.body).Find("field_warnings"), nullptr) << reply.body;
  EXPECT_EQ(ParseJson(reply.body).At("status").At("last_error").kind, JsonKind::kNull) << reply.body;
}

// The stored mappings were checked in an earlier run at best, against a title that may have
// changed since: the sender asks vMix before its first send, so such a field fails from the start.
TEST(OutputsApiAtStart, StoredMappingsAreCheckedBeforeTheFirstSend) {
  test::VmixStandIn vmix;
  std::string error;
  ASSERT_TRUE(vmix.Start(error)) << error;
  vmix.SetInputs({{"K1", "1", "GT", "Score Bug", {"Home.Text"}}}, "BOOTH");
  ReceiverSession run("outputs-stored");
  // The configuration is written under a vmix member before the session starts, so the sender
  // finds it already stored.
  std::ofstream(run.folder / "output_config.json")
      << R"({"vmix":{"enabled":true,"host":"127.0.0.1","port":)" << vmix.port()
      << R"(,"outputs":[{"input_key":"K1","mappings":[{"source":"home_score","field":"Home.Text"},)"
      << R"({"source":"period_display","field":"Perod.Text"}]}]}})";
  ASSERT_TRUE(run.Start("", ""));
  ASSERT_TRUE(vmix.WaitForAnsweredSetTexts(1, testing::kPatience));
  EXPECT_EQ(vmix.Requests().at(0).rfind("GET /api/ HTTP/1.1\r\n", 0), 0u) << "the check comes first";
  const JsonValue status = ParseJson(run.api->Get("/api/v1/outputs/vmix").body);
  const std::string missing = "\xE2\x80\x9CPerod.Text\xE2\x80\x9D is not a text field of \xE2\x80\x9CScore Bug\xE2\x80\x9D.";
  EXPECT_EQ(status.At("status").At("last_error").text, missing);
  EXPECT_EQ(status.At("mapping_statuses").items.at(1).At("last_status").text, "error");
  EXPECT_EQ(status.At("mapping_statuses").items.at(1).At("last_error").text, missing);
}

TEST_F(OutputsApi, TestWithABodyStoresNothing) {
  const ApiReply reply = run_.api->Post("/api/v1/outputs/vmix/test", ConfigBody(vmix_.port(), "K1"));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(vmix_.WaitForRequests(1, testing::kPatience));
  EXPECT_FALSE(std::filesystem::exists(run_.folder / "output_config.json"));
  EXPECT_NE(ParseJson(run_.api->Get("/api/v1/outputs/vmix").body).At("config").At("port").number,
            vmix_.port());
}

TEST_F(OutputsApi, RefusalsChangeNothing) {
  const struct {
    const char* method;
    const char* path;
    std::string body;
    int status;
    const char* detail;
  } refusals[] = {
      {"PUT", "/api/v1/outputs/vmix", "{", 400, "Request body is not valid JSON"},
      {"PUT", "/api/v1/outputs/vmix", "[]", 422, "Request body must be an object"},
      {"PUT", "/api/v1/outputs/vmix", R"({"host":1})", 422, "host must be a string"},
      {"PUT", "/api/v1/outputs", "{", 400, "Request body is not valid JSON"},
      {"PUT", "/api/v1/outputs", "3", 422, "Request body must be an object"},
      {"PUT", "/api/v1/outputs", R"({"enabled":true})", 422, "Unknown output switch"},
      {"PUT", "/api/v1/outputs", R"({"vmix":false,"rest":1})", 422, "Output switches must be booleans"},
      {"POST", "/api/v1/outputs/vmix/test", R"({"port":"1"})", 422, "port must be an integer"},
      {"POST", "/api/v1/outputs/vmix/discover", R"({"host":"127.0.0.1"})", 422,
       "vMix discovery accepts only host and port"},
      {"POST", "/api/v1/outputs/vmix/discover", R"({"host":1,"port":1})", 422,
       "vMix host must be a string"},
      {"POST", "/api/v1/outputs/vmix/discover", R"({"host":"127.0.0.1","port":80.5})", 422,
       "vMix port must be an integer"},
      {"POST", "/api/v1/outputs/vmix/discover", R"({"host":"127.0.0.1","port":1e300})", 422,
       "vMix port must be from 1 to 65535"},
      {"POST", "/api/v1/outputs/vmix/discover", R"({"host":"8.8.8.8","port":8088})", 422,
       "vMix discovery cannot target this address"},
      {"POST", "/api/v1/outputs/vmix/discover", "", 422, "vMix host is required"},
      {"POST", "/api/v1/outputs/vmix/discover", "x", 400, "Request body is not valid JSON"},
  };
  for (const auto& refusal : refusals) {
    const ApiReply reply = std::string(refusal.method) == "PUT"
                               ? run_.api->Put(refusal.path, refusal.body)
                               : run_.api->Post(refusal.path, refusal.body);
    EXPECT_EQ(reply.status, refusal.status) << refusal.path << " " << refusal.body;
    EXPECT_EQ(reply.body, DetailJson(refusal.detail)) << refusal.path << " " << refusal.body;
  }
  EXPECT_FALSE(std::filesystem::exists(run_.folder / "output_config.json"));
  EXPECT_EQ(vmix_.RequestCount(), 0u);
}

TEST_F(OutputsApi, UnsavedConfigurationIsNotApplied) {
  // BreakDataFolder makes the next write fail, so both saves answer 500, and the status shows that
  // neither the new port nor the switch turned off took effect.
  testing::BreakDataFolder(run_.folder.path());
  ApiReply reply = run_.api->Put("/api/v1/outputs/vmix", ConfigBody(vmix_.port(), "K1"));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, testing::BrokenFolderDetail(run_.folder.path(), "output_config.json"));
  reply = run_.api->Put("/api/v1/outputs", R"({"vmix":false})");
  EXPECT_EQ(reply.status, 500);
  const JsonValue status = ParseJson(run_.api->Get("/api/v1/outputs/vmix").body);
  EXPECT_NE(status.At("config").At("port").number, vmix_.port());
  EXPECT_TRUE(status.At("config").At("enabled").bool_value);
}

// One thread saves 60 configurations with ports 1001 to 1060 while another flips the vmix switch.
// A switch save that wrote back a configuration read before a concurrent save would leave an older
// port in force or on disk.
TEST(OutputsApiConcurrency, SwitchesDoNotUndoAConfigurationSavedBesideThem) {
  ReceiverSession run("outputs-race");
  ASSERT_TRUE(run.Start("", ""));
  NativeSession& session = *run.session;
  constexpr int kConfigurations = 60;
  std::atomic<bool> configuring{true};
  // Without a host nothing is sent; only the port tells the configurations apart.
  std::thread configure([&] {
    for (int i = 1; i <= kConfigurations; ++i) {
      const std::string body = R"({"enabled":true,"host":"","port":)" + std::to_string(1000 + i) + "}";
      EXPECT_EQ(session.SetVmixOutput(body).status, 200);
    }
    configuring = false;
  });
  std::thread toggle([&] {
    bool on = false;
    int after = 0;
    // The toggler runs while configurations are being saved and then makes exactly three more
    // switch saves, since after only counts once configuring is false, so switch saves surely
    // follow the final configuration.
    while (configuring || after++ < 3) {
      EXPECT_EQ(session.SetOutputSwitches(on ? R"({"vmix":true})" : R"({"vmix":false})").status, 200);
      on = !on;
    }
  });
  configure.join();
  toggle.join();
  const JsonValue status = ParseJson(session.GetVmixOutput().body);
  const VmixOutputConfig saved = SavedConfig(run.folder.path());
  // Both the port in force and the saved port must be 1060, and the saved switch must match the
  // one in force, whichever way the last toggle set it.
  EXPECT_EQ(status.At("config").At("port").number, 1000 + kConfigurations)
      << "the last configuration is in force";
  EXPECT_EQ(saved.port, 1000 + kConfigurations) << "and saved";
  EXPECT_EQ(saved.enabled, status.At("config").At("enabled").bool_value);
}

}  // namespace
}  // namespace tessvark
