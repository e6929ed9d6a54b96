// The provider-shaped chat proxy: checks the request the way the platform
// would, then answers with the scripted behaviour the last user message asks
// for (see scenario.h and README.md).

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "route_helpers.h"
#include "routes.h"
#include "scenario.h"
#include "stream_frames.h"

namespace qb::fake {
namespace {

using Json = nlohmann::ordered_json;

// Holds the parts of the request body that the reply depends on; both stay empty when the body
// cannot be read.
struct ChatBody {
  std::string model;
  std::string last_user_text;
};

// Checks the body member by member; problems go into the check so that they
// are reported together with the header problems.
ChatBody read_chat_body(const std::string& text, HeaderCheck& check) {
  ChatBody out;
  Json body;
  // A body that is not JSON is recorded and yields an empty ChatBody, so the scenario is parsed
  // from empty text and the problem is answered with a 400.
  try {
    body = Json::parse(text);
  } catch (const std::exception& e) {
    check.add(std::string("body is not JSON (") + e.what() + ")");
    return out;
  }
  if (!body.is_object()) {
    check.add("body is not a JSON object");
    return out;
  }
  std::vector<std::string> keys;
  // ordered_json keeps members in document order, so this comparison also enforces their order,
  // and any extra or missing member fails it.
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected = {"max_tokens", "messages", "model", "stream"};
  if (keys != expected) {
    std::string got;
    for (const auto& k : keys) got += (got.empty() ? "" : ",") + k;
    check.add("body members are [" + got + "], expected exactly [max_tokens,messages,model,stream] in this order");
  }
  // Non-negative integers parse as unsigned, so negative numbers and fractions fail
  // is_number_unsigned, and so does any value above 4294967295.
  if (auto it = body.find("max_tokens");
      it != body.end() && (!it->is_number_unsigned() || it->get<std::uint64_t>() > 4294967295ULL)) {
    check.add("\"max_tokens\" is not an unsigned 32-bit integer");
  }
  if (auto it = body.find("stream"); it != body.end() && *it != true) check.add("\"stream\" is not true");
  if (auto it = body.find("model"); it != body.end()) {
    if (it->is_string())
      out.model = it->get<std::string>();
    else
      check.add("\"model\" is not a string");
  }
  auto messages = body.find("messages");
  // A missing "messages" member was already reported by the key check above, so the function
  // returns without adding a second problem.
  if (messages == body.end()) return out;
  if (!messages->is_array()) {
    check.add("\"messages\" is not an array");
    return out;
  }
  for (std::size_t i = 0; i < messages->size(); ++i) {
    const auto& m = (*messages)[i];
    // With ordered_json, begin() is the first member in document order, so a message must list
    // "content" before "role" and have no other member.
    bool shaped = m.is_object() && m.size() == 2 && m.begin().key() == "content" && m.contains("role") &&
                  m["content"].is_string() && m["role"].is_string();
    if (!shaped) {
      check.add("messages[" + std::to_string(i) + "] is not {\"content\":text,\"role\":text}");
      continue;
    }
    // Later user messages overwrite earlier ones, so the scenario comes from the last well-formed
    // user message; malformed messages are skipped.
    if (m["role"] == "user") out.last_user_text = m["content"].get<std::string>();
  }
  return out;
}

std::string truncate_utf8(const std::string& s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut) + "…";
}

std::string reply_text(const Scenario& sc, const std::string& model, Shape shape) {
  // A compliance reply, when the scenario yields one, takes precedence over every keyword below.
  if (auto text = compliance_reply(sc, model)) return *text;
  if (sc.has("html")) {
    return "Raw HTML check from " + model +
           ": <img src=x onerror=alert(1)> "
           "<script>alert('xss')</script> and a [harmless-looking link](javascript:alert(1)) "
           "and <b>bold tags</b>.";
  }
  if (sc.has("error-midstream")) {
    return "Here is the first part of the answer, then the upstream reports an error, "
           "and then the answer carries on to its end.";
  }
  std::string prompt =
      sc.prompt.empty() ? std::string("(an empty message)") : "“" + truncate_utf8(sc.prompt, 300) + "”";
  return "Hello! This is the QuillBrook test platform answering as " + model + " through the " +
         (shape == Shape::kAnthropic ? "Anthropic" : "OpenAI") + "-shaped route. You wrote: " + prompt +
         ". Nothing was blocked or redacted — have a nice day.";
}

// Splits a redaction marker across two pieces, as token streams do.
std::vector<std::string> split_markers(std::vector<std::string> pieces) {
  std::vector<std::string> out;
  for (auto& p : pieces) {
    auto at = p.find("[REDACTED:");
    if (at == std::string::npos) {
      out.push_back(std::move(p));
      continue;
    }
    // 10 is the length of "[REDACTED:", so "x [REDACTED:email] y" becomes "x [REDACTED:" and
    // "email] y"; only the first marker in each piece is split.
    auto split = at + 10;
    out.push_back(p.substr(0, split));
    out.push_back(p.substr(split));
  }
  return out;
}

std::vector<std::string> fast_pieces(int n) {
  static const char* words[] = {"lorem ", "ipsum ", "dolor ", "sit ", "amet "};
  std::vector<std::string> pieces;
  // Cycles through the five words: with n 7 the pieces are lorem, ipsum, dolor, sit, amet, lorem,
  // ipsum.
  for (int i = 0; i < n; ++i) pieces.emplace_back(words[i % 5]);
  return pieces;
}

// "d0 ", "d1 ", ...: every piece tells which delta it was, so a client's
// timing of each delta can be matched to what it shows. With `paragraph` > 0,
// every paragraph-th piece ends a paragraph (a blank line follows it).
std::vector<std::string> numbered_pieces(int n, int paragraph) {
  std::vector<std::string> pieces;
  for (int i = 0; i < n; ++i) {
    pieces.push_back("d" + std::to_string(i) + " ");
    // Example with n 4 and paragraph 2: "d0 ", "d1 \n\n", "d2 ", "d3 \n\n".
    if (paragraph > 0 && (i + 1) % paragraph == 0) pieces.back() += "\n\n";
  }
  return pieces;
}

std::string to_crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    // Each LF gets a CR in front of it, so "a\nb" becomes "a\r\nb".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void stream_reply(httplib::Response& res, PlatformState& state, std::vector<Frame> frames, bool crlf,
                  bool byte_chunks) {
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  // The provider lambda holds `state` by reference, so the state must stay alive while the
  // response streams.
  res.set_chunked_content_provider("text/event-stream", [&state, frames = std::move(frames), crlf, byte_chunks](
                                                            std::size_t, httplib::DataSink& sink) {
    for (const auto& frame : frames) {
      // Each frame waits for its delay first; a false pause or a cut frame returns false without
      // calling sink.done(), so the response ends without its normal finish.
      if (!state.pause(frame.delay_ms) || frame.cut) return false;
      const std::string text = crlf ? to_crlf(frame.text) : frame.text;
      if (byte_chunks) {
        // In byte mode every frame reaches the sink one byte per write.
        for (char c : text) {
          if (!sink.write(&c, 1)) return false;
        }
      } else if (!sink.write(text.data(), text.size())) {
        return false;
      }
    }
    sink.done();
    return true;
  });
}

void stamp_headers(httplib::Response& res, PlatformState& state, const Scenario& sc, const std::string& request_id) {
  // The warning headers are set before the no-headers check, so they survive it; warn-empty sends
  // the header with an empty value.
  if (sc.has("warn")) res.set_header("x-quillbrook-warning", std::string(kWarningText));
  if (sc.has("warn-empty")) res.set_header("x-quillbrook-warning", "");
  if (sc.has("warn-nonascii")) {
    res.set_header("x-quillbrook-warning", "Avis : données sensibles détectées");
  }
  // The rate limit is consumed by every request, even with no-headers, and "429" reports 0
  // remaining whatever the count is.
  int remaining = state.consume_rate_limit();
  if (sc.has("no-headers")) return;
  res.set_header("x-request-id", request_id);
  if (sc.has("dup-request-id")) res.set_header("x-request-id", request_id + "_second");
  res.set_header("x-ratelimit-limit", std::to_string(PlatformState::kRateLimit));
  res.set_header("x-ratelimit-remaining", sc.has("429") ? "0" : std::to_string(remaining));
}

// Error answers chosen by keyword; returns true when one was sent.
bool send_scripted_error(httplib::Response& res, PlatformState& state, const Scenario& sc, Shape shape,
                         const std::string& attempt_key) {
  // The keywords are tried in this order and the first one present wins, so "blocked" beats "429"
  // when both appear.
  if (sc.has("blocked")) {
    send_json_error(res, 400, shape, "CONTENT_BLOCKED",
                    "This request was blocked by your organisation's policy (rule: confidential-data).");
  } else if (sc.has("missing-key")) {
    send_json_error(res, 401, shape, "MISSING_API_KEY", "No API key was provided.");
  } else if (sc.has("429")) {
    res.set_header("retry-after", "1");
    send_json_error(res, 429, shape, "RATE_LIMIT_EXCEEDED", "Rate limit exceeded; try again later.");
  } else if (sc.has("5xx")) {
    send_json_error(res, 500, shape, "api_error", "Internal server error");
  } else if (sc.has("status")) {
    int status = sc.number("status", 500);
    send_json_error(res, status, shape, "fake_status", "Forced status " + std::to_string(status));
  } else if (sc.has("503-then-ok") && state.count_attempt(attempt_key) <= sc.number("503-then-ok", 2)) {
    send_json_error(res, 503, shape, "overloaded_error", "Service temporarily unavailable");
  } else if (sc.has("nonjson")) {
    res.status = 502;
    res.set_content(
        "<html><head><title>502 Bad Gateway</title></head>"
        "<body><h1>502 Bad Gateway</h1></body></html>\n",
        "text/html");
  } else if (sc.has("empty-error")) {
    res.status = 500;
    res.set_content("", "text/plain");
  } else {
    return false;
  }
  return true;
}

// The order matters: headers, body and scenario are read first, and the request id and rate
// headers are stamped before any answer, so even a 400 carries them; then come format problems,
// credentials, scripted errors and finally the streamed reply.
void handle_chat(PlatformState& state, Shape shape, const httplib::Request& req, httplib::Response& res) {
  const bool anthropic = shape == Shape::kAnthropic;
  HeaderCheck check(req);
  check.expect("Content-Type", "application/json");
  if (anthropic) {
    check.expect("anthropic-version", "2023-06-01");
    if (req.has_header("x-api-key")) {
      check.expect("anthropic-beta", "oauth-2025-04-20");
    } else {
      check.forbid("anthropic-beta", "sent only with a token");
    }
  } else {
    check.forbid("anthropic-version", "not sent on the OpenAI route");
    check.forbid("anthropic-beta", "not sent on the OpenAI route");
  }
  check.expect_bearer();
  ChatBody body = read_chat_body(req.body, check);
  Scenario sc = parse_scenario(body.last_user_text);

  const std::string request_id = state.next_request_id();
  stamp_headers(res, state, sc, request_id);
  // All header and body problems are reported together in one 400, before the credentials are
  // checked.
  if (!check.ok()) {
    send_json_error(res, 400, shape, "invalid_request_error", check.message());
    return;
  }
  if (reject_bad_credentials(credentials_of(req), shape, res)) return;
  // The key joins the route with the last user text, so a retry of the same message counts against
  // the same attempts while the two routes count separately.
  std::string attempt_key = (anthropic ? "anthropic:" : "openai:") + body.last_user_text;
  if (send_scripted_error(res, state, sc, shape, attempt_key)) return;

  if (sc.has("empty-stream")) {
    stream_reply(res, state, undecodable_frames(state.first_delay_ms()), false, false);
    return;
  }
  ReplyPlan plan;
  plan.message_id = "msg_" + request_id.substr(4);
  plan.first_delay_ms = state.first_delay_ms();
  plan.delay_ms = state.delta_delay_ms();
  std::optional<std::vector<std::string>> scripted;
  {
    std::lock_guard lock(state.mutex);
    // Pieces set through the control route replace every generated text, but slow, error-midstream
    // and cut below still apply to them.
    scripted = state.reply_pieces;
  }
  if (scripted) {
    plan.pieces = std::move(*scripted);
  } else if (sc.has("fast")) {
    plan.pieces = fast_pieces(sc.number("fast", 1000));
    // "fast" zeroes both delays, but "slow" below overrides that when both keywords are given.
    plan.first_delay_ms = plan.delay_ms = 0;
  } else if (sc.has("numbered")) {
    plan.pieces = numbered_pieces(sc.number("numbered", 1000), sc.number("paragraphs", 0));
  } else {
    plan.pieces = split_markers(split_pieces(reply_text(sc, body.model, shape)));
  }
  if (sc.has("slow")) plan.first_delay_ms = plan.delay_ms = state.options().slow_delay_ms;
  // With 7 pieces, half is 3, so both the midstream error and the cut are placed at piece index 3.
  const int half = static_cast<int>(plan.pieces.size() / 2);
  if (sc.has("error-midstream")) plan.error_before = half;
  if (sc.has("cut")) plan.cut_after = half;
  auto frames = anthropic ? anthropic_frames(body.model, plan) : openai_frames(body.model, plan);
  stream_reply(res, state, std::move(frames), sc.has("crlf"), sc.has("bytes"));
}

}  // namespace

void add_chat_routes(Router& router) {
  add_shaped_routes(router, true, "/anthropic/v1/messages", "/openai/v1/chat/completions", handle_chat);
}

}  // namespace qb::fake
