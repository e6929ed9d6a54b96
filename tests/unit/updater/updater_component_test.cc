/*
 * Drives the updater component through its shell commands check and download_and_install, using a
 * fake HTTP client, a fake app and a real minisign key. The fixture runs each task at once in the
 * calling thread, so every reply has settled when call returns. It also records thrown exceptions,
 * installed paths and the app's exit codes. A check answers with an offer carrying an rid, which
 * download_and_install then takes together with a channel for progress events.
 */
#include "updater/updater_component.h"

#include <gtest/gtest.h>

#include "net/fake_http_client.h"
#include "signing.h"
#include "tests/unit/app/fakes.h"
#include "tests/unit/shell/fake_shell.h"

namespace qb::updater {
namespace {

using app::testing::FakeChannel;
using app::testing::FakeReply;
using testing::MinisignKey;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

const std::string kEndpoint = "https://builds.example/latest.json";

class UpdaterComponentTest : public ::testing::Test {
 protected:
  // Settings give one endpoint and the test key's public key in Base64, and the current version is
  // 0.4.0.
  void SetUp() override {
    write_file(program_, "old program", 0755);
    // The staging file is what gets signed; its contents match the download served in the install
    // test, so the signature holds there.
    write_file(staging_.file("package"), "new program");
    app_.app_context.package.version = {0, 4, 0};
    app_.app_context.config.component_settings["updater"] = {{"endpoints", {kEndpoint}}, {"pubkey", key_.public_key()}};
    UpdaterServices services;
    services.http_client_factory = http_.factory();
    // Tasks run at once; what one throws stays here, as the pool would keep it.
    services.run_task = [this](std::function<void()> task, std::shared_ptr<shell::Reply> call) {
      try {
        task();
      } catch (...) {
        ++thrown_;
        // A call whose task throws is rejected with "thrown", so it settles instead of staying
        // pending.
        if (call) call->reject_text("thrown");
      }
    };
    // Every install goes to the fixture's program file.
    services.install_target = [this]() -> Result<std::string, UpdateFailure> { return program_; };
    services.on_installed = [this](const std::string& program) { installed_.push_back(program); };
    component_ = make_updater_component(std::move(services));
  }

  // Calls a command; the reply has settled when this returns (tasks run at once here).
  std::shared_ptr<FakeReply> call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto reply = std::make_shared<FakeReply>();
    // The channel resolver returns the fixture's channel only for id 9, which matches the
    // {"__qbChannel", 9} argument the tests pass; any other id finds no channel.
    shell::Invocation invocation{"shell:updater|" + command, std::move(args), reply,
                                 [this](std::uint64_t id) { return id == 9 ? channel_ : nullptr; }};
    shell::ComponentCall component_call{command, invocation, app_, "main"};
    EXPECT_TRUE(component_->handle(component_call));
    EXPECT_NE(reply->state(), FakeReply::State::kPending);
    return reply;
  }

  // Has the fake HTTP client answer with a manifest holding one linux-x86_64 package and the given
  // signature.
  void publish(const std::string& version, const std::string& signature) {
    http_.respond(200, {},
                  nlohmann::json{{"version", version},
                                 {"platforms",
                                  {{"linux-x86_64", {{"url", "https://builds.example/p"}, {"signature", signature}}}}}}
                      .dump());
  }

  TempFolder folder_, staging_;
  std::string program_ = folder_.file("quillbrook-desktop");
  MinisignKey key_;
  net::FakeHttp http_;
  shell::testing::FakeApp app_;
  std::shared_ptr<FakeChannel> channel_ = std::make_shared<FakeChannel>();
  std::vector<std::string> installed_;
  int thrown_ = 0;
  std::unique_ptr<shell::Component> component_;
};

TEST_F(UpdaterComponentTest, ChecksThenInstallsAndEndsTheProgramWithStatusZero) {
  publish("0.5.0", key_.sign(staging_.file("package")));
  auto offer = call("check");
  ASSERT_EQ(offer->state(), FakeReply::State::kResolved) << offer->json();
  auto answer = nlohmann::json::parse(offer->json());
  EXPECT_EQ(answer["version"], "0.5.0");
  EXPECT_EQ(answer["currentVersion"], "0.4.0");
  // The first request the component made went to the configured endpoint.
  EXPECT_EQ(http_.requests().at(0).url, kEndpoint);

  http_.respond(200, {}, "new program");
  // The rid comes from the check's answer and links the install to that offer.
  auto installed = call("download_and_install", {{"rid", answer["rid"]}, {"onEvent", {{"__qbChannel", 9}}}});
  ASSERT_EQ(installed->state(), FakeReply::State::kResolved) << installed->json();
  EXPECT_EQ(read_file(program_), "new program");
  EXPECT_EQ(channel_->messages().back(), R"({"event":"Finished"})");
  EXPECT_EQ(installed_, std::vector<std::string>{program_});
  // A successful install ends the program with exit code 0, after on_installed has received the
  // program's path.
  EXPECT_EQ(app_.exits, std::vector<int>{0});
}

TEST_F(UpdaterComponentTest, CheckAnswersNullWhenNothingIsNewerAndRejectsABadManifestWithItsText) {
  // Publishing the current version yields null; with no offer the signature is never used, so any
  // text will do.
  publish("0.4.0", "unused");
  EXPECT_EQ(call("check")->json(), "null");
  http_.respond(200, {}, "<html>");
  auto bad = call("check");
  EXPECT_EQ(bad->state(), FakeReply::State::kRejected);
  EXPECT_TRUE(nlohmann::json::parse(bad->json()).get<std::string>().starts_with("The update manifest does not read: "));
}

// Bytes that are not UTF-8 where the manifest has a text: the found value is
// quoted with U+FFFD and the rejection reaches the page as text.
TEST_F(UpdaterComponentTest, AManifestWithBytesThatAreNotUtf8IsRejectedWithItsText) {
  // The first body is a string with an ill-formed byte where a manifest object is expected; the
  // second has one as the platforms value. Both rejections quote the found value with U+FFFD.
  for (const std::string& body :
       {std::string("\x22\xC0\x22"), std::string("{\"version\":\"0.5.0\",\"platforms\":\"\xff\"}")}) {
    http_.respond(200, {}, body);
    auto bad = call("check");
    ASSERT_EQ(bad->state(), FakeReply::State::kRejected);
    const std::string text = nlohmann::json::parse(bad->json()).get<std::string>();
    EXPECT_TRUE(text.starts_with("The update manifest does not read: invalid type: string \"\xEF\xBF\xBD\"")) << text;
  }
  // No task threw; each failure came back as an ordinary rejection.
  EXPECT_EQ(thrown_, 0);
}

TEST_F(UpdaterComponentTest, RefusedCallsChangeNothingAndKeepTheProgramRunning) {
  publish("0.5.0", key_.sign(staging_.file("package")));
  auto rid = nlohmann::json::parse(call("check")->json())["rid"];
  nlohmann::json channel = {{"__qbChannel", 9}};
  struct Case {
    nlohmann::json args;
    std::string rejection;
  } cases[] = {
      {{{"onEvent", channel}}, "invalid args `rid` for command `download_and_install`: expected a number"},
      {{{"rid", "1"}, {"onEvent", channel}},
       "invalid args `rid` for command `download_and_install`: expected a number"},
      {{{"rid", rid}}, "invalid args `onEvent` for command `download_and_install`: expected a channel"},
      {{{"rid", 77}, {"onEvent", channel}}, "No update with this resource id"},
      {{{"rid", rid}, {"onEvent", channel}}, "the update's signature does not match the downloaded file"},
  };
  // Every download answers "tampered program", which differs from the signed staging file.
  http_.respond(200, {}, "tampered program");
  for (const auto& c : cases) {
    auto reply = call("download_and_install", c.args);
    EXPECT_EQ(reply->state(), FakeReply::State::kRejected);
    EXPECT_EQ(reply->json(), nlohmann::json(c.rejection).dump()) << c.args;
  }
  // None of the refused calls touched the program, installed anything or ended the app.
  EXPECT_EQ(read_file(program_), "old program");
  EXPECT_TRUE(installed_.empty());
  EXPECT_TRUE(app_.exits.empty());
}

}  // namespace
}  // namespace qb::updater
