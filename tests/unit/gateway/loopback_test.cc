// The three network commands through the dispatcher, over real HTTP on
// 127.0.0.1 with the libcurl client, against the in-process fake platform:
// what arrives there, streamed replies and their failures, model lists, the
// health states, the way through redirects and a forward proxy, and the
// time limits of commands that get no answer.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/command_dispatcher.h"
#include "fake_platform.h"
#include "platform/curl/curl_http_client.h"
#include "tests/unit/app/fakes.h"
#include "tests/unit/platform/curl/raw_server.h"

namespace qb::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeChannel;
using testing::FakeReply;
using State = FakeReply::State;

// The only channel id the resolver built in call() maps to channel_; chat_args puts it under
// "onEvent" as {"__qbChannel": 1}, so events sent to any other id resolve to a null channel.
constexpr std::uint64_t kChannelId = 1;
// Sent as apiKey throughout. With no token it is expected as "Authorization: Bearer
// qb_test_loopback"; once a token is given, it moves to x-api-key and the token takes the Bearer
// header.
constexpr const char* kKey = "qb_test_loopback";

// A small HTTP server between the client and the fake platform. Used as an
// origin, "/moved/PATH" redirects (307 for a POST, 302 otherwise) to "/PATH"
// on itself and "/loop/..." redirects to itself for ever; every other request
// is relayed to the fake platform. Used as a forward proxy, it relays the
// absolute-form targets it receives. Answers are relayed whole.
class Relay {
 public:
  // Binding to a free port before the listening thread starts makes port_, and so origin(), usable
  // at once. The wait for is_running keeps a request made right after construction from reaching a
  // port nobody serves yet.
  explicit Relay(int upstream_port) : upstream_port_(upstream_port) {
    // The handler captures this and runs on the server's own threads, which is why targets_ is
    // guarded by mutex_.
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    // HEAD requests reach serve through these GET routes too, as the expected "HEAD
    // /moved/api/health" targets in the redirect test show.
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop() is called, so the thread lives as long as the Relay.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // stop() must come before join(); without it listen_after_bind never returns and the destructor
  // hangs.
  ~Relay() {
    server_.stop();
    thread_.join();
  }
  // Used both as an origin (prefix of the dispatcher's bases) and as the proxy URL.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Request targets as received (method and target), in order.
  std::vector<std::string> targets() const {
    // Returns a copy taken under the lock, because serve keeps appending from server threads.
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  // Every request is recorded before any redirect or relay, so targets() lists both legs of a
  // redirect and every proxied request.
  void serve(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      targets_.push_back(req.method + " " + req.target);
    }
    // From here on the path is what gets matched and relayed.
    std::string path = req.target;
    const std::string upstream = "http://127.0.0.1:" + std::to_string(upstream_port_);
    if (path.starts_with(upstream)) path.erase(0, upstream.size());
    // Redirects to the very same path, so a client keeps following until its redirect limit, which
    // the redirect test expects as "error following redirect".
    if (path.starts_with("/loop/")) return res.set_redirect(path, 302);
    // substr(6) drops "/moved" but keeps the slash: "/moved/v1/openai/v1/models" becomes
    // "/v1/openai/v1/models". 307 lets the POST be resent with its method and body; GET and HEAD
    // get 302, and the expected targets show both legs keep their method.
    if (path.starts_with("/moved/")) return res.set_redirect(path.substr(6), req.method == "POST" ? 307 : 302);

    // Only Content-Type, headers starting with "x-" or "anthropic-", and Authorization are passed
    // on; the prefix and name tests are case-sensitive.
    httplib::Headers headers;
    std::string content_type;
    for (const auto& [name, value] : req.headers) {
      // Content-Type is held apart because httplib's Post takes it as its own argument rather than
      // in the header list.
      if (net::same_header_name(name, "Content-Type"))
        content_type = value;
      else if (name.starts_with("x-") || name.starts_with("anthropic-") || name == "Authorization")
        headers.emplace(name, value);
    }
    // A fresh client per relayed request, always to the fake platform on 127.0.0.1.
    httplib::Client client("127.0.0.1", upstream_port_);
    // POST carries the body; HEAD stays HEAD so the health check's method reaches the platform;
    // anything else is relayed as GET.
    httplib::Result answer = req.method == "POST"   ? client.Post(path, headers, req.body, content_type)
                             : req.method == "HEAD" ? client.Head(path, headers)
                                                    : client.Get(path, headers);
    // A failed upstream call gives no result; 599 turns that into an error status for the client.
    if (!answer) {
      res.status = 599;
      return;
    }
    // Only the status, the "x-" headers, the body and its Content-Type come back to the client;
    // other upstream headers are dropped.
    res.status = answer->status;
    for (const auto& [name, value] : answer->headers) {
      if (name.starts_with("x-")) res.headers.emplace(name, value);
    }
    res.set_content(answer->body, answer->get_header_value("Content-Type"));
  }

  // Port of the fake platform every request is relayed to.
  int upstream_port_;
  httplib::Server server_;
  // Zero until bind_to_any_port picks the port in the constructor.
  int port_ = 0;
  std::thread thread_;
  // Mutable so the const targets() can lock it.
  mutable std::mutex mutex_;
  // Method and target of each request, in arrival order.
  std::vector<std::string> targets_;
};

// A port on 127.0.0.1 whose connections the kernel completes and nothing
// ever accepts: a server that takes the request and never answers. Closing
// it resets the connections still waiting.
class SilentServer {
 public:
  // The listening socket stays open, with connections queued but never accepted, for as long as
  // fd_ is held.
  SilentServer() {
    const test::LoopbackListener listener = test::listen_on_loopback(64);
    fd_ = listener.fd;
    port_ = listener.port;
  }
  // Closing in the destructor frees the port when a test leaves the server open.
  ~SilentServer() { close(); }
  // Can be called more than once: fd_ is set to -1 after the first close, so the destructor after
  // an explicit close() does nothing.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  // -1 means already closed.
  int fd_ = -1;
  // Kept after close(), so a caller can still read a port that no longer listens.
  int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
int closed_port() { return SilentServer().port(); }

// Each test gets its own fake platform, started in SetUp, and a channel that collects streamed
// events; request ids therefore start again at req_fake_000001 in every test.
class OverLoopback : public ::testing::Test {
 protected:
  // Platform options for tests, used to build platform_.
  static fake::Options fast() { return fake::Options::for_tests(); }

  // start() must give a positive port; ASSERT in SetUp stops the test before any call is made.
  void SetUp() override { ASSERT_GT(platform_.start(), 0); }

  // Loopback tests must not depend on the machine's proxy variables.
  static platform::curl::CurlClientOptions direct() {
    // Options otherwise as default; only the proxy is overridden.
    platform::curl::CurlClientOptions options;
    // The proxy holds a value, but an empty one; the proxy test depends on it holding a value,
    // since it writes options.proxy->http directly.
    options.proxy = platform::curl::ProxySettings{};
    return options;
  }

  // A dispatcher whose commands reach the platform at these bases through these clients.
  std::unique_ptr<CommandDispatcher> dispatcher(std::string api_base, std::string app_base,
                                                platform::curl::CurlClientOptions options = direct(),
                                                net::TimeLimits limits = {}) {
    // Each dispatcher gets its own libcurl client factory built from these options.
    Services services;
    services.http_client_factory = platform::curl::curl_http_client_factory(options);
    services.platform_api_base = std::move(api_base);
    services.platform_app_base = std::move(app_base);
    services.oauth_token_url = services.platform_app_base + "/oauth/token";
    services.time_limits = limits;
    // Two workers; the side-by-side and hung-command tests rely on a second worker staying free
    // while one is stuck.
    return std::make_unique<CommandDispatcher>(std::move(services), command_table(), 2);
  }

  // Dispatches one command and blocks until the reply settles. EXPECT rather than ASSERT, so the
  // reply is always returned and tests can still inspect its state and json.
  std::shared_ptr<FakeReply> call(CommandDispatcher& commands, const std::string& command, const json& args) {
    auto reply = std::make_shared<FakeReply>();
    // The resolver captures the current channel_ by value, so replacing channel_ before a later
    // call does not redirect an earlier call's events.
    auto channel = channel_;
    shell::Invocation invocation{command, args, reply,
                                 [channel](std::uint64_t id) { return id == kChannelId ? channel : nullptr; }};
    EXPECT_TRUE(commands.dispatch(invocation));
    EXPECT_TRUE(reply->wait()) << command;
    return reply;
  }
  std::shared_ptr<FakeReply> call(const std::string& command, const json& args) {
    // The default dispatcher is built on first use and reused for the rest of the test, against
    // the platform's own bases.
    if (!default_) default_ = dispatcher(platform_.api_base(), platform_.origin());
    return call(*default_, command, args);
  }

  // update() replaces top-level keys: {"apiKey": "..."} overrides kKey, {"provider": "openai"} is
  // added alongside the rest.
  static json chat_args(const std::string& text, json extra = json::object()) {
    json args = {{"apiKey", kKey},
                 {"messages", json::array({json{{"role", "user"}, {"content", text}}})},
                 {"model", "quill-model-1"},
                 {"onEvent", {{"__qbChannel", kChannelId}}}};
    // Merges the caller's extra keys over the defaults.
    args.update(extra);
    return args;
  }

  // Each channel message is parsed as JSON; a message that is not JSON throws and fails the test.
  std::vector<json> events() const {
    std::vector<json> out;
    for (const std::string& text : channel_->messages()) out.push_back(json::parse(text));
    return out;
  }
  // Concatenates the text of "delta" events in arrival order; other event types contribute
  // nothing.
  std::string reply_text() const {
    std::string text;
    for (const json& e : events()) {
      if (e["type"] == "delta") text += e["text"].get<std::string>();
    }
    return text;
  }

  // The last request the platform received, and those of its headers that the commands set.
  fake::RecordedRequest last_request() {
    // A snapshot, so the platform may keep logging while the test reads it.
    auto log = platform_.log().snapshot();
    EXPECT_FALSE(log.empty());
    // On an empty log the failure is recorded above and an empty request is returned so the
    // caller's checks fail instead of crashing.
    return log.empty() ? fake::RecordedRequest{} : log.back();
  }
  static std::vector<std::string> own_headers(const fake::RecordedRequest& request) {
    // regex_match needs the whole name to match, case-insensitively, so only these five headers
    // are kept; each is kept in the order of request.headers, and the expected vectors depend on
    // that order.
    static const std::regex own("Content-Type|anthropic-version|anthropic-beta|x-api-key|Authorization",
                                std::regex::icase);
    std::vector<std::string> out;
    for (const auto& [name, value] : request.headers) {
      if (std::regex_match(name, own)) out.push_back(name + ": " + value);
    }
    return out;
  }

  // Built with the test options and started by SetUp.
  fake::FakePlatform platform_{fast()};
  // Replaced between calls in a test so each call's events can be read on their own.
  std::shared_ptr<FakeChannel> channel_ = std::make_shared<FakeChannel>();
  // Null until the first call() without an explicit dispatcher.
  std::unique_ptr<CommandDispatcher> default_;
};

// ---- send_message_stream

TEST_F(OverLoopback, ChatOnTheAnthropicRouteStreamsTheReply) {
  // With no provider the chat goes to the Anthropic-shaped route.
  auto reply = call("send_message_stream", chat_args("hello there"));
  ASSERT_EQ(reply->state(), State::kResolved) << reply->json();
  // The first request of a fresh platform gets id req_fake_000001; the resolved answer also
  // carries the rate-limit figures.
  EXPECT_EQ(reply->json(), R"({"request_id":"req_fake_000001","rate_limit_remaining":"99","rate_limit_total":"100"})");

  const auto received = events();
  ASSERT_GE(received.size(), 3u);
  EXPECT_EQ(received.front(), (json{{"type", "message_start"}, {"model", "quill-model-1"}}));
  EXPECT_EQ(received.back(), (json{{"type", "message_stop"}}));
  EXPECT_NE(reply_text().find("Anthropic-shaped route. You wrote: \xE2\x80\x9Chello there\xE2\x80\x9D"),
            std::string::npos)
      << reply_text();

  const fake::RecordedRequest sent = last_request();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/anthropic/v1/messages");
  // No token, so the key goes out as the Bearer credential and no x-api-key header is sent.
  EXPECT_EQ(own_headers(sent),
            (std::vector<std::string>{"Content-Type: application/json", "anthropic-version: 2023-06-01",
                                      std::string("Authorization: Bearer ") + kKey}));
  // The body's keys come out in alphabetical order, and max_tokens is 4096 when no maxTokens is
  // given.
  EXPECT_EQ(
      sent.body,
      R"({"max_tokens":4096,"messages":[{"content":"hello there","role":"user"}],"model":"quill-model-1","stream":true})");
  EXPECT_EQ(sent.status, 200);
}

// With a token, the key moves to x-api-key and the token becomes the Bearer credential; "mistral"
// takes the Anthropic route and adds the anthropic-beta header.
TEST_F(OverLoopback, ChatHeadersWithATokenOnEitherRoute) {
  struct Case {
    const char* provider;
    const char* token;
    std::string target;
    std::vector<std::string> headers;
  };
  const std::string key = std::string("x-api-key: ") + kKey;
  const Case cases[] = {
      {"openai",
       "tok-1",
       "/v1/openai/v1/chat/completions",
       {"Content-Type: application/json", key, "Authorization: Bearer tok-1"}},
      {"mistral",
       "",
       "/v1/anthropic/v1/messages",
       // An empty token: "Bearer " and nothing after it (the trailing blank is optional
       // white space on the wire, which the receiving parser drops).
       {"Content-Type: application/json", "anthropic-version: 2023-06-01", key, "Authorization: Bearer",
        "anthropic-beta: oauth-2025-04-20"}},
  };
  for (const Case& c : cases) {
    // A fresh channel per case so the events of one case do not mix with the next.
    channel_ = std::make_shared<FakeChannel>();
    auto reply = call("send_message_stream",
                      chat_args("hi", {{"provider", c.provider}, {"anthropicToken", c.token}, {"maxTokens", 7}}));
    ASSERT_EQ(reply->state(), State::kResolved) << reply->json();
    const fake::RecordedRequest sent = last_request();
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(own_headers(sent), c.headers) << c.provider;
    // maxTokens 7 from the args replaces the 4096 default as the body's first key.
    EXPECT_TRUE(sent.body.starts_with(R"({"max_tokens":7,)")) << sent.body;
  }
  // The OpenAI-shaped stream: a finish_reason chunk and then [DONE], two stops.
  channel_ = std::make_shared<FakeChannel>();
  ASSERT_EQ(call("send_message_stream", chat_args("hi", {{"provider", "openai"}}))->state(), State::kResolved);
  const auto received = events();
  ASSERT_GE(received.size(), 2u);
  // Both the finish_reason chunk and [DONE] produce a stop, so the last two events are identical.
  EXPECT_EQ(received[received.size() - 2], (json{{"type", "message_stop"}}));
  EXPECT_EQ(received.back(), (json{{"type", "message_stop"}}));
}

// The "!warn" and "!blocked" markers in the message make the fake platform warn and then block.
TEST_F(OverLoopback, ABlockedRequestYieldsWarningThenErrorThenRejects) {
  auto reply = call("send_message_stream", chat_args("!warn !blocked my secrets"));
  ASSERT_EQ(reply->state(), State::kRejected);
  const json error = json::parse(reply->json());
  EXPECT_EQ(error["kind"], "api");
  EXPECT_EQ(error["status"], 400);
  EXPECT_EQ(error["code"], "CONTENT_BLOCKED");
  EXPECT_EQ(error["request_id"], "req_fake_000001");
  const auto received = events();
  // Exactly two events: the warning and the error, with no message_start, since the blocked
  // request never starts a reply.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]["type"], "warning");
  EXPECT_EQ(received[0]["text"], "Policy notice: this conversation may contain confidential data.");
  EXPECT_EQ(received[1], (json{{"type", "error"},
                               {"code", "CONTENT_BLOCKED"},
                               {"message", error["message"]},
                               {"request_id", "req_fake_000001"}}));
  EXPECT_NE(error["message"].get<std::string>().find("blocked"), std::string::npos);
}

// "!nonjson" makes the platform answer 502 with an HTML body, which is passed through verbatim as
// the message.
TEST_F(OverLoopback, ANonJsonErrorBodyBecomesTheMessage) {
  auto reply = call("send_message_stream", chat_args("!nonjson"));
  ASSERT_EQ(reply->state(), State::kRejected);
  const json error = json::parse(reply->json());
  EXPECT_EQ(error["status"], 502);
  EXPECT_EQ(error["code"], "HTTP_502");
  EXPECT_EQ(error["message"],
            "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>\n");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["code"], "HTTP_502");
}

// "!error-midstream" inserts an error record partway through the stream.
TEST_F(OverLoopback, AnErrorRecordMidstreamIsAnEventAndTheStreamGoesOn) {
  auto reply = call("send_message_stream", chat_args("!error-midstream"));
  ASSERT_EQ(reply->state(), State::kResolved) << reply->json();
  const auto received = events();
  // Starting at size() means "no error seen"; the loop keeps the index of the last error event.
  std::size_t error_at = received.size();
  for (std::size_t i = 0; i < received.size(); ++i) {
    if (received[i]["type"] == "error") error_at = i;
  }
  ASSERT_LT(error_at, received.size());
  EXPECT_EQ(received[error_at]["code"], "STREAM_ERROR");
  EXPECT_EQ(received[error_at]["request_id"], "req_fake_000001");
  // The error comes after at least two earlier events, so it really is in mid-stream.
  EXPECT_GT(error_at, 1u);
  EXPECT_EQ(received.back(), (json{{"type", "message_stop"}}));
  // The deltas on either side of the error join into one uninterrupted text.
  EXPECT_EQ(reply_text(),
            "Here is the first part of the answer, then the upstream reports an error, and then the answer carries on "
            "to its end.");
}

// "!cut" drops the connection after some of the reply has been sent.
TEST_F(OverLoopback, ACutConnectionRejectsWithAStreamReadError) {
  auto reply = call("send_message_stream", chat_args("!cut"));
  ASSERT_EQ(reply->state(), State::kRejected);
  EXPECT_EQ(reply->json(), json({{"kind", "network"},
                                 {"message", "Stream read error: error reading response body for url (" +
                                                 platform_.api_base() + "/anthropic/v1/messages)"}})
                               .dump());
  const auto received = events();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.front()["type"], "message_start");
  // No message_stop may appear, since the stream never finished.
  for (const json& e : received) EXPECT_NE(e["type"], "message_stop");
  EXPECT_FALSE(reply_text().empty());
}

TEST_F(OverLoopback, AReplyCutIntoSingleBytesReadsTheSame) {
  ASSERT_EQ(call("send_message_stream", chat_args("same words"))->state(), State::kResolved);
  const std::string whole = reply_text();
  channel_ = std::make_shared<FakeChannel>();
  // "!bytes" makes the platform send the reply in single bytes; the deltas must join into exactly
  // the same text as the whole reply.
  ASSERT_EQ(call("send_message_stream", chat_args("!bytes same words"))->state(), State::kResolved);
  EXPECT_EQ(reply_text(), whole);
}

// A CR/LF in a credential is refused while the request is built, so the platform logs nothing and
// no event reaches the channel. list_models gets the chat args too; only its apiKey matters here.
TEST_F(OverLoopback, AKeyThatWouldInjectAHeaderIsRefusedBeforeSending) {
  for (const char* command : {"send_message_stream", "list_models"}) {
    auto reply = call(command, chat_args("hi", {{"apiKey", "qb_live_x\r\nX-Injected: 1"}}));
    ASSERT_EQ(reply->state(), State::kRejected) << command;
    EXPECT_EQ(reply->json(), R"({"kind":"network","message":"builder error"})");
  }
  auto reply = call("send_message_stream", chat_args("hi", {{"anthropicToken", "tok\nX-Injected: 1"}}));
  EXPECT_EQ(reply->json(), R"({"kind":"network","message":"builder error"})");
  EXPECT_TRUE(platform_.log().snapshot().empty());
  EXPECT_TRUE(channel_->messages().empty());
}

TEST_F(OverLoopback, ARefusedConnectionIsANetworkError) {
  // Both bases point at a port nothing listens on.
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1";
  auto commands = dispatcher(base, base);
  auto reply = call(*commands, "send_message_stream", chat_args("hi"));
  // The message names the full URL the request was sent to.
  EXPECT_EQ(reply->json(), json({{"kind", "network"},
                                 {"message", "error sending request for url (" + base + "/anthropic/v1/messages)"}})
                               .dump());
  reply = call(*commands, "list_models", {{"apiKey", kKey}, {"provider", "openai"}});
  EXPECT_EQ(
      reply->json(),
      json({{"kind", "network"}, {"message", "error sending request for url (" + base + "/openai/v1/models)"}}).dump());
  EXPECT_TRUE(channel_->messages().empty());
}

// ---- list_models

std::vector<std::string> display_names(const std::string& answer) {
  // Collects display_name from each entry of a model list answer, in order.
  std::vector<std::string> names;
  for (const json& model : json::parse(answer)) names.push_back(model["display_name"]);
  return names;
}

TEST_F(OverLoopback, ModelListsAreFilteredNamedAndSorted) {
  auto reply = call("list_models", {{"apiKey", kKey}});
  ASSERT_EQ(reply->state(), State::kResolved) << reply->json();
  // The expected order matches a byte-wise comparison: "Claude ..." entries come before "claude
  // ..." ones, because upper-case C sorts before lower-case c.
  EXPECT_EQ(display_names(reply->json()),
            (std::vector<std::string>{"Claude Haiku 4.5", "Claude Opus 4.5", "Claude Sonnet 4.5",
                                      "claude 3.5 haiku (lower case)", "claude-no-display-name"}));
  fake::RecordedRequest sent = last_request();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/v1/anthropic/v1/models");
  EXPECT_EQ(own_headers(sent),
            (std::vector<std::string>{"anthropic-version: 2023-06-01", std::string("Authorization: Bearer ") + kKey}));

  reply = call("list_models", {{"apiKey", kKey}, {"anthropicToken", "tok"}, {"provider", "openai"}});
  ASSERT_EQ(reply->state(), State::kResolved) << reply->json();
  const json models = json::parse(reply->json());
  EXPECT_EQ(display_names(reply->json()),
            (std::vector<std::string>{"Acme Tuned GPT-4o", "gpt-4-turbo", "gpt-4o", "gpt-4o-mini", "o3-mini",
                                      "text-embedding-3-small"}));
  // The sixth entry keeps its id as display name and is typed as an embedding model.
  EXPECT_EQ(
      models[5],
      (json{{"id", "text-embedding-3-small"}, {"display_name", "text-embedding-3-small"}, {"type", "embedding"}}));
  sent = last_request();
  EXPECT_EQ(sent.target, "/v1/openai/v1/models");
  EXPECT_EQ(own_headers(sent),
            (std::vector<std::string>{std::string("x-api-key: ") + kKey, "Authorization: Bearer tok"}));

  // "mistral" takes the Anthropic path without the version header.
  ASSERT_EQ(call("list_models", {{"apiKey", kKey}, {"provider", "mistral"}})->state(), State::kResolved);
  // The key is still sent as Bearer, but no anthropic-version header goes out.
  EXPECT_EQ(own_headers(last_request()), (std::vector<std::string>{std::string("Authorization: Bearer ") + kKey}));
}

TEST_F(OverLoopback, RefusedOrFailingModelListsFallBackAndBadBodiesReject) {
  // A refused key: the platform answers 401, the built-in list comes back.
  auto reply = call("list_models", {{"apiKey", "invalid-key"}});
  EXPECT_EQ(display_names(reply->json()),
            (std::vector<std::string>{"Claude Sonnet 4.5", "Claude Opus 4.5", "Claude Haiku 4.5"}));
  EXPECT_EQ(last_request().status, 401);

  {
    // Overrides are written under the platform's mutex, since the platform serves on its own
    // threads.
    std::lock_guard lock(platform_.state().mutex);
    platform_.state().model_overrides["openai"] = fake::ModelOverride{500, "oops"};
    // A 200 with "{}" is not an error status, so no fallback applies; the body has no model list
    // in it, and the call rejects.
    platform_.state().model_overrides["anthropic"] = fake::ModelOverride{200, "{}"};
  }
  reply = call("list_models", {{"apiKey", kKey}, {"provider", "openai"}});
  // A 500 from the OpenAI route falls back to the built-in OpenAI list.
  EXPECT_EQ(display_names(reply->json()), (std::vector<std::string>{"GPT-4o", "GPT-4o Mini", "GPT-4 Turbo"}));
  reply = call("list_models", {{"apiKey", kKey}});
  EXPECT_EQ(reply->state(), State::kRejected);
  EXPECT_EQ(reply->json(), R"({"kind":"network","message":"Failed to parse models response"})");
}

// ---- check_connection

TEST_F(OverLoopback, HealthStates) {
  struct Case {
    int status;
    bool connected;
    json error;
  };
  // 2xx and 304 count as connected; 404 and 503 do not, and give the error text.
  const Case cases[] = {
      {200, true, nullptr},
      {204, true, nullptr},
      {304, true, nullptr},
      {404, false, "Platform returned HTTP 404"},
      {503, false, "Platform returned HTTP 503"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(platform_.state().mutex);
      platform_.state().health_status = c.status;
    }
    auto reply = call("check_connection", {{"apiKey", kKey}});
    ASSERT_EQ(reply->state(), State::kResolved);
    const json status = json::parse(reply->json());
    EXPECT_EQ(status["connected"], c.connected) << c.status;
    EXPECT_EQ(status["error"], c.error) << c.status;
    // Latency is reported as an unsigned number in every case.
    EXPECT_TRUE(status["latency_ms"].is_number_unsigned());
    const fake::RecordedRequest sent = last_request();
    EXPECT_EQ(sent.method, "HEAD");
    EXPECT_EQ(sent.target, "/api/health");
    // The health check sends none of the command headers, not even the key.
    EXPECT_TRUE(own_headers(sent).empty());
  }
}

TEST_F(OverLoopback, HealthLatencyCoversTheWaitForTheHead) {
  {
    std::lock_guard lock(platform_.state().mutex);
    // The platform holds the HEAD answer for 150 ms.
    platform_.state().health_delay_ms = 150;
  }
  const auto before = std::chrono::steady_clock::now();
  const json status = json::parse(call("check_connection", {{"apiKey", kKey}})->json());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  EXPECT_EQ(status["connected"], true);
  EXPECT_GE(status["latency_ms"].get<std::uint64_t>(), 150u);
  // The latency cannot exceed the wall time measured around the whole call, and must include the
  // 150 ms wait.
  EXPECT_LE(status["latency_ms"].get<std::uint64_t>(), static_cast<std::uint64_t>(took.count()));
}

TEST_F(OverLoopback, HealthOfAnUnreachablePlatform) {
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  // Only the app base, which carries /api/health, points at the closed port.
  auto commands = dispatcher(platform_.api_base(), base);
  const json status = json::parse(call(*commands, "check_connection", {{"apiKey", kKey}})->json());
  EXPECT_EQ(status["connected"], false);
  EXPECT_EQ(status["error"], "Connection failed: error sending request for url (" + base + "/api/health)");
  // A refused connection fails fast, well under five seconds.
  EXPECT_LT(status["latency_ms"].get<std::uint64_t>(), 5000u);
}

// ---- redirects and a forward proxy

TEST_F(OverLoopback, RedirectsAreFollowedForEveryCommand) {
  Relay relay(platform_.port());
  // Every request goes first to a "/moved/..." path on the relay and is redirected to the real
  // path on the same relay.
  auto commands = dispatcher(relay.origin() + "/moved/v1", relay.origin() + "/moved");

  auto reply = call(*commands, "send_message_stream", chat_args("via a redirect"));
  ASSERT_EQ(reply->state(), State::kResolved) << reply->json();
  EXPECT_EQ(json::parse(reply->json())["request_id"], "req_fake_000001");
  EXPECT_NE(reply_text().find("via a redirect"), std::string::npos);
  EXPECT_EQ(
      last_request().body,
      R"({"max_tokens":4096,"messages":[{"content":"via a redirect","role":"user"}],"model":"quill-model-1","stream":true})");

  reply = call(*commands, "list_models", {{"apiKey", kKey}, {"provider", "openai"}});
  ASSERT_EQ(reply->state(), State::kResolved);
  EXPECT_EQ(json::parse(reply->json()).size(), 6u);

  reply = call(*commands, "check_connection", {{"apiKey", kKey}});
  EXPECT_EQ(json::parse(reply->json())["connected"], true);

  // Each command shows as two targets: the redirected one and the one it was sent on to.
  EXPECT_EQ(relay.targets(),
            (std::vector<std::string>{"POST /moved/v1/anthropic/v1/messages", "POST /v1/anthropic/v1/messages",
                                      "GET /moved/v1/openai/v1/models", "GET /v1/openai/v1/models",
                                      "HEAD /moved/api/health", "HEAD /api/health"}));

  // Endless redirects end in the client's redirect failure.
  auto looping = dispatcher(platform_.api_base(), relay.origin() + "/loop");
  // Only the health check is sent, through a base under "/loop".
  const json status = json::parse(call(*looping, "check_connection", {{"apiKey", kKey}})->json());
  EXPECT_EQ(status["connected"], false);
  EXPECT_EQ(status["error"],
            "Connection failed: error following redirect for url (" + relay.origin() + "/loop/api/health)");
}

TEST_F(OverLoopback, EveryCommandGoesThroughAForwardProxy) {
  Relay proxy(platform_.port());
  platform::curl::CurlClientOptions options = direct();
  // Only the HTTP proxy is set, and the platform is reached over plain http.
  options.proxy->http = proxy.origin();
  auto commands = dispatcher(platform_.api_base(), platform_.origin(), options);

  auto reply = call(*commands, "send_message_stream", chat_args("!warn through the proxy"));
  ASSERT_EQ(reply->state(), State::kResolved) << reply->json();
  EXPECT_EQ(events().front()["type"], "warning");
  EXPECT_NE(reply_text().find("through the proxy"), std::string::npos);
  ASSERT_EQ(call(*commands, "list_models", {{"apiKey", kKey}})->state(), State::kResolved);
  EXPECT_EQ(json::parse(call(*commands, "check_connection", {{"apiKey", kKey}})->json())["connected"], true);

  const std::string origin = platform_.origin();
  // Through a proxy each request shows up once, in absolute form with the platform's origin.
  EXPECT_EQ(proxy.targets(),
            (std::vector<std::string>{"POST " + origin + "/v1/anthropic/v1/messages",
                                      "GET " + origin + "/v1/anthropic/v1/models", "HEAD " + origin + "/api/health"}));
}

TEST_F(OverLoopback, CallsRunSideBySide) {
  {
    std::lock_guard lock(platform_.state().mutex);
    // A one-minute delay keeps the health check's worker busy for the whole test.
    platform_.state().health_delay_ms = 60'000;
  }
  auto commands = dispatcher(platform_.api_base(), platform_.origin());
  auto health = std::make_shared<FakeReply>();
  // A null resolver: check_connection streams no events.
  shell::Invocation check{"check_connection", {{"apiKey", kKey}}, health, nullptr};
  ASSERT_TRUE(commands->dispatch(check));
  // The stalled health check does not hold up the model list on the other worker.
  EXPECT_EQ(call(*commands, "list_models", {{"apiKey", kKey}})->state(), State::kResolved);
  EXPECT_EQ(health->state(), State::kPending);
  // Stopping the platform ends the held answer so the pending reply settles before the test ends.
  platform_.stop();  // wakes the stalled answer
  EXPECT_TRUE(health->wait());
}

// ---- time limits and waiting

TEST_F(OverLoopback, EachCommandEndsAtItsTimeLimitWhenNoAnswerComes) {
  SilentServer silent;
  const std::string base = silent.origin();
  constexpr auto kLimit = 300ms;
  // All four time limits are 300 ms, against a server that accepts no connection.
  auto commands = dispatcher(base + "/v1", base, direct(), net::TimeLimits{kLimit, kLimit, kLimit, kLimit});
  const auto unsent = [](const std::string& url) { return "error sending request for url (" + url + ")"; };
  struct Case {
    const char* command;
    json args;
    json answer;  // the rejection's message, or the whole answer of check_connection
  };
  const Case cases[] = {
      {"check_connection",
       {{"apiKey", kKey}},
       {{"connected", false}, {"error", "Connection failed: " + unsent(base + "/api/health")}}},
      {"list_models", {{"apiKey", kKey}}, unsent(base + "/v1/anthropic/v1/models")},
      {"send_message_stream", chat_args("hi"), unsent(base + "/v1/anthropic/v1/messages")},
      {"oauth_exchange",
       {{"codeResponse", "code"}, {"state", "s"}, {"verifier", "v"}},
       "Token exchange request failed: " + unsent(base + "/oauth/token")},
  };
  for (const Case& c : cases) {
    const auto before = std::chrono::steady_clock::now();
    auto reply = call(*commands, c.command, c.args);
    const auto took = std::chrono::steady_clock::now() - before;
    // 9/10 of 300 ms is 270 ms, the same floor used for latency_ms below.
    EXPECT_GE(took, kLimit * 9 / 10) << c.command;  // libcurl's timer may fire a hair early
    EXPECT_LT(took, 3s) << c.command;
    json answer = json::parse(reply->json());
    // check_connection resolves with connected false; the other three commands reject.
    if (reply->state() == State::kResolved) {
      EXPECT_GE(answer["latency_ms"].get<std::uint64_t>(), 270u);
      // The latency varies from run to run, so it is checked and then removed before the whole
      // answer is compared.
      answer.erase("latency_ms");
    } else {
      EXPECT_EQ(answer["kind"], "network") << c.command;
      answer = answer["message"];
    }
    EXPECT_EQ(answer, c.answer) << c.command;
  }
  // No chat event is sent when the request never gets an answer.
  EXPECT_TRUE(channel_->messages().empty());
}

TEST_F(OverLoopback, AChatOutlivesItsFirstByteLimitOnceTheReplyHasBegun) {
  // The platform's delays are written here without taking its mutex.
  platform_.state().set_delays(0, 60);
  // Only the last limit is short, 1 s; the call must still succeed after well over that.
  auto commands = dispatcher(platform_.api_base(), platform_.origin(), direct(), net::TimeLimits{60s, 60s, 60s, 1s});
  const auto before = std::chrono::steady_clock::now();
  auto reply = call(*commands, "send_message_stream", chat_args("a reply that takes its time"));
  ASSERT_EQ(reply->state(), State::kResolved) << reply->json();
  // More than 1.5 s shows the reply went on past the 1 s limit.
  EXPECT_GT(std::chrono::steady_clock::now() - before, 1500ms);  // well past the limit
  EXPECT_EQ(events().back(), (json{{"type", "message_stop"}}));
}

// Eight health checks that get no answer leave a model listing on a
// two-worker dispatcher as fast as ever.
TEST_F(OverLoopback, HungCommandsHoldUpNoOther) {
  SilentServer silent;
  // Only the health base points at the silent server; model lists still reach the platform.
  auto commands = dispatcher(platform_.api_base(), silent.origin());
  std::vector<std::shared_ptr<FakeReply>> checks;
  for (int i = 0; i < 8; ++i) {
    checks.push_back(std::make_shared<FakeReply>());
    shell::Invocation check{"check_connection", {{"apiKey", kKey}}, checks.back(), nullptr};
    ASSERT_TRUE(commands->dispatch(check));
  }
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(call(*commands, "list_models", {{"apiKey", kKey}})->state(), State::kResolved);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  // The timing is printed for reference, not checked.
  std::cout << "[ measured ] model listing beside 8 hung health checks: " << took.count() << " ms\n";
  for (const auto& check : checks) EXPECT_EQ(check->state(), State::kPending);

  // Closing the listening socket resets the queued connections, so each hung check ends with
  // connected false.
  silent.close();  // resets the waiting connections
  for (const auto& check : checks) {
    ASSERT_TRUE(check->wait());
    EXPECT_EQ(json::parse(check->json())["connected"], false);
  }
}

}  // namespace
}  // namespace qb::app
