// The token exchange: the strict token response reader, the form body, the
// state check on the pasted text, the three outcomes and their texts, and
// expires_at from the wall clock. Driven through a scripted HTTP client.

#include <chrono>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/commands/oauth_commands.h"
#include "app/commands/oauth_token_response.h"
#include "net/fake_http_client.h"

namespace qb::app::oauth {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;
// This is the largest uint64 value, used for the saturation cases.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// A fixed wall-clock reading in seconds since the epoch.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr const char* kTokenUrl = "https://auth.example/oauth/token";
// The state is 32 characters from the base64url alphabet, the only form that code_to_redeem
// accepts after a '#'.
constexpr const char* kState = "AbCdEfGhIjKlMnOpQrStUvWxYz012345";

TEST(TokenResponse, ReadsStrictly) {
  struct Case {
    const char* body;
    bool reads;
    const char* access = "";
    std::optional<std::string> refresh = std::nullopt;
    std::optional<std::uint64_t> expires_in = std::nullopt;
  };
  // An expires_in value is read only when it is a non-negative integer literal that fits in
  // uint64, so 1.0, 1e3, -1, a quoted number and 2^64 all fail. The access_token member must be a
  // string. A refresh_token or expires_in may be null or absent, but token_type may not be null.
  // Duplicate keys, trailing text and truncated input are all refused, while surrounding
  // whitespace is allowed.
  const Case cases[] = {
      {R"({"access_token":"at"})", true, "at"},
      {R"({"access_token":"at","refresh_token":"rt","expires_in":7200,"token_type":"Bearer"})", true, "at", "rt", 7200},
      {R"({"access_token":"at","refresh_token":null,"expires_in":null})", true, "at"},
      {R"({"access_token":"at","expires_in":18446744073709551615})", true, "at", std::nullopt, kMax},
      {" \t\r\n{\"access_token\":\"at\",\"expires_in\":0} \n", true, "at", std::nullopt, 0},
      // Unknown members of any type are skipped.
      {R"({"scope":["openid"],"id_token":null,"access_token":"at","x":{"y":[1.5,true]},"expires_in":1})", true, "at",
       std::nullopt, 1},
      {R"({"access_token":"at","expires_in":-1})", false},
      {R"({"access_token":"at","expires_in":1.5})", false},
      {R"({"access_token":"at","expires_in":1.0})", false},
      {R"({"access_token":"at","expires_in":1e3})", false},
      {R"({"access_token":"at","expires_in":"3600"})", false},
      {R"({"access_token":"at","expires_in":18446744073709551616})", false},
      {R"({"refresh_token":"rt","expires_in":3600})", false},
      {R"({"access_token":null})", false},
      {R"({"access_token":"at","token_type":null})", false},
      {R"({"access_token":"a","access_token":"b"})", false},
      {R"({"access_token":"at"} x)", false},
      {R"({"access_token":"at"}{})", false},
      {R"({"access_token": "at", "token_type")", false},
      {R"(["at",null,null,""])", false},  // the reader's array form is not an object
      {"", false},
      {"null", false},
  };
  for (const Case& c : cases) {
    auto read = read_token_response(c.body);
    // Printing the error text shows why a case failed to read, or that it read when it should not
    // have.
    ASSERT_EQ(read.ok(), c.reads) << c.body << " -> " << (read.ok() ? "read" : read.error().message);
    if (!c.reads) {
      // Every refusal must carry a non-empty message.
      EXPECT_FALSE(read.error().message.empty()) << c.body;
      continue;
    }
    EXPECT_EQ(read.value().access_token, c.access) << c.body;
    EXPECT_EQ(read.value().refresh_token, c.refresh) << c.body;
    EXPECT_EQ(read.value().expires_in, c.expires_in) << c.body;
  }
}

TEST(FormEncoding, SerialisesAsTheUrlStandardSays) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"code", "a b&c=d+e/%\xc3\xa9"}, {"k*-._~", "~!'()"}, {"empty", ""}};
  // A space becomes '+', and '&', '=', '+', '/' and '%' are percent-escaped, as are the two bytes
  // of é. The characters '*', '-', '.' and '_' stay literal, but '~', '!', '\'', '(' and ')' are
  // escaped. An empty value still writes "empty=", and the pairs are joined by '&' in the order
  // given.
  EXPECT_EQ(form_urlencode(pairs), "code=a+b%26c%3Dd%2Be%2F%25%C3%A9&k*-._%7E=%7E%21%27%28%29&empty=");
}

TEST(ExpiresAt, AddsToTheClockAndSaturates) {
  const auto at = [](std::int64_t s) { return system_clock::time_point(seconds(s)); };
  // A missing expires_in counts as 3600 seconds.
  EXPECT_EQ(expires_at(at(kNow), std::nullopt), kNow + 3600u);
  EXPECT_EQ(expires_at(at(kNow), 7200), kNow + 7200u);
  EXPECT_EQ(expires_at(at(kNow) + std::chrono::milliseconds(999), 0), std::uint64_t(kNow));  // fraction dropped
  // A clock before 1970 is taken as 0, so -5000 with 7200 gives just 7200.
  EXPECT_EQ(expires_at(at(-5000), 7200), 7200u);                                             // before 1970 counts as 0
  EXPECT_EQ(expires_at(at(-5000), std::nullopt), 3600u);
  // The sum stops at kMax instead of wrapping around.
  EXPECT_EQ(expires_at(at(kNow), kMax), kMax);
  EXPECT_EQ(expires_at(at(kNow), kMax - kNow), kMax);
  // Just below the limit the sum stays exact: kNow + (kMax - kNow - 1) gives kMax - 1.
  EXPECT_EQ(expires_at(at(kNow), kMax - kNow - 1), kMax - 1);
}

TEST(StateCheck, AcceptsTheThreeFormsOfThePastedText) {
  // The text differs from kState only in its first character, so it keeps the same length and
  // alphabet but does not match.
  const std::string other = std::string(kState).replace(0, 1, "X");
  struct Case {
    std::string pasted;
    std::optional<std::string> code;  // nullopt: rejected
    std::string_view message = {};
  };
  const std::string redirect = "quillbrook://oauth/callback?";
  // The pasted text may take three forms. A bare code is used whole. In CODE#STATE, the text is
  // split at the last '#' only when exactly 32 base64url characters follow it, so "a#b#STATE"
  // gives "a#b". In the redirect form, the query is decoded, with %2B becoming '+' and '+'
  // becoming a space. The order of query members does not matter and the fragment is ignored. A
  // missing state, or a second state that differs, is refused, and a missing or empty code is also
  // refused.
  const Case cases[] = {
      // The bare code goes out unchanged, blanks and all.
      {"abc123", "abc123"},
      {" a b&c=d ", " a b&c=d "},
      {"abc123#" + std::string(kState), "abc123"},
      {"a#b#" + std::string(kState), "a#b"},
      {"abc123#" + other, std::nullopt, kStateMismatchMessage},
      {"#" + std::string(kState), std::nullopt, kNoCodeMessage},
      // A "#" followed by anything but 32 base64url characters is part of a bare code.
      {"abc123#", "abc123#"},
      {"ab#cd", "ab#cd"},
      {"abc123#" + std::string(kState) + " ", "abc123#" + std::string(kState) + " "},  // nothing is trimmed
      {"abc123#" + std::string(kState).substr(1), "abc123#" + std::string(kState).substr(1)},
      {"abc123#" + std::string(kState).replace(0, 1, "="), "abc123#" + std::string(kState).replace(0, 1, "=")},
      {redirect + "code=ab%2Bc+d&state=" + kState, "ab+c d"},
      {redirect + "state=" + kState + "&code=abc&extra=1#frag", "abc"},
      {redirect + "code=abc&state=" + other, std::nullopt, kStateMismatchMessage},
      {redirect + "code=abc", std::nullopt, kStateMismatchMessage},
      {redirect + "code=abc&state=" + kState + "&state=" + other, std::nullopt, kStateMismatchMessage},
      {redirect + "error=access_denied&state=" + kState, std::nullopt, kNoCodeMessage},
      {redirect + "code=&state=" + kState, std::nullopt, kNoCodeMessage},
  };
  for (const Case& c : cases) {
    auto code = code_to_redeem(c.pasted, kState);
    if (c.code) {
      ASSERT_TRUE(code.ok()) << c.pasted << ": " << error_message(code.error());
      EXPECT_EQ(code.value(), *c.code) << c.pasted;
    } else {
      ASSERT_FALSE(code.ok()) << c.pasted;
      // Every refusal is a ValidationError, not a network or API error.
      ASSERT_TRUE(std::holds_alternative<ValidationError>(code.error())) << c.pasted;
      EXPECT_EQ(error_message(code.error()), c.message) << c.pasted;
    }
  }
}

class Exchange : public ::testing::Test {
 protected:
  Exchange() {
    services_.http_client_factory = http_.factory();
    services_.oauth_token_url = kTokenUrl;
    // The clock reads now_ at call time, so a test can move it between exchanges; each read is
    // counted.
    services_.wall_clock = [this] {
      ++clock_reads_;
      return system_clock::time_point(seconds(now_));
    };
  }
  Result<OAuthTokens> exchange(std::string_view code = "the-code", std::string_view verifier = "the-verifier") {
    // The expected state is always kState; only the pasted text and the verifier vary.
    return exchange_code(code, kState, verifier, services_);
  }
  static std::string message_of(const Result<OAuthTokens>& result) {
    // "(succeeded)" lets a plain string comparison show an unexpected success.
    return result.ok() ? "(succeeded)" : error_message(result.error());
  }

  net::FakeHttp http_;
  Services services_;
  std::int64_t now_ = kNow;
  int clock_reads_ = 0;
};

TEST_F(Exchange, PostsTheFormAndAnswersTheTokens) {
  http_.respond(200, {}, R"({"access_token":"at","refresh_token":"rt","expires_in":7200,"token_type":"Bearer"})");
  // The pasted text splits at the '#', leaving the code "c d&e=f" to send.
  auto tokens = exchange("c d&e=f#" + std::string(kState));
  ASSERT_TRUE(tokens.ok()) << message_of(tokens);
  EXPECT_EQ(oauth_tokens_to_response(tokens.value()),
            R"({"access_token":"at","refresh_token":"rt","expires_at":)" + std::to_string(kNow + 7200) + "}");

  const auto requests = http_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].url, kTokenUrl);
  // Content-Type is the only header sent.
  EXPECT_EQ(requests[0].headers, (net::Headers{{"Content-Type", "application/x-www-form-urlencoded"}}));
  // The code alone, one value: blank as "+", "&" and "=" escaped; the state stays home.
  EXPECT_EQ(requests[0].body,
            "grant_type=authorization_code&code=c+d%26e%3Df&redirect_uri=quillbrook%3A%2F%2Foauth%2Fcallback"
            "&client_id=quillbrook-desktop&code_verifier=the-verifier");
}

TEST_F(Exchange, FillsWhatTheServerLeftOut) {
  struct Case {
    const char* body;
    std::int64_t now;
    const char* refresh;
    std::uint64_t expires_at;
  };
  // A null or missing refresh_token becomes "", and a null or missing expires_in becomes 3600. An
  // expires_in of 0 gives kNow, a clock at -10 seconds counts as 0, and the largest expires_in
  // saturates at kMax.
  const Case cases[] = {
      {R"({"access_token":"at"})", kNow, "", kNow + 3600},
      {R"({"access_token":"at","refresh_token":null,"expires_in":null,"scope":"x"})", kNow, "", kNow + 3600},
      {R"({"access_token":"at","refresh_token":"","expires_in":0})", kNow, "", kNow},
      {R"({"access_token":"at","refresh_token":"rt","expires_in":7200})", -10, "rt", 7200},  // clock before 1970
      {R"({"access_token":"at","expires_in":18446744073709551615})", kNow, "", kMax},
  };
  for (const Case& c : cases) {
    // now_ is set before the exchange, and one scripted answer is queued for each case.
    now_ = c.now;
    http_.respond(200, {}, c.body);
    auto tokens = exchange();
    ASSERT_TRUE(tokens.ok()) << c.body << ": " << message_of(tokens);
    EXPECT_EQ(tokens.value().access_token, "at");
    EXPECT_EQ(tokens.value().refresh_token, c.refresh) << c.body;
    EXPECT_EQ(tokens.value().expires_at, c.expires_at) << c.body;
  }
}

TEST_F(Exchange, RejectsWithThePartTexts) {
  // A refused exchange carries the status, passes the body through verbatim in the message, has a
  // null request_id, and has the kind "api".
  http_.respond(400, {}, R"({"error":"invalid_grant","error_description":"Code expired"})");
  auto bad_request = exchange();
  ASSERT_FALSE(bad_request.ok());
  EXPECT_EQ(app_error_to_json(bad_request.error()).dump(),
            R"({"code":"TOKEN_EXCHANGE_FAILED","kind":"api","message":"OpenAI token exchange failed: )"
            R"({\"error\":\"invalid_grant\",\"error_description\":\"Code expired\"}","request_id":null,"status":400})");

  // With an empty body, the message ends right after the colon and space.
  http_.respond(500);
  auto server_error = exchange();
  ASSERT_FALSE(server_error.ok());
  EXPECT_EQ(app_error_to_json(server_error.error()).dump(),
            R"({"code":"TOKEN_EXCHANGE_FAILED","kind":"api","message":"OpenAI token exchange failed: ",)"
            R"("request_id":null,"status":500})");

  // A body that is not UTF-8 arrives with replacement characters.
  http_.respond(302, {}, "bad \xff end");
  // A 302 is treated as a failure, not a success, and its invalid byte 0xFF appears as EF BF BD.
  auto redirect = exchange();
  ASSERT_FALSE(redirect.ok());
  EXPECT_EQ(message_of(redirect), "OpenAI token exchange failed: bad \xEF\xBF\xBD end");

  // A request that fails to send becomes a NetworkError carrying the client's text.
  http_.fail(net::FailureKind::kSend);
  auto unsent = exchange();
  ASSERT_FALSE(unsent.ok());
  EXPECT_TRUE(std::holds_alternative<NetworkError>(unsent.error()));
  EXPECT_EQ(message_of(unsent),
            std::string("Token exchange request failed: error sending request for url (") + kTokenUrl + ")");

  // A 200 whose body cannot be read is a NetworkError, not an API error, since expires_in arrives
  // as a string.
  http_.respond(200, {}, R"({"access_token":"at","expires_in":"3600"})");
  auto unreadable = exchange();
  ASSERT_FALSE(unreadable.ok());
  EXPECT_TRUE(std::holds_alternative<NetworkError>(unreadable.error()));
  EXPECT_TRUE(message_of(unreadable).starts_with("Failed to parse token response: ")) << message_of(unreadable);

  // A found value that is not UTF-8 is quoted with U+FFFD.
  http_.respond(200, {}, "\x22\xC0\x22");
  // The body is a lone JSON string holding the byte C0, so it fails to read as an object.
  EXPECT_EQ(message_of(exchange()),
            "Failed to parse token response: invalid type: string \"\xEF\xBF\xBD\", expected struct TokenResponse");

  net::FakeExchange cut;
  cut.chunks = {R"({"access_token":)"};
  // The body breaks after a partial chunk, and the read failure is reported under the parse
  // prefix.
  cut.failure_after_chunks = net::Failure{net::FailureKind::kBody, "", "cut"};
  http_.push(cut);
  EXPECT_EQ(message_of(exchange()),
            std::string("Failed to parse token response: error reading response body for url (") + kTokenUrl + ")");
  // None of these failures read the wall clock; expires_at is computed only after a successful
  // read.
  EXPECT_EQ(clock_reads_, 0);
}

TEST_F(Exchange, AnswersPastTheirSizeLimits) {
  // The 1 MiB token plus its wrapper pushes the body past 1048576 bytes.
  http_.respond(200, {}, R"({"access_token":")" + std::string(1 << 20, 'a') + R"("})");
  EXPECT_EQ(message_of(exchange()), "Failed to parse token response: the answer is larger than 1048576 bytes");

  // An error body goes into the message up to 64 KiB.
  http_.respond(400, {}, std::string(100'000, 'e'));
  // The 100000-byte error body is cut to its first 65536 bytes.
  EXPECT_EQ(message_of(exchange()), "OpenAI token exchange failed: " + std::string(64 << 10, 'e'));
}

TEST_F(Exchange, AMismatchedStateSendsNothing) {
  for (std::string pasted : {"code#" + std::string(kState).replace(0, 1, "X"),
                             std::string("quillbrook://oauth/callback?code=c&state=elsewhere")}) {
    auto tokens = exchange(pasted);
    ASSERT_FALSE(tokens.ok());
    EXPECT_EQ(app_error_to_json(tokens.error()).dump(),
              R"({"kind":"validation","message":"Sign-in state does not match. Please sign in again."})");
  }
  // No client is even created, because the state check comes before any use of the factory.
  EXPECT_EQ(http_.clients_made(), 0u);
  EXPECT_TRUE(http_.requests().empty());
}

}  // namespace
}  // namespace qb::app::oauth
