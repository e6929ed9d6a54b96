// Keeps the fake platform honest: the routes the end-to-end tests rely on
// answer in the expected shapes, and its request checks fail loudly.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "fake_platform.h"
#include "scenario.h"

namespace qb::fake {
namespace {

using Json = nlohmann::json;

// Result of raw_exchange. Status stays 0 and headers stay empty when the connection is refused or
// the reply has no blank line ending its head.
struct RawReply {
  int status = 0;
  httplib::Headers headers;
  std::string body;       // de-chunked
  bool complete = false;  // the terminating chunk arrived
};

// Sends `request` verbatim and reads until the server closes, so header order
// is ours and a cut connection is visible.
RawReply raw_exchange(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  RawReply reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return reply;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<size_t>(n));
  ::close(fd);

  auto head_end = all.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  std::string head = all.substr(0, head_end);
  // The status code is the three characters after "HTTP/1.1 ", so "HTTP/1.1 503 Service
  // Unavailable" gives 503.
  reply.status = std::stoi(head.substr(9, 3));
  // Starts at the CRLF ending the status line. Each pass takes the text up to the next CRLF as one
  // header, split at the first colon, with the ": " skipped. So "x-request-id: req_fake_000001"
  // maps that name to req_fake_000001, and the last header runs to the end of head.
  for (std::size_t pos = head.find("\r\n"); pos != std::string::npos;) {
    auto next = head.find("\r\n", pos + 2);
    auto line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    auto colon = line.find(':');
    reply.headers.emplace(line.substr(0, colon), line.substr(colon + 2));
    pos = next;
  }
  std::string rest = all.substr(head_end + 4);
  // Without Transfer-Encoding, the rest is the whole body and counts as complete, since the read
  // already ran until the close.
  if (reply.headers.count("Transfer-Encoding") == 0) {
    reply.body = rest;
    reply.complete = true;
    return reply;
  }
  // Each chunk is a hex size line, CRLF, that many bytes and another CRLF. For example "1a\r\n"
  // plus 26 bytes moves pos on by 2+2+26+2. Only a zero size sets complete; a missing size line or
  // a truncated chunk leaves it false, which is how a dropped stream shows.
  std::size_t pos = 0;
  while (pos < rest.size()) {
    auto eol = rest.find("\r\n", pos);
    if (eol == std::string::npos) break;
    std::size_t size = std::stoul(rest.substr(pos, eol - pos), nullptr, 16);
    if (size == 0) {
      reply.complete = true;
      break;
    }
    if (eol + 2 + size > rest.size()) break;
    reply.body += rest.substr(eol + 2, size);
    pos = eol + 2 + size + 2;
  }
  return reply;
}

// nlohmann::json objects keep their keys sorted, so dump() yields max_tokens, messages, model,
// stream, and content before role inside the message. That is the member order the fake's body
// checks demand.
std::string chat_body(const std::string& text, const std::string& model = "claude-test-1") {
  return Json{{"max_tokens", 4096},
              {"messages", Json::array({{{"content", text}, {"role", "user"}}})},
              {"model", model},
              {"stream", true}}
      .dump();
}

// Builds a raw HTTP/1.1 POST: Host first, then the caller's lines in their given order, then
// Content-Length and Connection: close, exactly as the header-order test expects.
std::string post(const std::string& path, const std::vector<std::string>& header_lines, const std::string& body) {
  std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& h : header_lines) req += h + "\r\n";
  return req + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Default headers for the messages route, in this order; tests needing another order or a missing
// header pass their own list.
const std::vector<std::string> kAnthropicHeaders = {"Content-Type: application/json", "anthropic-version: 2023-06-01",
                                                    "Authorization: Bearer qb-key"};

// Text of the deltas and the models named in a stream of either shape.
struct Decoded {
  std::string text;
  std::vector<std::string> models;
  int stops = 0;
  int errors = 0;
};
// Scans every "data: " line up to its newline; a [DONE] payload counts as a stop, and unparsable
// lines are skipped. Anthropic-shaped events add delta text, the message_start model, stops and
// errors. Any event with choices is read as an OpenAI-shaped chunk, whose model is pushed once per
// chunk, so models may repeat and tests read front().
Decoded decode(const std::string& stream) {
  Decoded d;
  std::size_t pos = 0;
  while ((pos = stream.find("data: ", pos)) != std::string::npos) {
    auto end = stream.find('\n', pos);
    std::string payload = stream.substr(pos + 6, end - pos - 6);
    pos = end;
    if (payload == "[DONE]") {
      ++d.stops;
      continue;
    }
    Json j = Json::parse(payload, nullptr, false);
    if (j.is_discarded()) continue;
    std::string type = j.value("type", "");
    if (type == "content_block_delta") d.text += j["delta"]["text"].get<std::string>();
    if (type == "message_start") d.models.push_back(j["message"]["model"]);
    if (type == "message_stop") ++d.stops;
    if (type == "error") ++d.errors;
    if (j.contains("choices")) {
      d.models.push_back(j["model"]);
      auto& choice = j["choices"][0];
      if (choice["delta"].contains("content")) d.text += choice["delta"]["content"].get<std::string>();
      // A non-null finish_reason counts as a stop, so a full OpenAI-shaped stream yields two: this
      // one and the closing [DONE].
      if (!choice["finish_reason"].is_null()) ++d.stops;
    }
  }
  return d;
}

// Computes the PKCE S256 challenge: the SHA-256 digest in unpadded base64url. Each 3-byte group
// gives four characters. The 32-byte digest has ten full groups and a last group of two bytes
// giving three characters, 43 in all.
std::string sha256_base64url(const std::string& s) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (unsigned i = 0; i < len; i += 3) {
    uint32_t v = digest[i] << 16 | (i + 1 < len ? digest[i + 1] << 8 : 0) | (i + 2 < len ? digest[i + 2] : 0);
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    if (i + 1 < len) out += a[v >> 6 & 63];
    if (i + 2 < len) out += a[v & 63];
  }
  return out;
}

// Every test gets a fresh platform from the test options, started in SetUp and stopped by
// FakePlatform's destructor when the fixture goes away. So the log and request numbering begin
// anew in each test.
class FakePlatformTest : public ::testing::Test {
 protected:
  static Options fast_options() { return Options::for_tests(); }
  // A fatal assertion in SetUp skips the test body when start() returns -1 because no port could
  // be bound.
  void SetUp() override { ASSERT_GT(platform_.start(), 0); }

  httplib::Client client() { return httplib::Client("127.0.0.1", platform_.port()); }
  // Goes through raw_exchange so tests see the header order and whether the chunked stream really
  // ended.
  RawReply chat(const std::string& text, const std::vector<std::string>& headers = kAnthropicHeaders) {
    return raw_exchange(platform_.port(), post("/v1/anthropic/v1/messages", headers, chat_body(text)));
  }
  // Returns the platform's request log as a JSON array of recorded requests.
  Json requests() { return Json::parse(client().Get("/__fake/requests")->body)["requests"]; }

  FakePlatform platform_{fast_options()};
};

// Leading !words become keywords, and a number right after one becomes its value; parsing stops at
// the first other word. Here warn and fast=250 are read, the later !blocked stays in the prompt,
// and the extra space before "tell" is dropped. A keyword without a number yields the default
// passed to number().
TEST(Scenario, ReadsLeadingKeywordsAndNumbers) {
  auto s = parse_scenario("!warn !fast 250  tell me !blocked");
  EXPECT_TRUE(s.has("warn"));
  EXPECT_EQ(s.number("fast", 0), 250);
  EXPECT_FALSE(s.has("blocked"));
  EXPECT_EQ(s.prompt, "tell me !blocked");
  EXPECT_TRUE(parse_scenario("hello !warn").keywords.empty());
  EXPECT_EQ(parse_scenario("!503-then-ok again").number("503-then-ok", 2), 2);
}

// scripts/run.sh tells a new user which leading words show what the platform
// does; each must still do what the hint says.
TEST_F(FakePlatformTest, MessageWordsOfTheLocalRunHintDoWhatTheySay) {
  // QB_SOURCE_DIR must point at the source tree; without it the test fails rather than skips.
  const char* source_dir = std::getenv("QB_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr);
  std::ifstream script(std::string(source_dir) + "/scripts/run.sh");
  ASSERT_TRUE(script) << "scripts/run.sh not found";
  std::set<std::string> words;
  const std::regex word(R"(!([a-z0-9-]+))");
  for (std::string line; std::getline(script, line);) {
    // Only lines beginning with echo "run: are scanned, and every !word in them is collected. The
    // set must equal these four exactly, so any new hint word fails here until the checks below
    // cover it.
    if (line.rfind("echo \"run:", 0) != 0) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), word), end; it != end; ++it) words.insert((*it)[1]);
  }
  EXPECT_EQ(words, (std::set<std::string>{"blocked", "markdown", "redact", "warn"}));

  // Each hint word is then checked against its effect: blocked gives a 400 naming CONTENT_BLOCKED,
  // redact puts a marker in the text, warn adds one warning header to a 200, and markdown brings a
  // code fence and a table rule.
  RawReply blocked = chat("!blocked the merger plans");
  EXPECT_EQ(blocked.status, 400);
  EXPECT_NE(blocked.body.find("CONTENT_BLOCKED"), std::string::npos) << blocked.body;
  EXPECT_NE(decode(chat("!redact customer details").body).text.find("[REDACTED:"), std::string::npos);
  RawReply warned = chat("!warn hello");
  EXPECT_EQ(warned.status, 200);
  EXPECT_EQ(warned.headers.count("x-quillbrook-warning"), 1u);
  std::string markdown = decode(chat("!markdown show me").body).text;
  EXPECT_NE(markdown.find("```"), std::string::npos);
  EXPECT_NE(markdown.find("|---|"), std::string::npos);
}

TEST_F(FakePlatformTest, AnthropicStreamCarriesModelHeadersAndRecordsHeaderOrder) {
  // Headers go out in an order unlike kAnthropicHeaders, to show the log keeps them as sent.
  RawReply r = chat(
      "Hi there", {"Authorization: Bearer qb-key", "Content-Type: application/json", "anthropic-version: 2023-06-01"});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.headers.find("Content-Type")->second, "text/event-stream");
  // A fresh platform numbers its first request 000001, and one request leaves 99 of the limit of
  // 100.
  EXPECT_EQ(r.headers.find("x-request-id")->second, "req_fake_000001");
  EXPECT_EQ(r.headers.find("x-ratelimit-limit")->second, "100");
  EXPECT_EQ(r.headers.find("x-ratelimit-remaining")->second, "99");
  Decoded d = decode(r.body);
  EXPECT_EQ(d.models, std::vector<std::string>{"claude-test-1"});
  // The reply text names the model and quotes the prompt in curly quotes, showing that the handler
  // saw both unchanged.
  EXPECT_NE(d.text.find("claude-test-1"), std::string::npos);
  EXPECT_NE(d.text.find("“Hi there”"), std::string::npos);
  EXPECT_EQ(d.stops, 1);

  Json reqs = requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["path"], "/v1/anthropic/v1/messages");
  EXPECT_EQ(reqs[0]["request_id"], "req_fake_000001");
  // The logged body must match the sent bytes exactly, so any reformatting in the log would fail
  // here.
  EXPECT_EQ(reqs[0]["body"], chat_body("Hi there"));
  std::vector<std::string> names;
  for (auto& h : reqs[0]["headers"]) names.push_back(h[0]);
  // Host first and Content-Length, Connection last, as post() writes them, with the caller's three
  // headers between in sent order.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Authorization", "Content-Type", "anthropic-version",
                                             "Content-Length", "Connection"}));
}

TEST_F(FakePlatformTest, OpenAiStreamEndsWithDone) {
  // Uses httplib's client instead of raw_exchange; the model in the body decides the model echoed
  // in each chunk.
  auto res = client().Post("/v1/openai/v1/chat/completions", {{"Authorization", "Bearer qb-key"}},
                           chat_body("!markdown", "gpt-4o"), "application/json");
  ASSERT_EQ(res->status, 200) << res->body;
  Decoded d = decode(res->body);
  EXPECT_EQ(d.models.front(), "gpt-4o");
  EXPECT_NE(d.text.find("```python"), std::string::npos);
  EXPECT_EQ(d.stops, 2);  // finish_reason, then [DONE]
  // The final 14 bytes are the 12 of "data: [DONE]" plus the blank-line terminator.
  EXPECT_EQ(res->body.substr(res->body.size() - 14), "data: [DONE]\n\n");
}

// Each case breaks one rule and must get a 400 with type invalid_request_error and the expected
// fragment in its message. The rules broken: a missing version header, x-api-key plus a bearer
// token requiring anthropic-beta, a version header on the OpenAI route, body members out of order,
// and role before content.
TEST_F(FakePlatformTest, RejectsWrongHeadersAndBodiesLoudly) {
  struct Case {
    std::string path;
    std::vector<std::string> headers;
    std::string body;
    std::string expected;
  } cases[] = {
      {"/v1/anthropic/v1/messages",
       {"Content-Type: application/json", "Authorization: Bearer k"},
       chat_body("x"),
       "missing header \"anthropic-version\""},
      {"/v1/anthropic/v1/messages",
       {"Content-Type: application/json", "anthropic-version: 2023-06-01", "x-api-key: k", "Authorization: Bearer t"},
       chat_body("x"),
       "missing header \"anthropic-beta\""},
      {"/v1/openai/v1/chat/completions",
       {"Content-Type: application/json", "anthropic-version: 2023-06-01", "Authorization: Bearer k"},
       chat_body("x"),
       "unexpected header \"anthropic-version\""},
      {"/v1/anthropic/v1/messages", kAnthropicHeaders, R"({"model":"m","max_tokens":1,"messages":[],"stream":true})",
       "expected exactly [max_tokens,messages,model,stream]"},
      {"/v1/anthropic/v1/messages", kAnthropicHeaders,
       R"({"max_tokens":1,"messages":[{"role":"user","content":"x"}],"model":"m","stream":true})",
       "messages[0] is not"},
  };
  for (const auto& c : cases) {
    RawReply r = raw_exchange(platform_.port(), post(c.path, c.headers, c.body));
    EXPECT_EQ(r.status, 400) << c.expected;
    Json body = Json::parse(r.body);
    EXPECT_EQ(body["error"]["type"], "invalid_request_error");
    EXPECT_NE(body["error"]["message"].get<std::string>().find(c.expected), std::string::npos) << body.dump();
  }
}

// Answers are chosen by the prompt's leading words or by the bearer key, and each carries an
// x-request-id. An empty type marks the 502 whose body must not parse as JSON.
TEST_F(FakePlatformTest, ScriptedErrorAnswers) {
  struct Case {
    std::string message;
    std::vector<std::string> headers;
    int status;
    std::string type;  // empty: the body is not JSON
  } cases[] = {
      {"!warn !blocked secret plans", kAnthropicHeaders, 400, "CONTENT_BLOCKED"},
      {"!429", kAnthropicHeaders, 429, "RATE_LIMIT_EXCEEDED"},
      {"!5xx", kAnthropicHeaders, 500, "api_error"},
      {"!nonjson", kAnthropicHeaders, 502, ""},
      {"hello",
       {"Content-Type: application/json", "anthropic-version: 2023-06-01", "Authorization: Bearer invalid-key"},
       401,
       "authentication_error"},
  };
  for (const auto& c : cases) {
    RawReply r = chat(c.message, c.headers);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_EQ(r.headers.count("x-request-id"), 1u) << c.message;
    Json body = Json::parse(r.body, nullptr, false);
    if (c.type.empty()) {
      EXPECT_TRUE(body.is_discarded()) << c.message;
    } else {
      EXPECT_EQ(body["error"]["type"], c.type) << c.message;
      EXPECT_FALSE(body["error"]["message"].get<std::string>().empty());
    }
  }
  // A blocked request still carries the warning header when warn is also given, and a 429 reports
  // zero remaining.
  EXPECT_EQ(chat("!warn !blocked x").headers.count("x-quillbrook-warning"), 1u);
  EXPECT_EQ(chat("!429").headers.find("x-ratelimit-remaining")->second, "0");
}

// "!503-then-ok 2" fails the first two attempts and lets the third through. Reset clears that
// count, so the next attempt fails again. Reset also empties the request log, leaving only the
// chat sent after it.
TEST_F(FakePlatformTest, FailsFirstAttemptsUntilReset) {
  EXPECT_EQ(chat("!503-then-ok 2 retry me").status, 503);
  EXPECT_EQ(chat("!503-then-ok 2 retry me").status, 503);
  EXPECT_EQ(chat("!503-then-ok 2 retry me").status, 200);
  client().Post("/__fake/reset", "", "application/json");
  EXPECT_EQ(chat("!503-then-ok 2 retry me").status, 503);
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(FakePlatformTest, StreamFaults) {
  // !cut answers 200 and sends part of the stream, then drops the connection before the zero-size
  // chunk. So complete stays false and no stop arrives.
  RawReply cut = chat("!cut");
  EXPECT_EQ(cut.status, 200);
  EXPECT_FALSE(cut.complete);
  EXPECT_FALSE(cut.body.empty());
  EXPECT_EQ(decode(cut.body).stops, 0);

  // !error-midstream sends one error event yet still ends with a stop and a proper end of stream.
  RawReply mid = chat("!error-midstream");
  EXPECT_TRUE(mid.complete);
  EXPECT_EQ(decode(mid.body).errors, 1);
  EXPECT_EQ(decode(mid.body).stops, 1);

  std::string redacted = decode(chat("!redact").body).text;
  EXPECT_NE(redacted.find("[REDACTED:pii-email]"), std::string::npos);

  // The text must be exactly 100 × (6+6+6+4+5) = 2700 bytes long.
  Decoded fast = decode(chat("!fast 500").body);
  EXPECT_EQ(fast.text.size(), 100u * (6 + 6 + 6 + 4 + 5));
  // !numbered N emits d0 to dN-1, each followed by a space. With !paragraphs 2, a blank line
  // follows every second piece, so five pieces give "d0 d1 \n\nd2 d3 \n\nd4 ".
  EXPECT_EQ(decode(chat("!numbered 3").body).text, "d0 d1 d2 ");
  EXPECT_EQ(decode(chat("!numbered 5 !paragraphs 2").body).text, "d0 d1 \n\nd2 d3 \n\nd4 ");
}

TEST_F(FakePlatformTest, ScriptedReplyPiecesUntilClearedOrReset) {
  auto c = client();
  // Pieces posted to /__fake/reply replace the generated text, even when the prompt asks for
  // markdown. They are streamed joined, with one stop.
  EXPECT_EQ(c.Post("/__fake/reply", R"j({"pieces":["a [x](y)","\n\n","b"]})j", "application/json")->status, 200);
  Decoded scripted = decode(chat("!markdown anything").body);
  EXPECT_EQ(scripted.text, "a [x](y)\n\nb");
  EXPECT_EQ(scripted.stops, 1);
  // A null pieces value clears the script, and reset clears a new one too; a pieces value that is
  // not an array is refused with 400.
  c.Post("/__fake/reply", R"({"pieces":null})", "application/json");
  EXPECT_EQ(decode(chat("!numbered 2").body).text, "d0 d1 ");
  c.Post("/__fake/reply", R"({"pieces":["z"]})", "application/json");
  c.Post("/__fake/reset", "", "application/json");
  EXPECT_EQ(decode(chat("!numbered 1").body).text, "d0 ");
  EXPECT_EQ(c.Post("/__fake/reply", R"({"pieces":"no"})", "application/json")->status, 400);
}

TEST_F(FakePlatformTest, ModelListsHealthAndOverrides) {
  auto c = client();
  auto anthropic =
      c.Get("/v1/anthropic/v1/models", {{"anthropic-version", "2023-06-01"}, {"Authorization", "Bearer k"}});
  ASSERT_EQ(anthropic->status, 200) << anthropic->body;
  Json data = Json::parse(anthropic->body)["data"];
  int non_models = 0;
  // Counts entries whose type is missing or not "model"; the Anthropic list must hold at least two
  // such entries.
  for (auto& e : data) non_models += e.value("type", "") != "model";
  EXPECT_GE(non_models, 2);
  auto openai = c.Get("/v1/openai/v1/models", {{"Authorization", "Bearer k"}});
  EXPECT_EQ(openai->status, 200);
  // The OpenAI route refuses the Anthropic version header on model lists, just as on chat.
  EXPECT_EQ(c.Get("/v1/openai/v1/models", {{"Authorization", "Bearer k"}, {"anthropic-version", "2023-06-01"}})->status,
            400);

  // /__fake/models forces a status and raw body onto one provider's list, so the OpenAI list then
  // answers 500 with "oops" verbatim.
  c.Post("/__fake/models", R"({"provider":"openai","status":500,"body":"oops"})", "application/json");
  auto forced = c.Get("/v1/openai/v1/models", {{"Authorization", "Bearer k"}});
  EXPECT_EQ(forced->status, 500);
  EXPECT_EQ(forced->body, "oops");

  // The health check answers HEAD, and /__fake/health overrides its status; an Authorization
  // header on it is refused with 400.
  EXPECT_EQ(c.Head("/api/health")->status, 200);
  c.Post("/__fake/health", R"({"status":503})", "application/json");
  EXPECT_EQ(c.Head("/api/health")->status, 503);
  EXPECT_EQ(c.Head("/api/health", {{"Authorization", "Bearer k"}})->status, 400);
  // A doubled "/v1" prefix matches no route, so the answer is 404.
  EXPECT_EQ(c.Get("/v1/v1/anthropic/v1/models")->status, 404);
}

TEST_F(FakePlatformTest, OAuthCodeRedeemsOnlyWithMatchingVerifier) {
  auto c = client();
  // Verifier and state are fixed-length runs of one letter; the challenge sent is
  // sha256_base64url(verifier) with method S256.
  const std::string verifier(64, 'v');
  const std::string state(32, 's');
  const std::string query =
      "/authorize?response_type=code&client_id=quillbrook-desktop&redirect_uri=quillbrook%3A%2F%2Foauth%2Fcallback"
      "&scope=openid%20profile%20email&state=" +
      state + "&code_challenge=" + sha256_base64url(verifier) + "&code_challenge_method=S256";
  auto page = c.Get(query);
  ASSERT_EQ(page->status, 200) << page->body;
  // /__fake/last-code reveals the code the authorize page issued, and its "pasted" form must
  // appear on the page.
  Json last = Json::parse(c.Get("/__fake/last-code")->body);
  EXPECT_NE(page->body.find(last["pasted"].get<std::string>()), std::string::npos);

  auto form = [](const std::string& code, const std::string& v) {
    return "grant_type=authorization_code&code=" + code +
           "&redirect_uri=quillbrook%3A%2F%2Foauth%2Fcallback&client_id=quillbrook-desktop&code_verifier=" + v;
  };
  const std::string type = "application/x-www-form-urlencoded";
  // A different verifier fails with invalid_grant; the test then asks for a new code before the
  // good redemption.
  auto wrong = c.Post("/oauth/token", form(last["code"], std::string(64, 'w')), type);
  EXPECT_EQ(wrong->status, 400);
  EXPECT_EQ(Json::parse(wrong->body)["error"], "invalid_grant");

  c.Get(query);
  Json again = Json::parse(c.Get("/__fake/last-code")->body);
  auto ok = c.Post("/oauth/token", form(again["code"], verifier), type);
  ASSERT_EQ(ok->status, 200) << ok->body;
  EXPECT_FALSE(Json::parse(ok->body)["access_token"].get<std::string>().empty());
  // A code redeems once, so repeating the same form returns 400.
  EXPECT_EQ(c.Post("/oauth/token", form(again["code"], verifier), type)->status, 400);  // single use

  // "%21500-empty" URL-decodes to "!500-empty", a scripted code that makes the token endpoint
  // answer 500. An authorize request without redirect_uri, state or challenge is refused with 400.
  EXPECT_EQ(c.Post("/oauth/token", form("%21500-empty", verifier), type)->status, 500);
  EXPECT_EQ(c.Get("/authorize?client_id=quillbrook-desktop&response_type=code")->status, 400);
}

// A signed-in client of the MCP server: a token from the token endpoint, then
// JSON-RPC requests with the page's headers.
class McpTest : public FakePlatformTest {
 protected:
  // Takes a token straight from the token endpoint with the URL-encoded scripted code
  // "!expires-7200", skipping the authorize page. The verifier "v" is still accepted, as the 200
  // shows.
  void SetUp() override {
    FakePlatformTest::SetUp();
    auto issued =
        client().Post("/oauth/token",
                      "grant_type=authorization_code&code=%21expires-7200&redirect_uri=quillbrook%3A%2F%2Foauth"
                      "%2Fcallback&client_id=quillbrook-desktop&code_verifier=v",
                      "application/x-www-form-urlencoded");
    ASSERT_EQ(issued->status, 200) << issued->body;
    token_ = Json::parse(issued->body)["access_token"];
  }
  // Sends Accept, bearer and Origin headers on every call. An empty session omits Mcp-Session-Id,
  // and a non-empty token replaces the fixture's.
  httplib::Result rpc(const std::string& body, const std::string& session = "", const std::string& token = "") {
    httplib::Headers headers = {{"Accept", "application/json, text/event-stream"},
                                {"Authorization", "Bearer " + (token.empty() ? token_ : token)},
                                {"Origin", "qb-app://localhost"}};
    if (!session.empty()) headers.emplace("Mcp-Session-Id", session);
    return client().Post("/mcp", headers, body, "application/json");
  }
  // Builds a tools/call with id 3. The text is pasted into the JSON unescaped, so it must hold no
  // quote or backslash. Arguments go in the order model, messages, max_tokens, with role before
  // content.
  static std::string call(const std::string& text, const std::string& tool = "anthropic_messages") {
    return R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":")" + tool +
           R"(","arguments":{"model":"m-1","messages":[{"role":"user","content":")" + text +
           R"("}],"max_tokens":4096}}})";
  }
  // Exact compact strings, because the MCP route checks member order and spacing; reformatting
  // them would break the handshake.
  static constexpr const char* kInitialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"QuillBrook Desktop","version":"0.3.0"}}})";
  static constexpr const char* kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  static constexpr const char* kToolsList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  std::string token_;
};

// A preflight from the allowed origin gets 204, that origin echoed and the listed headers; any
// other origin gets 403.
TEST_F(McpTest, HandshakeThenToolCallsByScenario) {
  auto preflight =
      client().Options("/mcp", {{"Origin", "qb-app://localhost"},
                                {"Access-Control-Request-Method", "POST"},
                                {"Access-Control-Request-Headers", "authorization,content-type,mcp-session-id"}});
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "qb-app://localhost");
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"),
            "Content-Type, Accept, Authorization, Mcp-Session-Id");
  EXPECT_EQ(client()
                .Options("/mcp", {{"Origin", "https://elsewhere.example"}, {"Access-Control-Request-Method", "POST"}})
                ->status,
            403);

  auto init = rpc(kInitialize);
  ASSERT_EQ(init->status, 200) << init->body;
  // initialize names the session in a header the page may read, and the initialized notification
  // then gets 202.
  const std::string session = init->get_header_value("Mcp-Session-Id");
  EXPECT_EQ(session, "mcp-fake-session-1");
  EXPECT_EQ(init->get_header_value("Access-Control-Expose-Headers"), "Mcp-Session-Id");
  EXPECT_EQ(rpc(kInitialized, session)->status, 202);
  Json tools = Json::parse(rpc(kToolsList, session)->body)["result"]["tools"];
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[2]["name"], "mistral_message");

  // A normal reply has three items, the second an image and the third echoing the prompt. A
  // blocked call is an error result whose second item names the rule, while !5xx fails at the HTTP
  // level with 500.
  Json reply = Json::parse(rpc(call("hi"), session)->body)["result"];
  EXPECT_EQ(reply["isError"], false);
  ASSERT_EQ(reply["content"].size(), 3u);
  EXPECT_EQ(reply["content"][1]["type"], "image");
  EXPECT_NE(reply["content"][2]["text"].get<std::string>().find("You wrote: “hi”"), std::string::npos);

  Json refusal = Json::parse(rpc(call("!blocked card"), session)->body)["result"];
  EXPECT_EQ(refusal["isError"], true);
  EXPECT_EQ(refusal["content"][1]["text"], "Rule: pci-card-number");
  EXPECT_EQ(rpc(call("!5xx"), session)->status, 500);
  const std::string cancelled =
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3,"reason":"No answer"}})";
  // A cancellation is accepted like other notifications with 202. !sse makes the tool call answer
  // as an event stream whose first event carries the JSON-RPC reply.
  EXPECT_EQ(rpc(cancelled, session)->status, 202);
  auto sse = rpc(call("!sse"), session);
  EXPECT_EQ(sse->get_header_value("Content-Type"), "text/event-stream");
  EXPECT_EQ(sse->body.rfind("event: message\ndata: {", 0), 0u) << sse->body;

  // A refused token stays refused; a token the endpoint never issued is refused too.
  EXPECT_EQ(rpc(call("!expired"), session)->status, 401);
  EXPECT_EQ(rpc(kInitialize)->status, 401);
  EXPECT_EQ(rpc(kInitialize, "", "fake-access-made-up")->status, 401);
  Json recorded = requests();
  // Thirteen /mcp requests in all: two preflights, initialize, initialized, tools/list, five tool
  // calls, the cancellation and the two refused initializes. So preflights and refused requests
  // are logged too.
  EXPECT_EQ(std::count_if(recorded.begin(), recorded.end(), [](const Json& r) { return r["path"] == "/mcp"; }), 13);
  EXPECT_EQ(recorded.back()["body"], kInitialize);
}

// The words of the local run combine on both roads: the same reply text (a
// Markdown reply with redacted passages included), the warning as a header on
// the direct road and as the result's first text item over MCP; a blocked
// message has no reply, only the warning still comes with it.
TEST_F(McpTest, ComplianceWordsCombineOnBothRoads) {
  auto init = rpc(kInitialize);
  const std::string session = init->get_header_value("Mcp-Session-Id");
  ASSERT_EQ(rpc(kInitialized, session)->status, 202);
  struct Case {
    std::string words;
    bool blocked, markdown, redacted, warned;
  };
  // Each row gives the words and whether block, markdown, redaction and warning are expected. The
  // first two rows differ only in word order, which must not matter.
  for (const Case& c : std::vector<Case>{{"!markdown !redact", false, true, true, false},
                                         {"!redact !markdown", false, true, true, false},
                                         {"!warn !redact", false, false, true, true},
                                         {"!warn !markdown", false, true, false, true},
                                         {"!markdown !warn !redact", false, true, true, true},
                                         {"!blocked !redact !markdown !warn", true, false, false, true}}) {
    SCOPED_TRACE(c.words);
    const std::string text = c.words + " the customer file";
    // The same text goes to the direct messages route and, as a tool call, over MCP in one
    // session.
    RawReply direct =
        raw_exchange(platform_.port(), post("/v1/anthropic/v1/messages", kAnthropicHeaders, chat_body(text, "m-1")));
    EXPECT_EQ(direct.headers.count("x-quillbrook-warning"), c.warned ? 1u : 0u);
    Json answer = Json::parse(rpc(call(text), session)->body)["result"];
    EXPECT_EQ(answer["isError"], c.blocked);
    // Only text items are kept, so the image item cannot shift which item is first or last.
    std::vector<std::string> items;
    for (const auto& item : answer["content"])
      if (item["type"] == "text") items.push_back(item["text"]);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().rfind("Policy notice: ", 0) == 0, c.warned) << items.front();
    // A blocked row stops after checking the 400 and the rule, since there is no reply text to
    // compare.
    if (c.blocked) {
      EXPECT_EQ(direct.status, 400);
      EXPECT_NE(direct.body.find("CONTENT_BLOCKED"), std::string::npos);
      EXPECT_EQ(items.back(), "Rule: pci-card-number");
      continue;
    }
    const std::string shown = decode(direct.body).text;
    // The last text item over MCP must equal the whole decoded direct stream.
    EXPECT_EQ(items.back(), shown) << "the same reply on both roads";
    EXPECT_EQ(shown.find("```python") != std::string::npos, c.markdown);
    EXPECT_EQ(shown.find("|---|") != std::string::npos, c.markdown);
    EXPECT_EQ(shown.find("[REDACTED:pii-email]") != std::string::npos, c.redacted);
    EXPECT_EQ(shown.find("[REDACTED:credit-card]") != std::string::npos, c.redacted);
  }
}

TEST_F(McpTest, RejectsRequestsThatBreakTheWireRules) {
  // Outside initialize a session is required; initialize must carry none; a session never issued
  // gives 404.
  EXPECT_EQ(rpc(kToolsList)->status, 400);                        // no session
  EXPECT_EQ(rpc(kInitialize, "s-1")->status, 400);                // session on initialize
  EXPECT_EQ(rpc(kToolsList, "mcp-fake-session-9")->status, 404);  // unknown session
  // Order and compactness are checked ahead of the session: "x" was never issued, yet these
  // replies carry the shape errors.
  auto reordered = rpc(R"({"id":1,"jsonrpc":"2.0","method":"tools/list"})", "x");
  EXPECT_EQ(reordered->status, 400);
  EXPECT_NE(reordered->body.find("expected exactly [jsonrpc,id,method] in this order"), std::string::npos);
  auto spaced = rpc(R"({"jsonrpc": "2.0", "method": "notifications/initialized"})", "x");
  EXPECT_NE(spaced->body.find("not compact"), std::string::npos);
  // One body breaks two rules and both are reported: argument members out of order, and content
  // before role.
  auto args = rpc(
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"t","arguments":{"messages":[{"content":"c","role":"user"}],"model":"m","max_tokens":1}}})",
      "x");
  EXPECT_NE(args->body.find("arguments members are [messages,model,max_tokens]"), std::string::npos);
  EXPECT_NE(args->body.find("messages[0] is not"), std::string::npos);
}

TEST_F(McpTest, SessionNamedByTheClientWhenInitializeGivesNone) {
  // /__fake/mcp turns off the session header, makes answers event streams and empties the tool
  // list. The first session id the client sends then becomes the session, and a different one gets
  // 404.
  client().Post("/__fake/mcp", R"({"session_header":false,"event_stream":true,"tools":[]})", "application/json");
  auto init = rpc(kInitialize);
  EXPECT_FALSE(init->has_header("Mcp-Session-Id"));
  EXPECT_EQ(init->body.rfind("event: message\ndata: ", 0), 0u);
  EXPECT_EQ(rpc(kInitialized, "client-chosen")->status, 202);
  EXPECT_NE(rpc(kToolsList, "client-chosen")->body.find(R"("tools":[])"), std::string::npos);
  EXPECT_EQ(rpc(kToolsList, "another")->status, 404);
}

}  // namespace
}  // namespace qb::fake
