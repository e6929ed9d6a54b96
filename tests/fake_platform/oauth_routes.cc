// A stand-in for the OAuth authorization server: an authorization page that
// signs the user in at once and shows the code to paste, and a token endpoint
// that checks the form and the PKCE proof. Token endpoint faults are chosen by
// a code of the form "!name" or by POST /__fake/oauth {"next":"name"}.

#include <openssl/evp.h>

#include <array>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "route_helpers.h"
#include "routes.h"

namespace qb::fake {
namespace {

// These three values are compared as exact strings, in both the authorization query and the token
// form, so for example the scope words must come in this order.
constexpr const char* kClientId = "quillbrook-desktop";
constexpr const char* kRedirectUri = "quillbrook://oauth/callback";
constexpr const char* kScope = "openid profile email";

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Returns -1 for anything but a hex digit of either case, which lets decode_component tell a real
// escape from a stray '%'.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes and '+' (a blank in form encoding).
std::string decode_component(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // For example, "%2F" gives 2*16+15 = 47, a slash. A '%' without two hex digits after it,
      // such as "%zz" or a trailing "%4", is copied unchanged by the last branch.
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits "a=1&b=2" into ordered pairs, keeping duplicates and order.
Pairs parse_pairs(std::string_view s) {
  // Empty input yields no pairs. A key without '=' gets an empty value, "a&&b" yields an empty
  // middle pair, and a trailing '&' adds nothing.
  Pairs pairs;
  while (!s.empty()) {
    auto amp = s.find('&');
    auto item = s.substr(0, amp);
    auto eq = item.find('=');
    // Key and value are decoded separately after splitting, so an encoded '&' or '=' inside a
    // value does not split it.
    pairs.emplace_back(decode_component(item.substr(0, eq)),
                       eq == std::string_view::npos ? "" : decode_component(item.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    s.remove_prefix(amp + 1);
  }
  return pairs;
}

// The application/x-www-form-urlencoded serialiser: letters, digits and
// "*-._" stay, a blank becomes "+", every other byte %XX (upper case).
std::string form_encode(const Pairs& pairs) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  auto put = [&](const std::string& s) {
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        // The high nibble comes first, so '!' becomes "%21" and '/' becomes "%2F".
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  };
  // Pairs are joined in the order given. Re-encoding a parsed body therefore reproduces it only if
  // the client used exactly this encoding and order.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += '&';
    put(pairs[i].first);
    out += '=';
    put(pairs[i].second);
  }
  return out;
}

// Unpadded base64url. Each full 3 bytes give 4 characters, a last single byte gives 2, and a last
// pair gives 3. A 32-byte SHA-256 digest is 10 groups of 4 plus 3, which is 43 characters, the
// challenge length checked in handle_authorize.
std::string base64url(const unsigned char* data, std::size_t n) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    std::uint32_t v = data[i] << 16;
    if (i + 1 < n) v |= data[i + 1] << 8;
    if (i + 2 < n) v |= data[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (i + 1 < n) out += alphabet[(v >> 6) & 63];
    if (i + 2 < n) out += alphabet[v & 63];
  }
  return out;
}

// An empty string passes, so callers check the length separately.
bool is_base64url(const std::string& s) {
  for (unsigned char c : s) {
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// The generator is thread_local so that concurrent handler threads never share it, and each byte
// is the low 8 bits of one draw. 18 bytes give 24 characters and 12 bytes give 16.
std::string random_token(std::size_t bytes) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::vector<unsigned char> buf(bytes);
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  return base64url(buf.data(), buf.size());
}

// Checks that `pairs` are exactly `expected` (keys in this order, values
// equal where a value is given).
void expect_pairs(const Pairs& pairs, const std::vector<std::pair<const char*, const char*>>& expected,
                  const std::string& what, HeaderCheck& check) {
  // Keys are compared first as one comma-joined list. On a mismatch the function returns before
  // the value loop, so the indices there line up. A null expected value accepts any value.
  std::string got, want;
  for (const auto& p : pairs) got += (got.empty() ? "" : ",") + p.first;
  for (const auto& e : expected) want += (want.empty() ? "" : ",") + std::string(e.first);
  if (got != want) {
    check.add(what + " parameters are [" + got + "], expected exactly [" + want + "] in this order");
    return;
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].second && pairs[i].second != expected[i].second) {
      check.add(what + " parameter " + pairs[i].first + " is \"" + pairs[i].second + "\", expected \"" +
                expected[i].second + "\"");
    }
  }
}

std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The title is inserted unescaped; every caller here passes a fixed title, while the body is
// escaped by the callers where it holds request data.
void html_page(httplib::Response& res, int status, const std::string& title, const std::string& body) {
  res.status = status;
  res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body><h1>" +
                      title + "</h1>" + body + "</body></html>\n",
                  "text/html; charset=utf-8");
}

void handle_authorize(PlatformState& state, const httplib::Request& req, httplib::Response& res) {
  auto q = req.target.find('?');
  // A target without '?' gives no pairs, which then fails the key-order check.
  Pairs pairs = parse_pairs(q == std::string::npos ? std::string_view{} : std::string_view(req.target).substr(q + 1));
  HeaderCheck check(req);
  expect_pairs(pairs,
               {{"response_type", "code"},
                {"client_id", kClientId},
                {"redirect_uri", kRedirectUri},
                {"scope", kScope},
                {"state", nullptr},
                {"code_challenge", nullptr},
                {"code_challenge_method", "S256"}},
               "authorization", check);
  if (check.ok()) {
    // Indices 4 and 5 are read only once the key order has been confirmed.
    const std::string& st = pairs[4].second;
    const std::string& challenge = pairs[5].second;
    if (st.size() != 32 || !is_base64url(st)) check.add("state is not 32 base64url characters");
    if (challenge.size() != 43 || !is_base64url(challenge)) {
      check.add("code_challenge is not 43 base64url characters");
    }
  }
  if (!check.ok()) {
    html_page(res, 400, "Sign-in request rejected", "<p id=\"error\">" + html_escape(check.message()) + "</p>");
    return;
  }
  const std::string code = "fakecode_" + random_token(18);
  const std::string& st = pairs[4].second;
  {
    std::lock_guard lock(state.mutex);
    // The token exchange later looks up the state and challenge by code; the pair is also kept as
    // last_code.
    state.codes[code] = {st, pairs[5].second};
    state.last_code = {code, st};
  }
  // The page offers "code#state" for pasting and the bare code; the token endpoint accepts either.
  html_page(res, 200, "Signed in to QuillBrook",
            "<p>Copy this code into QuillBrook Desktop:</p><pre id=\"code\">" + code + "#" + html_escape(st) +
                "</pre><p>Authorization code alone: <code id=\"code-only\">" + code + "</code></p>");
}

void token_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

// The counter rises under the lock, so tokens are unique: the third token issued for label "400"
// is "fake-access-3-400". Only tokens in access_tokens are admitted by the MCP route.
std::string issue_access_token(PlatformState& state, const std::string& label) {
  std::lock_guard lock(state.mutex);
  std::string token = "fake-access-" + std::to_string(++state.token_counter) + "-" + label;
  state.access_tokens.insert(token);
  return token;
}

// Answers a scripted token-endpoint outcome; false for an unknown name.
bool send_token_scenario(PlatformState& state, const std::string& name, httplib::Response& res) {
  using Json = nlohmann::ordered_json;
  // Each ok_body call issues a registered token. expires_in is taken as Json so that a scenario
  // can send an integer, a fraction, a negative number or a string.
  auto ok_body = [&](Json expires_in) {
    return Json{{"access_token", issue_access_token(state, name)},
                {"refresh_token", "fake-refresh-" + name},
                {"expires_in", std::move(expires_in)},
                {"token_type", "Bearer"}}
        .dump();
  };
  if (name == "400") {
    token_json(res, 400, R"({"error":"invalid_grant","error_description":"Authorization code has expired"})");
  } else if (name == "500-empty") {
    res.status = 500;
    res.set_content("", "text/plain");
  } else if (name == "malformed") {
    // Written as raw text because this body is truncated JSON, which the library cannot produce.
    token_json(res, 200, R"({"access_token": "fake-access-malformed", "token_type")");
  } else if (name == "trailing") {
    token_json(res, 200, ok_body(3600) + " x");
  } else if (name == "only-access") {
    token_json(res, 200, Json{{"access_token", issue_access_token(state, name)}}.dump());
  } else if (name == "expires-7200") {
    token_json(res, 200, ok_body(7200));
  } else if (name == "expires-null") {
    token_json(res, 200,
               Json{{"access_token", issue_access_token(state, name)},
                    {"refresh_token", nullptr},
                    {"expires_in", nullptr},
                    {"token_type", "Bearer"}}
                   .dump());
  } else if (name == "expires-negative") {
    token_json(res, 200, ok_body(-1));
  } else if (name == "expires-fraction") {
    token_json(res, 200, ok_body(1.5));
  } else if (name == "expires-exponent") {
    // Kept as raw text so the exponent spelling survives; dumping a number would not reproduce it.
    token_json(res, 200, R"({"access_token":"fake-access-exp","expires_in":1e3,"token_type":"Bearer"})");
  } else if (name == "expires-string") {
    token_json(res, 200, ok_body("3600"));
  } else if (name == "no-access") {
    token_json(res, 200, R"({"refresh_token":"fake-refresh","expires_in":3600,"token_type":"Bearer"})");
  } else if (name == "token-type-null") {
    token_json(res, 200, Json{{"access_token", issue_access_token(state, name)}, {"token_type", nullptr}}.dump());
  } else if (name == "duplicate") {
    // Duplicate keys cannot be built with ordered_json, so this body is literal text as well.
    token_json(res, 200, R"({"access_token":"fake-access-a","access_token":"fake-access-b"})");
  } else if (name == "extras") {
    token_json(res, 200,
               Json{{"access_token", issue_access_token(state, name)},
                    {"token_type", "Bearer"},
                    {"expires_in", 3600},
                    {"scope", Json::array({"openid"})},
                    {"id_token", nullptr},
                    {"nested", {{"a", Json::array({1, 2, {{"b", nullptr}}})}}},
                    {"flag", true}}
                   .dump());
  } else {
    // The caller turns false into an invalid_request error.
    return false;
  }
  return true;
}

void oauth_error(httplib::Response& res, const std::string& error, const std::string& description) {
  token_json(res, 400, nlohmann::ordered_json{{"error", error}, {"error_description", description}}.dump());
}

// The order is headers and form, then a scripted scenario, then code lookup, state match and PKCE.
// A scenario therefore still needs a well-formed form.
void handle_token(PlatformState& state, const httplib::Request& req, httplib::Response& res) {
  HeaderCheck check(req);
  check.expect("Content-Type", "application/x-www-form-urlencoded");
  check.forbid("Authorization", "a public client sends no credentials");
  Pairs form = parse_pairs(req.body);
  expect_pairs(form,
               {{"grant_type", "authorization_code"},
                {"code", nullptr},
                {"redirect_uri", kRedirectUri},
                {"client_id", kClientId},
                {"code_verifier", nullptr}},
               "token form", check);
  // For example, a code "!400" must be sent as "code=%21400"; a lower-case escape or "%20" for a
  // blank fails.
  if (form_encode(form) != req.body) {
    check.add("form body is not in canonical form encoding; expected \"" + form_encode(form) + "\"");
  }
  if (!check.ok()) {
    oauth_error(res, "invalid_request", check.message());
    return;
  }
  const std::string& code = form[1].second;
  const std::string& verifier = form[4].second;

  std::string scenario;
  {
    std::lock_guard lock(state.mutex);
    // exchange consumes the queued scenario, so it applies to one token request only, and it takes
    // precedence over a "!name" code.
    scenario = std::exchange(state.next_token_scenario, {});
  }
  // For example, code "!expires-7200" selects the scenario "expires-7200".
  if (scenario.empty() && code.rfind('!', 0) == 0) scenario = code.substr(1);
  if (!scenario.empty()) {
    if (!send_token_scenario(state, scenario, res)) {
      oauth_error(res, "invalid_request", "fake-platform: unknown token scenario \"" + scenario + "\"");
    }
    return;
  }

  // The pasted text may carry the state after a '#'.
  auto hash = code.find('#');
  // Without '#', substr up to npos keeps the whole code.
  const std::string code_only = code.substr(0, hash);
  IssuedCode issued;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.codes.find(code_only);
    if (it == state.codes.end()) {
      oauth_error(res, "invalid_grant", "Unknown or already used authorization code.");
      return;
    }
    // The code is erased before the state and PKCE checks, so a failed attempt cannot be retried
    // with the same code.
    issued = it->second;
    state.codes.erase(it);  // single use, whatever the outcome
  }
  if (hash != std::string::npos && code.substr(hash + 1) != issued.state) {
    oauth_error(res, "invalid_grant", "The state after '#' does not match the authorization request.");
    return;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  // The verifier's SHA-256 digest, base64url-encoded, must equal the challenge stored from the
  // authorization request.
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &len, EVP_sha256(), nullptr);
  // The verifier must also be 43 to 128 characters long, whatever its digest.
  if (verifier.size() < 43 || verifier.size() > 128 || base64url(digest.data(), len) != issued.code_challenge) {
    oauth_error(res, "invalid_grant", "PKCE verification failed: the code_verifier does not match the code_challenge.");
    return;
  }
  // The access token gets a random 16-character label. The refresh token is not stored anywhere.
  token_json(res, 200,
             nlohmann::ordered_json{{"access_token", issue_access_token(state, random_token(12))},
                                    {"token_type", "Bearer"},
                                    {"expires_in", 3600},
                                    {"refresh_token", "fake-refresh-" + random_token(12)},
                                    {"scope", kScope},
                                    {"id_token", "fake.id.token"}}
                 .dump());
}

}  // namespace

void add_oauth_routes(Router& router) {
  PlatformState& state = router.state();
  router.get(literal_pattern("/authorize"),
             [&state](const httplib::Request& req, httplib::Response& res) { handle_authorize(state, req, res); });
  router.post(literal_pattern("/oauth/token"),
              [&state](const httplib::Request& req, httplib::Response& res) { handle_token(state, req, res); });
}

}  // namespace qb::fake
