// The platform-neutral part of the HTTP client: failure texts, the builder
// check, header lookup, fetch(), exchange() and the scripted fake.
#include <gtest/gtest.h>

#include "net/fake_http_client.h"
#include "net/http_client.h"

namespace qb::net {
namespace {

// Each kind has a fixed text, and only the builder text leaves the URL out. The detail string
// never appears in any of them.
TEST(FailureText, EachKindHasItsOneLineDescription) {
  const std::string url = "https://api.example/v1/anthropic/v1/messages?x=1";
  EXPECT_EQ(describe({FailureKind::kBuilder, url, "detail"}), "builder error");
  EXPECT_EQ(describe({FailureKind::kSend, url, "detail"}), "error sending request for url (" + url + ")");
  EXPECT_EQ(describe({FailureKind::kRedirect, url, "detail"}), "error following redirect for url (" + url + ")");
  EXPECT_EQ(describe({FailureKind::kBody, url, "detail"}), "error reading response body for url (" + url + ")");
  // Raw bytes from 0x80 up (a server's Location header) are written percent-encoded.
  EXPECT_EQ(describe({FailureKind::kRedirect, "http://h.example/caf\xC3\xA9?q=\xFF%41", "detail"}),
            "error following redirect for url (http://h.example/caf%C3%A9?q=%FF%41)");
}

// check_request runs before anything is sent. A refused request comes back as a kBuilder failure
// whose text is only "builder error", so the refused request's URL and header values stay out of
// the message.
TEST(BuilderCheck, RefusesWhatCouldInjectOrBreakTheRequest) {
  struct Case {
    const char* what;
    Request request;
    bool refused;
  };
  const std::string url = "https://h.example/p";
  // Each header case is the same POST with a JSON content type plus one header under test, so a
  // refusal can only come from that added pair.
  auto with_header = [&](std::string name, std::string value) {
    return Request{"POST", url, {{"Content-Type", "application/json"}, {std::move(name), std::move(value)}}, "{}"};
  };
  // Values may hold a tab, be empty, or carry bytes above 0x7F, while any other control byte (CR,
  // LF, NUL, DEL, ESC) refuses them. Names must be non-empty and free of space and colon. The
  // method and the URL are checked too, and an empty URL is refused.
  const Case cases[] = {
      {"plain request", with_header("Authorization", "Bearer sk_live_abc"), false},
      {"tab and empty value pass", with_header("x-api-key", "a\tb"), false},
      {"empty value", with_header("x-api-key", ""), false},
      {"bytes above 0x7F pass", with_header("x-note", "caf\xC3\xA9"), false},
      {"CR LF injection", with_header("x-api-key", "k\r\nX-Injected: 1"), true},
      {"bare LF", with_header("Authorization", "Bearer a\nb"), true},
      {"NUL", with_header("x-api-key", std::string("a\0b", 3)), true},
      {"DEL", with_header("x-api-key", "a\x7F"), true},
      {"other control", with_header("x-api-key", "a\x1B"), true},
      {"name with space", with_header("Bad Name", "v"), true},
      {"name with colon", with_header("x:y", "v"), true},
      {"empty name", with_header("", "v"), true},
      {"method not a token", Request{"GE T", url, {}, {}}, true},
      {"URL with a space", Request{"GET", "https://h.example/a b", {}, {}}, true},
      {"URL with CR LF", Request{"GET", "https://h.example/\r\nX: 1", {}, {}}, true},
      {"empty URL", Request{"GET", "", {}, {}}, true},
  };
  for (const Case& c : cases) {
    auto checked = check_request(c.request);
    // A failed check means refused, and the label names the case that disagreed.
    EXPECT_EQ(!checked.ok(), c.refused) << c.what;
    if (!checked.ok()) {
      EXPECT_EQ(checked.error().kind, FailureKind::kBuilder) << c.what;
      EXPECT_EQ(describe(checked.error()), "builder error") << c.what;
    }
  }
}

// header() compares names without regard to case and returns the first entry that matches, in list
// order, so the later "x-request-id" is never returned. The result is an optional that is empty
// only when no entry matches.
TEST(HeaderLookup, IgnoresCaseAndTakesTheFirstValue) {
  const ResponseHead head{
      200, {{"X-Request-Id", "first"}, {"content-type", "text/plain"}, {"x-request-id", "second"}, {"x-empty", ""}}};
  EXPECT_EQ(head.header("x-request-id"), "first");
  EXPECT_EQ(head.header("X-REQUEST-ID"), "first");
  EXPECT_EQ(head.header("Content-Type"), "text/plain");
  EXPECT_EQ(head.header("x-empty"), "");  // present and empty is not absent
  EXPECT_FALSE(head.header("x-ratelimit-limit").has_value());
  // A prefix of a present name does not match, because the whole name is compared.
  EXPECT_FALSE(head.header("x-request-i").has_value());
}

// FakeHttp serves the entries queued by respond(), push() and fail() in that order, one per send,
// whichever factory-made client sends it. Every request that passed the builder check is recorded,
// including the one sent after the script ran out.
TEST(FakeHttp, ServesTheScriptInOrderAndRecordsEachRequest) {
  FakeHttp fake;
  fake.respond(200, {{"x-request-id", "r1"}}, "whole body");
  FakeExchange streamed;
  streamed.head = {200, {}};
  streamed.chunks = {"a", "b", "c"};
  // The failure's URL is left empty, and the Fetch test below shows the described text still
  // carrying the request's URL.
  streamed.failure_after_chunks = Failure{FailureKind::kBody, "", "cut"};
  fake.push(streamed);
  fake.fail(FailureKind::kSend);

  auto factory = fake.factory();
  const Request first{
      "POST", "https://h.example/one", {{"Content-Type", "application/json"}, {"x-api-key", "k"}}, "{}"};
  // fetch gathers the whole body into one string and keeps the head next to it.
  auto whole = fetch(*factory(), first);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole.value().body, "whole body");
  EXPECT_EQ(whole.value().head.header("X-Request-Id"), "r1");

  std::string seen;
  auto stopped = factory()->send(
      Request{"GET", "https://h.example/two", {}, {}}, [](const ResponseHead&) { return true; },
      [&](std::string_view chunk) {
        seen += chunk;
        // After "a" the size is 1, so the handler goes on. After "b" the size is 2, so it returns
        // false, and neither "c" nor the scripted cut after the chunks is ever delivered.
        return seen.size() < 2;  // stop after the second chunk
      });
  EXPECT_TRUE(stopped.ok()) << "a handler that stops is not a failure";
  EXPECT_EQ(seen, "ab");

  // The third entry is a send failure, and its text names this request's URL.
  auto refused = factory()->send(Request{"GET", "https://h.example/three", {}, {}}, {}, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(describe(refused.error()), "error sending request for url (https://h.example/three)");

  // Nothing scripted is left: the next request fails to send.
  auto exhausted = factory()->send(Request{"GET", "https://h.example/four", {}, {}}, {}, {});
  ASSERT_FALSE(exhausted.ok());
  EXPECT_EQ(exhausted.error().kind, FailureKind::kSend);

  // The exhausted send still counts both as a client made and as a recorded request, which makes
  // four of each.
  EXPECT_EQ(fake.clients_made(), 4u);
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].headers, first.headers);
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[3].url, "https://h.example/four");
}

// A request refused by check_request fails before the script is touched. Nothing is recorded, and
// the one scripted answer stays pending for the next send.
TEST(FakeHttp, AppliesTheBuilderCheckAndSendsNothing) {
  FakeHttp fake;
  fake.respond(200);
  auto refused = fake.factory()()->send(Request{"GET", "https://h.example/", {{"x-api-key", "a\r\nb"}}, {}}, {}, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(describe(refused.error()), "builder error");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(fake.pending(), 1u);
}

// fetch succeeds whenever a head arrived, even with a 502 and a cut body. The partial body and the
// body failure come back together, and the failure's text names the request URL.
TEST(Fetch, KeepsTheHeadWhenTheBodyFailsMidway) {
  FakeHttp fake;
  FakeExchange exchange;
  exchange.head = {502, {}};
  exchange.chunks = {"part"};
  exchange.failure_after_chunks = Failure{FailureKind::kBody, "", "cut"};
  fake.push(exchange);
  auto result = fetch(*fake.factory()(), Request{"GET", "https://h.example/models", {}, {}});
  ASSERT_TRUE(result.ok());
  const auto& response = result.value();
  EXPECT_EQ(response.head.status, 502);
  EXPECT_EQ(response.body, "part");
  ASSERT_TRUE(response.body_failure.has_value());
  EXPECT_EQ(describe(*response.body_failure), "error reading response body for url (https://h.example/models)");
}

// A client that returns from send() with neither a head nor a failure.
class SilentClient : public HttpClient {
 public:
  // It reports success without calling either handler.
  Result<Unit, Failure> send(const Request&, const HeadHandler&, const ChunkHandler&) override { return Unit{}; }
};

// exchange makes a client from the factory and sends the request. Each way of ending with no head
// becomes a failure, and the head handler is never called in any of them.
TEST(Exchange, NamesTheFailureOfEveryRequestThatGotNoHead) {
  FakeHttp refusing;
  refusing.fail(FailureKind::kRedirect);
  struct Case {
    const char* what;
    HttpClientFactory factory;
    std::string expected;
  };
  // A missing factory and a factory that yields a null client both count as builder errors. A send
  // that succeeds without a head is turned into a send failure naming the URL.
  const Case cases[] = {
      {"no factory", {}, "builder error"},
      {"no client made", [] { return std::unique_ptr<HttpClient>(); }, "builder error"},
      {"send failed", refusing.factory(), "error following redirect for url (https://h.example/x)"},
      {"send broke its contract", [] { return std::unique_ptr<HttpClient>(new SilentClient); },
       "error sending request for url (https://h.example/x)"},
  };
  for (const Case& c : cases) {
    bool head_called = false;
    const auto sent = exchange(c.factory, Request{"GET", "https://h.example/x", {}, {}},
                               [&](const ResponseHead&) { return head_called = true; }, {});
    ASSERT_FALSE(sent.ok()) << c.what;
    EXPECT_EQ(describe(sent.error()), c.expected) << c.what;
    EXPECT_FALSE(head_called) << c.what;
  }
}

// A body cut after the head is not an error of exchange itself. The handlers get the head and both
// chunks, and the cut is reported in body_failure on the success value.
TEST(Exchange, ReportsABodyCutShortApartFromTheHead) {
  FakeHttp fake;
  FakeExchange scripted;
  scripted.head = {200, {}};
  scripted.chunks = {"a", "b"};
  scripted.failure_after_chunks = Failure{FailureKind::kBody, "", "cut"};
  fake.push(scripted);
  std::optional<int> status;
  std::string body;
  const auto sent = exchange(
      fake.factory(), Request{"GET", "https://h.example/x", {}, {}},
      [&](const ResponseHead& head) {
        status = head.status;
        return true;
      },
      [&](std::string_view chunk) {
        body += chunk;
        return true;
      });
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "ab");
  ASSERT_TRUE(sent.value().body_failure.has_value());
  EXPECT_EQ(sent.value().body_failure->kind, FailureKind::kBody);
}

}  // namespace
}  // namespace qb::net
