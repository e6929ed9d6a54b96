// The model catalogue against a scripted HTTP client: route and headers per
// provider and token, the fallback lists, the filter and renaming, the
// byte-wise stable sort, the parse failure and the answer's JSON.

#include "gateway/models_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_dispatcher.h"
#include "net/fake_http_client.h"
#include "tests/unit/app/fakes.h"

namespace qb::gateway {
namespace {

using net::FailureKind;
using net::FakeHttp;
using net::Headers;

// Base URL given to list_models. The tests expect each request URL to be this text with the route
// path appended directly, as in kBase + "/openai/v1/models".
constexpr const char* kBase = "https://api.test/v1";
// API key used in every request. It is sent as "Bearer qb_test_key" in Authorization, or as
// x-api-key when a token is given.
constexpr const char* kKey = "qb_test_key";

// Calls list_models with a fresh client from the fake. ModelsArguments takes key, token, provider
// in that order, while this helper takes provider before token, so a caller passing only a
// provider needs no placeholder.
Result<std::vector<ModelSummary>> list(FakeHttp& http, std::optional<std::string> provider = std::nullopt,
                                       std::optional<std::string> token = std::nullopt) {
  return list_models(ModelsArguments{kKey, std::move(token), std::move(provider)}, kBase, http.factory());
}

// Reduces results to their display names, so fallback lists can be compared in order.
std::vector<std::string> names(const std::vector<ModelSummary>& models) {
  std::vector<std::string> out;
  for (const ModelSummary& m : models) out.push_back(m.display_name);
  return out;
}

// Provider matching is exact. Only "anthropic" or no provider adds the version header, and only
// "openai" switches the path; "OpenAI", "mistral" and "" take the default path without the version
// header. A token, even an empty one, moves the key to x-api-key and sends "Bearer " plus the
// token, after the version header when that is present. Headers compare as an ordered list, so
// their order matters.
TEST(ModelsRequest, RouteAndHeadersFollowProviderAndToken) {
  const net::Header version{"anthropic-version", "2023-06-01"};
  const net::Header bearer_key{"Authorization", std::string("Bearer ") + kKey};
  const net::Header api_key{"x-api-key", kKey};
  struct Case {
    std::optional<std::string> provider;
    std::optional<std::string> token;
    std::string path;
    Headers headers;
  };
  const std::string anthropic = "/anthropic/v1/models";
  const Case cases[] = {
      {std::nullopt, std::nullopt, anthropic, {version, bearer_key}},
      {"anthropic", std::nullopt, anthropic, {version, bearer_key}},
      // Other words share the Anthropic path but send no version.
      {"mistral", std::nullopt, anthropic, {bearer_key}},
      {"OpenAI", std::nullopt, anthropic, {bearer_key}},
      {"", std::nullopt, anthropic, {bearer_key}},
      {"openai", std::nullopt, "/openai/v1/models", {bearer_key}},
      {std::nullopt, "", anthropic, {version, api_key, {"Authorization", "Bearer "}}},
      {"openai", "tok", "/openai/v1/models", {api_key, {"Authorization", "Bearer tok"}}},
  };
  for (const Case& c : cases) {
    // Label for failure messages, such as "openai with token". A missing provider shows as
    // "(none)".
    const std::string label = c.provider.value_or("(none)") + (c.token ? " with token" : "");
    FakeHttp http;
    // A failure status still yields the built-in list. So ok() holds, and the test only needs the
    // recorded request.
    http.respond(500);
    ASSERT_TRUE(list(http, c.provider, c.token).ok()) << label;
    // at(0) throws rather than reading past an empty record if nothing was sent.
    const net::Request sent = http.requests().at(0);
    EXPECT_EQ(sent.method, "GET") << label;
    EXPECT_EQ(sent.url, kBase + c.path) << label;
    EXPECT_EQ(sent.headers, c.headers) << label;
    EXPECT_EQ(sent.body, "") << label;
  }
}

// A status outside 2xx (302 included), or a success whose list is empty after filtering, gives the
// fallback. Every provider except "openai" gets the list in claude, and the fallback keeps its own
// order rather than the byte-wise sort.
TEST(ModelsRequest, FailureStatusesAndEmptyListsGiveTheBuiltInListInItsOwnOrder) {
  const std::vector<std::string> claude = {"Claude Sonnet 4.5", "Claude Opus 4.5", "Claude Haiku 4.5"};
  const std::vector<std::string> gpt = {"GPT-4o", "GPT-4o Mini", "GPT-4 Turbo"};
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> provider;
    std::vector<std::string> expected;
  };
  // The sixth case keeps nothing on the "anthropic" side, because only an exact "model" type
  // survives; "embedding", a missing type and "Model" are all dropped, so the fallback fills in.
  // The 500 case shows a non-JSON body is not parsed on a failure status.
  const Case cases[] = {
      {401, R"({"error":"x"})", std::nullopt, claude},
      {404, "", "openai", gpt},
      {500, "not json at all", "mistral", claude},
      {302, "", "openai", gpt},
      {200, R"({"data":[]})", std::nullopt, claude},
      {200, R"({"data":[{"id":"e","type":"embedding"},{"id":"u"},{"id":"M","type":"Model"}]})", "anthropic", claude},
      {204, R"({"data":[]})", "openai", gpt},
  };
  for (const Case& c : cases) {
    FakeHttp http;
    http.respond(c.status, {}, c.body);
    auto models = list(http, c.provider);
    ASSERT_TRUE(models.ok()) << c.status << " " << c.body;
    EXPECT_EQ(names(models.value()), c.expected) << c.status << " " << c.body;
    // Every fallback entry carries type "model".
    for (const ModelSummary& m : models.value()) EXPECT_EQ(m.type, "model");
  }
  // Spot checks of the fallback entries: index 0 of the "openai" list, and index 2 of the list an
  // unknown provider "x" receives.
  EXPECT_EQ(fallback_models("openai")[0], (ModelSummary{"gpt-4o", "GPT-4o", "model"}));
  EXPECT_EQ(fallback_models("x")[2], (ModelSummary{"claude-haiku-4-5-20251001", "Claude Haiku 4.5", "model"}));
}

// Reading this exchange's body would fail. Since the call still succeeds, list_models must answer
// 503 with the fallback without reading the body.
TEST(ModelsRequest, ABodyIsNotReadOnAFailureStatus) {
  FakeHttp http;
  net::FakeExchange exchange;
  exchange.head = {503, {}};
  exchange.chunks = {"partial"};
  exchange.failure_after_chunks = net::Failure{FailureKind::kBody, "", "cut"};
  http.push(exchange);
  EXPECT_TRUE(list(http).ok());
}

// First case: "B" (0x42) sorts before "a" (0x61) and "b", and the "Model" entry is dropped. Second
// case: a missing or empty display_name takes the id, " " (0x20) comes first, and "GPT-4" precedes
// "GPT-4o" as its prefix. The two "Same" entries keep their input order, z then a.
TEST(ModelsRequest, FiltersRenamesAndSortsBytewiseAndStably) {
  struct Case {
    std::optional<std::string> provider;
    std::string body;
    std::vector<ModelSummary> expected;
  };
  const Case cases[] = {
      {"anthropic",
       R"({"data":[{"id":"1","display_name":"b","type":"model"},{"id":"2","display_name":"a","type":"model"},
                   {"id":"3","display_name":"B","type":"model"},{"id":"4","display_name":"x","type":"Model"}]})",
       {{"3", "B", "model"}, {"2", "a", "model"}, {"1", "b", "model"}}},
      // Equal names keep the platform's order; an empty name sorts under the id; a blank is a name.
      {std::nullopt,
       R"({"data":[{"id":"z","display_name":"Same","type":"model"},{"id":"GPT-4o","type":"model"},
                   {"id":"a","display_name":"Same","type":"model"},{"id":"GPT-4","display_name":"","type":"model"},
                   {"id":"s","display_name":" ","type":"model"}]})",
       {{"s", " ", "model"},
        {"GPT-4", "GPT-4", "model"},
        {"GPT-4o", "GPT-4o", "model"},
        {"z", "Same", "model"},
        {"a", "Same", "model"}}},
      // Non-ASCII sorts after ASCII (bytes compared unsigned).
      {std::nullopt,
       "{\"data\":[{\"id\":\"u\",\"display_name\":\"\xC3\x84rger\",\"type\":\"model\"},"
       "{\"id\":\"v\",\"display_name\":\"zed\",\"type\":\"model\"}]}",
       {{"v", "zed", "model"}, {"u", "\xC3\x84rger", "model"}}},
      // OpenAI side: every entry stays, its own type kept, the id as the name when none is given.
      {"openai",
       R"({"object":"list","data":[{"id":"m2","object":"model","owned_by":"o"},
                                   {"id":"e1","type":"embedding","owned_by":"o"},{"id":"m1","object":"model"}]})",
       {{"e1", "e1", "embedding"}, {"m1", "m1", "model"}, {"m2", "m2", "model"}}},
      // One entry kept: a list of one, the fallback not added.
      {"anthropic",
       R"({"data":[{"id":"only","type":"model"},{"id":"x","type":"other"}]})",
       {{"only", "only", "model"}}},
      // The array form of an entry reads too.
      {"openai", R"({"data":[["", "", ""]]})", {{"", "", "model"}}},
  };
  for (const Case& c : cases) {
    FakeHttp http;
    // A text/plain Content-Type does not stop the body from being read as JSON.
    http.respond(200, {{"Content-Type", "text/plain"}}, c.body);
    auto models = list(http, c.provider);
    ASSERT_TRUE(models.ok()) << c.body;
    EXPECT_EQ(models.value(), c.expected) << c.body;
  }
}

// Each body fails for a different reason: no data member, not JSON, a null list, a null
// display_name, extra bytes before the object, trailing text, a byte that is not UTF-8, and an
// empty body. All of them give the same network error text.
TEST(ModelsRequest, AnUnreadableSuccessBodyIsANetworkError) {
  for (const std::string body :
       {"{}", "not json", R"({"data":null})", R"({"data":[{"id":"a","display_name":null}]})",
        "\xEF\xBB\xBF{\"data\":[]}", R"({"data":[{"id":"a"}]} x)", "{\"data\":[{\"id\":\"\xFF\"}]}", ""}) {
    FakeHttp http;
    http.respond(200, {}, body);
    auto models = list(http);
    ASSERT_FALSE(models.ok()) << body;
    EXPECT_EQ(app_error_to_json(models.error()).dump(),
              R"({"kind":"network","message":"Failed to parse models response"})")
        << body;
  }
  // A transport failure after a complete-looking chunk is still reported with the parse text, not
  // with the client's "cut" description.
  FakeHttp http;
  net::FakeExchange cut;
  cut.chunks = {R"({"data":[{"id":"a","type":"model"}]})"};
  cut.failure_after_chunks = net::Failure{FailureKind::kBody, "", "cut"};
  http.push(cut);
  auto models = list(http);
  ASSERT_FALSE(models.ok());
  EXPECT_EQ(error_message(models.error()), "Failed to parse models response");
}

// The body is valid JSON holding one entry, but its display name spans 65 × 65536 = 4,259,840
// bytes, so the failure comes from the cap on the response size.
TEST(ModelsRequest, AListPastItsSizeLimitIsANetworkError) {
  FakeHttp http;
  net::FakeExchange exchange;
  exchange.head = {200, {}};
  exchange.chunks = {R"({"data":[{"id":"m","type":"model","display_name":")"};
  // 64 << 10 is 65536 bytes per chunk.
  for (int i = 0; i < 65; ++i) exchange.chunks.push_back(std::string(64 << 10, 'x'));
  exchange.chunks.push_back(R"("}]})");
  http.push(exchange);
  // Same call as list() with no provider or token, written out in full.
  auto listed = list_models({kKey, std::nullopt, std::nullopt}, kBase, http.factory());
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(app_error_to_json(listed.error()).dump(),
            R"({"kind":"network","message":"Failed to parse models response"})");
}

// The message names the URL but leaves out the client's own detail text.
TEST(ModelsRequest, SendFailuresCarryTheClientsText) {
  FakeHttp http;
  http.fail(FailureKind::kSend);
  auto models = list(http, "openai");
  ASSERT_FALSE(models.ok());
  EXPECT_EQ(app_error_to_json(models.error()).dump(),
            R"x({"kind":"network","message":"error sending request for url (https://api.test/v1/openai/v1/models)"})x");

  // A key holding CR LF cannot form a header value. The request builder therefore fails with
  // "builder error" and nothing reaches the client, as the empty request record shows.
  FakeHttp refused;
  refused.respond(200);
  auto injected =
      list_models(ModelsArguments{"qb_live_\r\nX: 1", std::nullopt, std::nullopt}, kBase, refused.factory());
  ASSERT_FALSE(injected.ok());
  EXPECT_EQ(error_message(injected.error()), "builder error");
  EXPECT_TRUE(refused.requests().empty());
}

// Runs the command end to end: arguments come under their interface names, a null anthropicToken
// counts as no token, and the reply is a compact JSON array.
TEST(ModelsCommand, AnswersACompactArrayThroughTheDispatcher) {
  FakeHttp http;
  // owned_by is dropped from the answer and the missing type becomes "model". The escaped quotes
  // must come back escaped the same way.
  http.respond(200, {}, R"({"data":[{"id":"gpt-4o","display_name":"GPT-4o \"o\"","owned_by":"x"}]})");
  app::Services services;
  services.http_client_factory = http.factory();
  services.platform_api_base = kBase;
  app::CommandDispatcher dispatcher(std::move(services), app::command_table(), 1);
  auto reply = std::make_shared<app::testing::FakeReply>();
  shell::Invocation invocation{
      "list_models", {{"apiKey", kKey}, {"anthropicToken", nullptr}, {"provider", "openai"}}, reply, nullptr};
  ASSERT_TRUE(dispatcher.dispatch(invocation));
  // Waits for the dispatched work to end before the reply is read, so the state checked below is
  // final.
  dispatcher.join();
  ASSERT_EQ(reply->state(), app::testing::FakeReply::State::kResolved) << reply->json();
  EXPECT_EQ(reply->json(), R"([{"id":"gpt-4o","display_name":"GPT-4o \"o\"","type":"model"}])");
  // The fallback renders in its own order, each entry with keys id, display_name, type.
  EXPECT_EQ(models_to_response(fallback_models("anthropic")),
            R"([{"id":"claude-sonnet-4-5-20250929","display_name":"Claude Sonnet 4.5","type":"model"},)"
            R"({"id":"claude-opus-4-5-20250929","display_name":"Claude Opus 4.5","type":"model"},)"
            R"({"id":"claude-haiku-4-5-20251001","display_name":"Claude Haiku 4.5","type":"model"}])");
}

}  // namespace
}  // namespace qb::gateway
