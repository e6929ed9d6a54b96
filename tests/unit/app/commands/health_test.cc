// The connection health check against a scripted HTTP client and a scripted
// monotonic clock: the request, the three outcomes, the latency arithmetic and
// the answer's JSON.

#include "app/commands/health.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>

#include "app/command_dispatcher.h"
#include "net/fake_http_client.h"
#include "tests/unit/app/fakes.h"

namespace qb::app::health {
namespace {

using namespace std::chrono_literals;
using net::FailureKind;
using net::FakeHttp;
using std::chrono::steady_clock;

constexpr const char* kAppBase = "https://app.test";

// Hands out the given offsets from an arbitrary origin, one per reading.
MonotonicClock scripted_clock(std::deque<std::chrono::nanoseconds> readings, int* reads = nullptr) {
  // The script lives behind a shared_ptr so that the lambda, which is not mutable, can still pop
  // readings, and so that every copy of the returned clock advances one common script.
  auto shared = std::make_shared<std::deque<std::chrono::nanoseconds>>(std::move(readings));
  return [shared, reads] {
    // Counting each call lets a test prove how many times the code under test read the clock.
    if (reads) ++*reads;
    // The script must hold at least one reading, because front() is called on every read.
    const auto at = steady_clock::time_point(1000s) + shared->front();
    // The last reading is never popped, so later reads repeat it: {0ns, 12.9ms} yields 0, then
    // 12.9ms on every read after that.
    if (shared->size() > 1) shared->pop_front();
    return at;
  };
}

// Elapsed time is cut toward zero and negatives become 0: 12.9ms gives 12, 999999ns gives 0,
// 3723s+5ms gives 3723005, and -5ms gives 0.
TEST(HealthLatency, WholeMillisecondsDropTheRemainder) {
  const std::pair<std::chrono::nanoseconds, std::uint64_t> cases[] = {
      {12'900'000ns, 12}, {1'000'400'000ns, 1000},  {999'999ns, 0}, {0ns, 0},
      {1ms, 1},           {3723s + 5ms, 3'723'005}, {-5ms, 0},
  };
  // Streaming elapsed.count() into the failure message names the case that broke.
  for (const auto& [elapsed, ms] : cases) EXPECT_EQ(whole_milliseconds(elapsed), ms) << elapsed.count();
}

TEST(HealthCheck, SendsOneBareHeadAndJudgesTheStatus) {
  struct Case {
    int status;
    ConnectionStatus expected;
  };
  // Statuses 200 through 399 count as connected, while 199 and anything from 400 up are reported
  // as "Platform returned HTTP <status>"; every case has the same latency of 12.
  const Case cases[] = {
      {200, {true, 12, std::nullopt}},
      {204, {true, 12, std::nullopt}},
      {304, {true, 12, std::nullopt}},
      {399, {true, 12, std::nullopt}},
      {199, {false, 12, "Platform returned HTTP 199"}},
      {400, {false, 12, "Platform returned HTTP 400"}},
      {404, {false, 12, "Platform returned HTTP 404"}},
      {503, {false, 12, "Platform returned HTTP 503"}},
  };
  for (const Case& c : cases) {
    FakeHttp http;
    net::FakeExchange exchange;
    exchange.head = {c.status, {{"Content-Length", "5"}}};
    exchange.chunks = {"ok"};
    // The scripted body fails after its single chunk, yet no expected result carries that failure,
    // so the check must judge from the status line alone.
    exchange.failure_after_chunks = net::Failure{FailureKind::kBody, "", "never read"};
    http.push(exchange);
    int reads = 0;
    // Readings of 0 and 12.9ms give an elapsed time of 12.9ms, which the check reports as 12.
    EXPECT_EQ(check_connection(kAppBase, http.factory(), scripted_clock({0ns, 12'900'000ns}, &reads)), c.expected)
        << c.status;
    // Exactly two readings: one before the request and one after it.
    EXPECT_EQ(reads, 2);
    const net::Request sent = http.requests().at(0);
    EXPECT_EQ(sent.method, "HEAD");
    EXPECT_EQ(sent.url, "https://app.test/api/health");
    EXPECT_TRUE(sent.headers.empty());
    EXPECT_TRUE(sent.body.empty());
  }
}

TEST(HealthCheck, AFailedRequestReportsTheClientsTextAndTheTimeUntilTheFailure) {
  const std::pair<FailureKind, std::string> cases[] = {
      {FailureKind::kSend, "Connection failed: error sending request for url (https://app.test/api/health)"},
      {FailureKind::kRedirect, "Connection failed: error following redirect for url (https://app.test/api/health)"},
      {FailureKind::kBuilder, "Connection failed: builder error"},
  };
  for (const auto& [kind, text] : cases) {
    FakeHttp http;
    // The request fails outright with this kind, and the expected text is the client's own
    // description prefixed with "Connection failed: ".
    http.fail(kind);
    // Readings of 5s and 6s+400us span 1.0004s, which gives 1000; the latency still runs up to the
    // failure.
    EXPECT_EQ(check_connection(kAppBase, http.factory(), scripted_clock({5s, 6s + 400us})),
              (ConnectionStatus{false, 1000, text}));
  }
}

TEST(HealthCheck, AnswersJsonWithTheMembersInOrder) {
  // The members come in a fixed order, and a missing error is written as null.
  EXPECT_EQ(connection_status_to_response({true, 12, std::nullopt}),
            R"({"connected":true,"latency_ms":12,"error":null})");
  // The largest uint64 value is printed with all of its digits, with no floating-point rounding.
  EXPECT_EQ(connection_status_to_response({false, 18446744073709551615u, "Platform returned HTTP 404"}),
            R"({"connected":false,"latency_ms":18446744073709551615,"error":"Platform returned HTTP 404"})");
}

// Through the dispatcher: the key is required but sent nowhere.
TEST(HealthCommand, TheApiKeyTakesNoPart) {
  FakeHttp http;
  http.respond(204);
  // One scripted answer is queued for each of the two dispatches in the loop below.
  http.respond(204);
  Services services;
  services.http_client_factory = http.factory();
  services.platform_app_base = kAppBase;
  // Each call takes two readings in turn: 0 and 2.5ms give 2 for the first call, and 10s and
  // 10s+7ms give 7 for the second.
  services.monotonic_clock = scripted_clock({0ns, 2'500'000ns, 10s, 10s + 7ms});
  CommandDispatcher dispatcher(std::move(services), command_table(), 1);

  std::vector<std::string> answers;
  // Both an empty key and a non-empty key are accepted; the key is only checked to be a string.
  for (const char* key : {"", "qb_live_secret-key"}) {
    auto reply = std::make_shared<testing::FakeReply>();
    shell::Invocation invocation{"check_connection", {{"apiKey", key}}, reply, nullptr};
    ASSERT_TRUE(dispatcher.dispatch(invocation));
    ASSERT_TRUE(reply->wait());
    ASSERT_EQ(reply->state(), testing::FakeReply::State::kResolved);
    answers.push_back(reply->json());
  }
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"connected":true,"latency_ms":2,"error":null})",
                                               R"({"connected":true,"latency_ms":7,"error":null})"}));
  ASSERT_EQ(http.requests().size(), 2u);
  for (const net::Request& sent : http.requests()) {
    EXPECT_TRUE(sent.headers.empty());
    // The key's text must not leak into the URL.
    EXPECT_EQ(sent.url.find("secret"), std::string::npos);
  }

  auto reply = std::make_shared<testing::FakeReply>();
  shell::Invocation missing{"check_connection", {{"apiKey", nullptr}}, reply, nullptr};
  ASSERT_TRUE(dispatcher.dispatch(missing));
  // The state is read without wait(), so a rejected argument must already have settled the reply
  // when dispatch returns.
  EXPECT_EQ(reply->state(), testing::FakeReply::State::kRejected);
  EXPECT_EQ(reply->json(),
            "\"invalid args `apiKey` for command `check_connection`: invalid type: null, expected a string\"");
  // The count is still 2, so the rejected call reached the network not at all.
  EXPECT_EQ(http.requests().size(), 2u);
}

}  // namespace
}  // namespace qb::app::health
