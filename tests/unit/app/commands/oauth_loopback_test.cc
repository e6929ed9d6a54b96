// The whole sign-in through the dispatcher against the fake authorization
// server over loopback: oauth_start opens the page (here a "browser" that
// fetches it with the real HTTP client and copies the shown code), then
// oauth_exchange redeems what the user would paste.

#include <memory>
#include <regex>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_dispatcher.h"
#include "fake_platform.h"
#include "platform/curl/curl_http_client.h"
#include "tests/unit/app/fakes.h"

namespace qb::app {
namespace {

using nlohmann::json;
using testing::FakeReply;

// Each call to the returned factory makes a curl-backed client with an explicit,
// default-constructed ProxySettings; both the services and the fake browser use it.
net::HttpClientFactory loopback_clients() {
  platform::curl::CurlClientOptions options;
  options.proxy = platform::curl::ProxySettings{};
  return platform::curl::curl_http_client_factory(options);
}

class SignInOverLoopback : public ::testing::Test {
 protected:
  static fake::Options fast() { return fake::Options::for_tests(); }

  void SetUp() override {
    // start() must report a positive value before origin() is used to build any URL.
    ASSERT_GT(platform_.start(), 0);
    Services services;
    services.http_client_factory = loopback_clients();
    services.oauth_authorize_url = platform_.origin() + "/authorize";
    services.oauth_token_url = platform_.origin() + "/oauth/token";
    // The browser: loads the page and keeps the text shown for copying.
    services.open_url = [this](const std::string& url) -> Result<Unit, platform::SystemFailure> {
      auto client = loopback_clients()();
      auto page = net::fetch(*client, net::Request{"GET", url, {}, {}});
      // A failed fetch becomes a SystemFailure carrying the client's description of the failure.
      if (!page.ok()) return platform::SystemFailure{net::describe(page.error())};
      const std::string& html = page.value().body;
      std::smatch shown;
      if (std::regex_search(html, shown, std::regex(R"(<pre id="code">([^<]*)</pre>)")))
        pasted_ = shown[1];
      else
        page_error_ = html;
      return Unit{};
    };
    dispatcher_ = std::make_unique<CommandDispatcher>(std::move(services), command_table(), 2);
  }

  std::shared_ptr<FakeReply> call(const std::string& command, const json& args) {
    // Each call dispatches, then blocks on wait() so that the caller always sees a settled reply.
    auto reply = std::make_shared<FakeReply>();
    shell::Invocation invocation{command, args, reply, [](std::uint64_t) { return nullptr; }};
    EXPECT_TRUE(dispatcher_->dispatch(invocation));
    EXPECT_TRUE(reply->wait());
    return reply;
  }

  // Runs oauth_start and checks that the page showed a code; the answer supplies the state and the
  // verifier that oauth_exchange needs.
  json start() {
    auto reply = call("oauth_start", json::object());
    EXPECT_EQ(reply->state(), FakeReply::State::kResolved);
    EXPECT_EQ(page_error_, "");
    json answer = json::parse(reply->json());
    EXPECT_EQ(answer["browser_opened"], true);
    return answer;
  }

  fake::FakePlatform platform_{fast()};
  std::unique_ptr<CommandDispatcher> dispatcher_;
  // Each start() overwrites pasted_, so it always holds the latest sign-in's text.
  std::string pasted_, page_error_;
};

TEST_F(SignInOverLoopback, RedeemsThePastedCodeWithTheRightVerifier) {
  const json started = start();
  // The page text must end in '#' followed by exactly 32 characters.
  ASSERT_EQ(pasted_.size(), pasted_.find('#') + 1 + 32) << pasted_;  // "CODE#STATE" as the page shows it
  EXPECT_EQ(pasted_.substr(pasted_.find('#') + 1), started["state"]);

  // The clock is read before the exchange, so expires_at must fall between that moment plus 3600
  // and 60 seconds later.
  const auto before = std::chrono::system_clock::now();
  auto reply = call("oauth_exchange",
                    {{"codeResponse", pasted_}, {"state", started["state"]}, {"verifier", started["verifier"]}});
  ASSERT_EQ(reply->state(), FakeReply::State::kResolved) << reply->json();
  const json tokens = json::parse(reply->json());
  EXPECT_TRUE(tokens["access_token"].get<std::string>().starts_with("fake-access-"));
  EXPECT_TRUE(tokens["refresh_token"].get<std::string>().starts_with("fake-refresh-"));
  const auto issued = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_GE(tokens["expires_at"].get<std::uint64_t>(), std::uint64_t(issued + 3600));
  EXPECT_LE(tokens["expires_at"].get<std::uint64_t>(), std::uint64_t(issued + 3600 + 60));
}

TEST_F(SignInOverLoopback, AWrongVerifierIsRefusedByTheServer) {
  const json first = start();
  // The second start() replaces pasted_, so the code and state match each other but the verifier
  // does not, and the local state check passes.
  const json second = start();
  // The second sign-in's code and state, with the first one's verifier.
  auto reply =
      call("oauth_exchange", {{"codeResponse", pasted_}, {"state", second["state"]}, {"verifier", first["verifier"]}});
  // The server, not the client, refuses this exchange, with a 400 invalid_grant.
  ASSERT_EQ(reply->state(), FakeReply::State::kRejected);
  const json error = json::parse(reply->json());
  EXPECT_EQ(error["kind"], "api");
  EXPECT_EQ(error["status"], 400);
  EXPECT_EQ(error["code"], "TOKEN_EXCHANGE_FAILED");
  EXPECT_TRUE(
      error["message"].get<std::string>().starts_with("OpenAI token exchange failed: {\"error\":\"invalid_grant\""))
      << error["message"];
  EXPECT_EQ(error["request_id"], nullptr);
}

TEST_F(SignInOverLoopback, ACodeFromAnotherSignInIsNotSent) {
  const json first = start();
  const std::string first_pasted = pasted_;
  // pasted_ now holds the second sign-in's code and state, while the call below passes the first
  // sign-in's state.
  start();
  auto reply =
      call("oauth_exchange", {{"codeResponse", pasted_}, {"state", first["state"]}, {"verifier", first["verifier"]}});
  ASSERT_EQ(reply->state(), FakeReply::State::kRejected);
  EXPECT_EQ(reply->json(), R"({"kind":"validation","message":"Sign-in state does not match. Please sign in again."})");
  // The first code is still unredeemed: the mismatched call sent nothing.
  reply = call("oauth_exchange",
               {{"codeResponse", first_pasted}, {"state", first["state"]}, {"verifier", first["verifier"]}});
  EXPECT_EQ(reply->state(), FakeReply::State::kResolved) << reply->json();
}

}  // namespace
}  // namespace qb::app
