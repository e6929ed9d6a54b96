// The streaming chat request against a scripted HTTP client: routes and header
// order per provider and token, the body, the header-to-text rule, the stream
// path, the error path and the failures, and the command's wiring into the
// dispatcher (arguments, channel, answer, rejection).

#include "gateway/chat_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/command_dispatcher.h"
#include "net/fake_http_client.h"
#include "tests/unit/app/fakes.h"

namespace qb::gateway {
namespace {

using net::FailureKind;
using net::FakeExchange;
using net::FakeHttp;
using net::Headers;

// Every request URL is this base plus the route path, e.g. kBase + "/openai/v1/chat/completions".
constexpr const char* kBase = "https://api.test/v1";
constexpr const char* kKey = "qb_live_key";

// Builds arguments with the key, one user message and model m-1. max_tokens keeps its default,
// which the body test shows as 4096, and provider and token stay absent unless given.
ChatArguments hello(std::optional<std::string> provider = std::nullopt,
                    std::optional<std::string> token = std::nullopt) {
  ChatArguments arguments;
  arguments.api_key = kKey;
  arguments.messages = {{"user", "Hello"}};
  arguments.model = "m-1";
  arguments.anthropic_token = std::move(token);
  arguments.provider = std::move(provider);
  return arguments;
}

// One run: the events as the channel would receive them, and the outcome.
struct Outcome {
  std::vector<std::string> events;
  // Starts as an empty success; run overwrites it.
  Result<StreamResult> result = StreamResult{};
};

// Runs send_message_stream against the fake's factory and records each event as
// stream_event_to_body renders it for the channel, in arrival order.
Outcome run(FakeHttp& http, const ChatArguments& arguments) {
  Outcome out;
  out.result = send_message_stream(arguments, kBase, http.factory(),
                                   [&](const StreamEvent& e) { out.events.push_back(stream_event_to_body(e)); });
  return out;
}

// Only for failed outcomes, since it reads error().
std::string error_json(const Outcome& r) { return app_error_to_json(r.result.error()).dump(); }

TEST(ChatRequest, RouteAndHeadersFollowProviderAndToken) {
  const Headers key_only = {{"Authorization", std::string("Bearer ") + kKey}};
  struct Case {
    std::optional<std::string> provider;
    std::optional<std::string> token;
    std::string path;
    Headers headers;
  };
  const std::string anthropic = "/anthropic/v1/messages";
  const std::string openai = "/openai/v1/chat/completions";
  const net::Header json_type{"Content-Type", "application/json"};
  const net::Header version{"anthropic-version", "2023-06-01"};
  const net::Header beta{"anthropic-beta", "oauth-2025-04-20"};
  const net::Header api_key{"x-api-key", kKey};
  const net::Header bearer_key{"Authorization", std::string("Bearer ") + kKey};
  // Only the exact lowercase "openai" picks the /openai route. Absent, empty, unknown or
  // differently cased providers fall back to the /anthropic route, and only that route adds
  // anthropic-version. A token, even an empty one, moves the key into x-api-key and puts "Bearer
  // <token>" in Authorization. On the /anthropic route it also adds anthropic-beta.
  const Case cases[] = {
      {std::nullopt, std::nullopt, anthropic, {json_type, version, bearer_key}},
      {"anthropic", std::nullopt, anthropic, {json_type, version, bearer_key}},
      {"", std::nullopt, anthropic, {json_type, version, bearer_key}},
      {"mistral", std::nullopt, anthropic, {json_type, version, bearer_key}},
      {"OpenAI", std::nullopt, anthropic, {json_type, version, bearer_key}},
      {"openai", std::nullopt, openai, {json_type, bearer_key}},
      {std::nullopt, "tok", anthropic, {json_type, version, api_key, {"Authorization", "Bearer tok"}, beta}},
      {std::nullopt, "", anthropic, {json_type, version, api_key, {"Authorization", "Bearer "}, beta}},
      {"mistral", "tok", anthropic, {json_type, version, api_key, {"Authorization", "Bearer tok"}, beta}},
      {"openai", "tok", openai, {json_type, api_key, {"Authorization", "Bearer tok"}}},
  };
  for (const Case& c : cases) {
    // Labels each failure by provider and token, since several cases share a route.
    const std::string label =
        c.provider.value_or("(none)") + " / " + (c.token ? "token '" + *c.token + "'" : "no token");
    FakeHttp http;
    http.respond(200);
    ASSERT_TRUE(run(http, hello(c.provider, c.token)).result.ok()) << label;
    ASSERT_EQ(http.requests().size(), 1u) << label;
    const net::Request sent = http.requests()[0];
    EXPECT_EQ(sent.method, "POST") << label;
    EXPECT_EQ(sent.url, kBase + c.path) << label;
    // Headers are expected in exactly the listed order.
    EXPECT_EQ(sent.headers, c.headers) << label;
  }
}

TEST(ChatRequest, BodyHasFourMembersInByteOrderOnEitherRoute) {
  ChatArguments arguments = hello();
  // A quote, a newline and a two-byte character, an empty content and an empty role. The body
  // sorts members by name, puts content before role, escapes the quote and newline, leaves the
  // UTF-8 bytes raw and keeps the empty strings.
  arguments.messages = {{"user", "Hi \"there\"\n\xC3\xA9"}, {"assistant", ""}, {"", "x"}};
  for (const char* provider : {"anthropic", "openai"}) {
    FakeHttp http;
    http.respond(200);
    arguments.provider = provider;
    run(http, arguments);
    // The body is the same on both routes.
    EXPECT_EQ(http.requests().at(0).body,
              "{\"max_tokens\":4096,\"messages\":[{\"content\":\"Hi \\\"there\\\"\\n\xC3\xA9\",\"role\":\"user\"},"
              "{\"content\":\"\",\"role\":\"assistant\"},{\"content\":\"x\",\"role\":\"\"}],\"model\":\"m-1\","
              "\"stream\":true}")
        << provider;
  }

  FakeHttp http;
  http.respond(200);
  // No messages give [], and a max_tokens of 0 is written as 0 rather than replaced by the
  // default.
  arguments.messages.clear();
  arguments.max_tokens = 0;
  run(http, arguments);
  EXPECT_EQ(http.requests().at(0).body, R"({"max_tokens":0,"messages":[],"model":"m-1","stream":true})");
}

TEST(ChatRequest, StreamEventsArriveInOrderAndTheAnswerCarriesTheHeaders) {
  FakeHttp http;
  FakeExchange exchange;
  // Header names match whatever their case, and the first x-request-id wins: req_1 is kept and
  // req_second is ignored.
  exchange.head = {200,
                   {{"X-Request-Id", "req_1"},
                    {"x-request-id", "req_second"},
                    {"x-ratelimit-remaining", "99"},
                    {"x-ratelimit-limit", "100"},
                    {"X-QuillBrook-Warning", "Policy notice"}}};
  // Cut inside "data: " and inside a two-byte character.
  exchange.chunks = {"data: {\"type\":\"message_start\",\"message\":{\"model\":\"m-1\"}}\n\nda",
                     "ta: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"caf\xC3",
                     "\xA9\"}}\n\ndata: {\"type\":\"error\",\"error\":{}}\n\ndata: {\"type\":\"message_stop\"}\n\n",
                     "data: {\"type\":\"message_stop\"}"};  // no separator before the end: dropped
  http.push(exchange);
  const Outcome r = run(http, hello());
  ASSERT_TRUE(r.result.ok()) << error_json(r);
  // StreamResult holds request id, remaining and limit in that order. The response names them
  // request_id, rate_limit_remaining and rate_limit_total in that fixed order, which is not
  // sorted.
  EXPECT_EQ(r.result.value(), (StreamResult{"req_1", "99", "100"}));
  EXPECT_EQ(stream_result_to_response(r.result.value()),
            R"({"request_id":"req_1","rate_limit_remaining":"99","rate_limit_total":"100"})");
  // The warning header becomes the first event, before any stream data. The decoder's error event
  // carries the raw data text and the request id. The one message_stop comes from the complete
  // event, since the unterminated one is dropped.
  const std::vector<std::string> expected = {
      R"({"type":"warning","text":"Policy notice"})",
      R"({"type":"message_start","model":"m-1"})",
      "{\"type\":\"delta\",\"text\":\"caf\xC3\xA9\"}",
      R"({"type":"error","code":"STREAM_ERROR","message":"Stream error: {\"type\":\"error\",\"error\":{}}","request_id":"req_1"})",
      R"({"type":"message_stop"})",
  };
  EXPECT_EQ(r.events, expected);
}

TEST(ChatRequest, HeaderTextRule) {
  struct Case {
    Headers headers;
    std::vector<std::string> events;
    StreamResult result;
  };
  // Each case streams one error event, whose request_id shows whether x-request-id was accepted. A
  // tab is admitted, so "1\t0" survives as the limit. The é bytes in the request id, the ü in the
  // warning and the 0x7F byte each make that header absent, so no warning event appears.
  const Case cases[] = {
      // No header at all: nulls everywhere, also in the decoder's error events.
      {{},
       {R"({"type":"error","code":"STREAM_ERROR","message":"Stream error: {\"type\":\"error\"}","request_id":null})"},
       {}},
      // An empty value is a text; a non-ASCII or control byte makes the header absent.
      {{{"x-quillbrook-warning", ""}, {"x-request-id", "r\xC3\xA9"}, {"x-ratelimit-limit", "1\t0"}},
       {R"({"type":"warning","text":""})",
        R"({"type":"error","code":"STREAM_ERROR","message":"Stream error: {\"type\":\"error\"}","request_id":null})"},
       {std::nullopt, std::nullopt, "1\t0"}},
      {{{"x-quillbrook-warning", "Hinweis \xC3\xBC"}, {"x-ratelimit-remaining", "\x7F"}},
       {R"({"type":"error","code":"STREAM_ERROR","message":"Stream error: {\"type\":\"error\"}","request_id":null})"},
       {}},
  };
  for (const Case& c : cases) {
    FakeHttp http;
    http.respond(200, c.headers, "data: {\"type\":\"error\"}\n\n");
    const Outcome r = run(http, hello());
    ASSERT_TRUE(r.result.ok());
    EXPECT_EQ(r.events, c.events);
    EXPECT_EQ(r.result.value(), c.result);
  }
}

TEST(ChatRequest, ErrorAnswerYieldsOneErrorEventAfterTheWarningThenRejects) {
  struct Case {
    int status;
    std::string body;
    std::string code;
    std::string message;
  };
  // Code and message come from error.type and error.message, either in a top-level error object or
  // under a type "error" wrapper, with surrounding whitespace allowed. If the body lacks either
  // field or is not JSON, the code is HTTP_<status> and the message is the whole body. An empty
  // body gives an empty message, and byte 0xFF becomes U+FFFD (EF BF BD).
  const Case cases[] = {
      {400, R"({"type":"error","error":{"type":"CONTENT_BLOCKED","message":"Blocked by policy"}})", "CONTENT_BLOCKED",
       "Blocked by policy"},
      {401, " {\"error\":{\"message\":\"no key\",\"type\":\"MISSING_API_KEY\",\"param\":null}}\r\n", "MISSING_API_KEY",
       "no key"},
      {502, "<html>Bad gateway</html>", "HTTP_502", "<html>Bad gateway</html>"},
      {500, "", "HTTP_500", ""},
      {429, R"({"error":{"type":"x"}})", "HTTP_429", R"({"error":{"type":"x"}})"},
      {503, "bad \xFF byte", "HTTP_503", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    FakeHttp http;
    // The warning header still becomes an event, ahead of the single error event; the ratelimit
    // header plays no part in the error.
    http.respond(c.status,
                 {{"x-request-id", "req_9"}, {"x-quillbrook-warning", "careful"}, {"x-ratelimit-remaining", "0"}},
                 c.body);
    const Outcome r = run(http, hello());
    ASSERT_FALSE(r.result.ok()) << c.status;
    nlohmann::json event = {{"type", "error"}, {"code", c.code}, {"message", c.message}, {"request_id", "req_9"}};
    ASSERT_EQ(r.events.size(), 2u) << c.status;
    EXPECT_EQ(r.events[0], R"({"type":"warning","text":"careful"})");
    EXPECT_EQ(nlohmann::json::parse(r.events[1]), event) << c.status;
    // The rejection is an ApiError with the same status, code, message and request id as the
    // event.
    EXPECT_EQ(app_error_to_json(r.result.error()),
              app_error_to_json(ApiError{static_cast<std::uint16_t>(c.status), c.code, c.message, "req_9"}))
        << c.status;
  }
}

TEST(ChatRequest, AnErrorBodyThatBreaksOffCountsAsEmpty) {
  FakeHttp http;
  FakeExchange exchange;
  exchange.head = {400, {}};
  // A complete error object arrives, but the body then fails, so the whole body counts as empty.
  // The result is code HTTP_400, an empty message and a null request id, because no header was
  // given.
  exchange.chunks = {R"({"error":{"type":"CONTENT_BLOCKED","message":"m"}})"};
  exchange.failure_after_chunks = net::Failure{FailureKind::kBody, "", "cut"};
  http.push(exchange);
  const Outcome r = run(http, hello());
  EXPECT_EQ(r.events, std::vector<std::string>{R"({"type":"error","code":"HTTP_400","message":"","request_id":null})"});
  EXPECT_EQ(error_json(r), R"({"code":"HTTP_400","kind":"api","message":"","request_id":null,"status":400})");
}

TEST(ChatRequest, FailuresBeforeTheHeadSendNoEvent) {
  // Send and redirect failures come before any head. No event is sent, and the network message
  // names the default /anthropic URL.
  for (FailureKind kind : {FailureKind::kSend, FailureKind::kRedirect}) {
    FakeHttp http;
    http.fail(kind);
    const Outcome r = run(http, hello());
    EXPECT_TRUE(r.events.empty());
    const std::string url = std::string(kBase) + "/anthropic/v1/messages";
    EXPECT_EQ(error_json(r), nlohmann::json({{"kind", "network"},
                                             {"message", kind == FailureKind::kSend
                                                             ? "error sending request for url (" + url + ")"
                                                             : "error following redirect for url (" + url + ")"}})
                                 .dump());
  }

  // A key or token that a header value cannot hold is refused before anything goes out.
  for (auto [key, token] :
       {std::pair<std::string, std::optional<std::string>>{"qb_live_a\r\nX-Injected: 1", std::nullopt},
        {"qb_live_a", std::string("tok\n")},
        {"qb_live_\x7F", std::nullopt}}) {
    // A CR LF in the key, a newline in the token or a 0x7F byte in the key each fail as "builder
    // error" with no request recorded, so the CR LF never starts a second header line.
    FakeHttp http;
    http.respond(200);
    ChatArguments arguments = hello(std::nullopt, token);
    arguments.api_key = key;
    const Outcome r = run(http, arguments);
    EXPECT_EQ(error_json(r), R"({"kind":"network","message":"builder error"})");
    EXPECT_TRUE(http.requests().empty());
    EXPECT_TRUE(r.events.empty());
  }
}

TEST(ChatRequest, AStreamThatBreaksOffKeepsItsEventsAndRejects) {
  FakeHttp http;
  FakeExchange exchange;
  exchange.head = {200, {{"x-request-id", "req_1"}}};
  // The first event is complete; the second breaks off mid-JSON when the body fails, so only "Hi"
  // is delivered.
  exchange.chunks = {"data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\ndata: {\"choices\":[{\"delta\""};
  exchange.failure_after_chunks = net::Failure{FailureKind::kBody, "", "cut"};
  http.push(exchange);
  const Outcome r = run(http, hello("openai"));
  EXPECT_EQ(r.events, std::vector<std::string>{R"({"type":"delta","text":"Hi"})"});
  // A body failure after the head is a network error that names the stream read and the request
  // URL.
  EXPECT_EQ(
      error_json(r),
      R"x({"kind":"network","message":"Stream read error: error reading response body for url (https://api.test/v1/openai/v1/chat/completions)"})x");
}

// A reply that passes a size limit of our own ends the call with an api error
// that the interface does not retry, saying which limit, with the answer's
// status and request id; the events before it stay sent and the rest is not
// read.
TEST(ChatRequest, AReplyPastItsSizeLimitsFailsClearly) {
  // One complete delta event that decodes to "Hi".
  const std::string hi = "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n";
  const std::string filler(64 << 10, 'x');
  std::string comments;  // 64 KiB of events that decode to nothing
  while (comments.size() < filler.size()) comments += ": " + std::string(1019, 'c') + "\n\n";

  struct Case {
    std::vector<std::string> chunks;
    std::string message;
  };
  // The ": " opens an event that never ends. With 17 fillers of 65536 bytes it reaches 2 + 1114112
  // = 1114114 bytes, past 1048576.
  Case endless_event{{hi, ": "}, "An event of the reply's stream is larger than 1 MiB (1048576 bytes)."};
  for (int i = 0; i < 17; ++i) endless_event.chunks.push_back(filler);
  Case endless_reply{{hi}, "The reply's stream is larger than 8 MiB (8388608 bytes)."};
  // 8388608 / 66495 + 1 = 127 copies, or 8444865 bytes: every event is small, but the stream
  // passes 8 MiB.
  endless_reply.chunks.insert(endless_reply.chunks.end(), (8u << 20) / comments.size() + 1, comments);

  for (const Case& c : {endless_event, endless_reply}) {
    FakeHttp http;
    FakeExchange exchange;
    exchange.head = {200, {}};
    exchange.chunks = c.chunks;
    // Reading stops at the limit, so this delta never becomes an event.
    exchange.chunks.push_back(hi);  // never reached
    http.push(exchange);
    const Outcome r = run(http, hello("openai"));
    EXPECT_EQ(r.events, std::vector<std::string>{R"({"type":"delta","text":"Hi"})"}) << c.message;
    // The error keeps the head's status 200 and a null request id, because the head carried none.
    EXPECT_EQ(error_json(r), nlohmann::json({{"code", "REPLY_TOO_LARGE"},
                                             {"kind", "api"},
                                             {"message", c.message},
                                             {"request_id", nullptr},
                                             {"status", 200}})
                                 .dump());
  }
}

// The page stores every reply in local storage (5 MiB for everything): a
// reply whose text passes 1 MiB fails before the delta that passes it.
TEST(ChatRequest, AReplyWhoseTextPassesItsLimitFailsBeforeThatDelta) {
  // Each delta carries 65536 bytes of text. Sixteen are delivered, and the 17th fails before its
  // event is sent, so [DONE] is never read.
  const std::string piece(64 << 10, 'x');
  const std::string delta = "data: {\"choices\":[{\"delta\":{\"content\":\"" + piece + "\"}}]}\n\n";
  FakeHttp http;
  FakeExchange exchange;
  exchange.head = {201, {{"x-request-id", "req_long"}}};
  exchange.chunks.assign(17, delta);  // 16 fill the limit exactly
  exchange.chunks.push_back("data: [DONE]\n\n");
  http.push(exchange);
  // The failure carries status 201 from the head and the request id req_long.
  const Outcome r = run(http, hello("openai"));
  ASSERT_EQ(r.events.size(), 16u);
  EXPECT_EQ(r.events.back(), R"({"type":"delta","text":")" + piece + R"("})");
  EXPECT_EQ(
      error_json(r),
      R"({"code":"REPLY_TOO_LARGE","kind":"api","message":"The reply's text is larger than 1 MiB (1048576 bytes).","request_id":"req_long","status":201})");
}

// The error text keeps the first 64 KiB of the body, without a character the cut split.
TEST(ChatRequest, AnErrorBodyIsCutAtItsLimit) {
  const std::string whole(64 << 10, 'a');
  // 65535 'a' bytes followed by the two-byte é straddle the 65536-byte cut, so the é is dropped
  // whole and the 100000 'b' bytes never appear. A body of exactly 65536 bytes is kept whole.
  const std::string cut = std::string((64 << 10) - 1, 'a') + "\xC3\xA9" + std::string(100'000, 'b');
  for (const auto& [body, message] : {std::pair{whole, whole}, std::pair{cut, std::string((64 << 10) - 1, 'a')}}) {
    FakeHttp http;
    http.respond(502, {}, body);
    const Outcome r = run(http, hello());
    ASSERT_FALSE(r.result.ok());
    // The same cut text is both the rejection's message and the event's.
    EXPECT_EQ(error_message(r.result.error()), message);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(r.events[0])["message"], message);
  }
}

TEST(ChatRequest, StatusesBelow400TakeTheStreamPath) {
  // Even 204, 304 and 399 are read as a stream, and [DONE] yields message_stop.
  for (int status : {200, 204, 304, 399}) {
    FakeHttp http;
    http.respond(status, {}, "data: [DONE]\n\n");
    const Outcome r = run(http, hello());
    ASSERT_TRUE(r.result.ok()) << status;
    EXPECT_EQ(r.events, std::vector<std::string>{R"({"type":"message_stop"})"}) << status;
  }
}

TEST(ChatRequest, EachCallMakesItsOwnClient) {
  FakeHttp http;
  http.respond(200);
  http.respond(200);
  run(http, hello());
  run(http, hello());
  // Two calls make two clients from the same factory.
  EXPECT_EQ(http.clients_made(), 2u);
}

// ---- Through the dispatcher: arguments, channel, answer rule.

class ChatCommand : public ::testing::Test {
 protected:
  // Builds a dispatcher over the fake HTTP factory, dispatches send_message_stream and joins it,
  // so the reply is settled before it is read. The resolver hands out the channel only for id 7,
  // the id that args() puts in onEvent.
  std::shared_ptr<app::testing::FakeReply> call(const nlohmann::json& args,
                                                std::shared_ptr<shell::Channel> channel = nullptr) {
    if (!channel) channel = channel_;
    app::Services services;
    services.http_client_factory = http_.factory();
    services.platform_api_base = kBase;
    app::CommandDispatcher dispatcher(std::move(services), app::command_table(), 1);
    auto reply = std::make_shared<app::testing::FakeReply>();
    shell::Invocation invocation{"send_message_stream", args, reply,
                                 [channel](std::uint64_t id) { return id == 7 ? channel : nullptr; }};
    EXPECT_TRUE(dispatcher.dispatch(invocation));
    dispatcher.join();
    return reply;
  }

  // One message in object form and one in [role, content] array form.
  static nlohmann::json args() {
    return {{"apiKey", kKey},
            {"messages", nlohmann::json::array({nlohmann::json{{"role", "user"}, {"content", "Hi"}},
                                                nlohmann::json::array({"assistant", "Hello"})})},
            {"model", "m-1"},
            {"onEvent", {{"__qbChannel", 7}}}};
  }

  FakeHttp http_;
  std::shared_ptr<app::testing::FakeChannel> channel_ = std::make_shared<app::testing::FakeChannel>();
};

TEST_F(ChatCommand, StreamsIntoTheChannelAndAnswersTheResult) {
  http_.respond(
      200, {{"x-request-id", "req_1"}, {"x-ratelimit-limit", "100"}},
      "data: {\"model\":\"m-1\",\"choices\":[{\"delta\":{\"content\":\"Hey\"},\"finish_reason\":\"stop\"}]}\n\n");
  auto a = args();
  // Null maxTokens and anthropicToken count as absent: the body keeps max_tokens 4096, and no
  // token headers are added.
  a["maxTokens"] = nullptr;
  a["anthropicToken"] = nullptr;
  a["provider"] = "openai";
  auto reply = call(a);
  ASSERT_EQ(reply->state(), app::testing::FakeReply::State::kResolved) << reply->json();
  // rate_limit_remaining is null because the answer had no x-ratelimit-remaining header.
  EXPECT_EQ(reply->json(), R"({"request_id":"req_1","rate_limit_remaining":null,"rate_limit_total":"100"})");
  // One chunk with a model, a delta and finish_reason stop yields three events.
  EXPECT_EQ(channel_->messages(),
            (std::vector<std::string>{R"({"type":"message_start","model":"m-1"})", R"({"type":"delta","text":"Hey"})",
                                      R"({"type":"message_stop"})"}));
  // Array-form messages are read too; "content" comes first whatever the caller's order.
  EXPECT_EQ(
      http_.requests().at(0).body,
      R"({"max_tokens":4096,"messages":[{"content":"Hi","role":"user"},{"content":"Hello","role":"assistant"}],"model":"m-1","stream":true})");
}

TEST_F(ChatCommand, AnErrorAnswerRejectsWithTheApiErrorObject) {
  http_.respond(400, {{"x-request-id", "req_2"}}, R"({"error":{"type":"CONTENT_BLOCKED","message":"No."}})");
  auto reply = call(args());
  ASSERT_EQ(reply->state(), app::testing::FakeReply::State::kRejected);
  EXPECT_EQ(reply->json(),
            R"({"code":"CONTENT_BLOCKED","kind":"api","message":"No.","request_id":"req_2","status":400})");
  // Without a warning header, the channel gets only the error event.
  EXPECT_EQ(
      channel_->messages(),
      std::vector<std::string>{R"({"type":"error","code":"CONTENT_BLOCKED","message":"No.","request_id":"req_2"})"});
}

TEST_F(ChatCommand, BadArgumentsSendNothing) {
  struct Case {
    const char* key;
    nlohmann::json value;  // null: remove the key
    const char* error;
  };
  // A maxTokens of -1 or 4294967296 (2^32), a numeric provider, and a channel id the resolver does
  // not know are each rejected with an invalid args text that names the key.
  const Case cases[] = {
      {"apiKey", nullptr, "invalid args `apiKey` for command `send_message_stream`: missing required key apiKey"},
      {"messages", nlohmann::json::array({nlohmann::json{{"role", "user"}}}),
       "invalid args `messages` for command `send_message_stream`: missing field `content`"},
      {"maxTokens", -1, nullptr},
      {"maxTokens", 4294967296ull, nullptr},
      {"provider", 1, nullptr},
      {"onEvent", {{"__qbChannel", 8}}, nullptr},
  };
  for (const Case& c : cases) {
    auto a = args();
    if (c.value.is_null())
      a.erase(c.key);
    else
      a[c.key] = c.value;
    auto reply = call(a);
    ASSERT_EQ(reply->state(), app::testing::FakeReply::State::kRejected) << c.key;
    // The rejection payload is a JSON string holding the message.
    const std::string text = nlohmann::json::parse(reply->json()).get<std::string>();
    if (c.error)
      EXPECT_EQ(text, c.error);
    else
      EXPECT_TRUE(text.starts_with(std::string("invalid args `") + c.key + "`")) << text;
  }
  // Arguments are checked before any client is made, so nothing is sent and no client exists.
  EXPECT_TRUE(http_.requests().empty());
  EXPECT_EQ(http_.clients_made(), 0u);
}

// A page that has gone away: the events are lost, the request runs to its end.
TEST_F(ChatCommand, AChannelThatThrowsDoesNotStopTheStream) {
  // A channel whose every send throws, counting the attempts.
  struct GoneChannel : shell::Channel {
    int attempts = 0;
    void send(std::string) override {
      ++attempts;
      throw std::runtime_error("page closed");
    }
  };
  auto gone = std::make_shared<GoneChannel>();
  http_.respond(200, {{"x-quillbrook-warning", "w"}}, "data: [DONE]\n\ndata: [DONE]\n\n");
  auto reply = call(args(), gone);
  EXPECT_EQ(reply->state(), app::testing::FakeReply::State::kResolved);
  // Three sends: the warning and one message_stop for each [DONE]. The stream went on after every
  // throw and after the first [DONE].
  EXPECT_EQ(gone->attempts, 3);
}

}  // namespace
}  // namespace qb::gateway
