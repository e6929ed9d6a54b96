#include "app/commands/oauth_commands.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/oauth_token_response.h"
#include "net/http_client.h"
#include "text/json_text.h"
#include "text/percent.h"
#include "text/utf8_stream.h"

namespace qb::app::oauth {

namespace {

constexpr std::uint64_t kDefaultExpiresIn = 3600;
constexpr std::string_view kTokenExchangeFailed = "TOKEN_EXCHANGE_FAILED";

// Form-urlencoded parsing of one query name or value: "+" is a blank, a
// valid "%XX" its byte, anything else (a stray "%" included) stays as is.
std::string form_decode(std::string_view text) { return text::percent_decode(text, /*plus_is_blank=*/true); }

// Whether `text` could be a state of ours: kStateLength base64url characters.
bool has_state_shape(std::string_view text) {
  return text.size() == kStateLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

// The values of `name` in the query of a redirect address, in order.
std::vector<std::string> query_values(std::string_view query, std::string_view name) {
  std::vector<std::string> values;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const std::size_t eq = item.find('=');
    if (form_decode(item.substr(0, eq)) == name) {
      values.push_back(eq == std::string_view::npos ? std::string() : form_decode(item.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return values;
}

}  // namespace

OAuthStart start_sign_in(std::string_view authorize_url, const UrlOpener& open_url, std::ostream& log_err,
                         std::chrono::milliseconds child_time_limit) {
  OAuthStart start;
  start.state = generate_random_string(kStateLength);
  start.verifier = generate_random_string(kVerifierLength);
  const std::string challenge = compute_code_challenge(start.verifier, child_time_limit);
  start.authorization_url = build_authorization_url(authorize_url, start.state, challenge);
  // Without a browser (a server, a minimal desktop) the user opens the
  // address by hand: the answer carries it and says that it was not opened.
  auto opened = open_url ? open_url(start.authorization_url)
                         : Result<Unit, platform::SystemFailure>(platform::SystemFailure{"no URL opener"});
  start.browser_opened = opened.ok();
  if (!opened.ok()) {
    log_err << "[oauth] Could not open the sign-in page in a browser: " << opened.error().message << '\n';
    log_err.flush();
  }
  return start;
}

std::string oauth_start_to_response(const OAuthStart& start) {
  return text::json_text(nlohmann::ordered_json{{"authorization_url", start.authorization_url},
                                                {"state", start.state},
                                                {"verifier", start.verifier},
                                                {"browser_opened", start.browser_opened}});
}

std::string oauth_tokens_to_response(const OAuthTokens& tokens) {
  return text::json_text(nlohmann::ordered_json{{"access_token", tokens.access_token},
                                                {"refresh_token", tokens.refresh_token},
                                                {"expires_at", tokens.expires_at}});
}

std::string form_urlencode(std::span<const std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  auto put = [&out](std::string_view text) {
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += ch;
      } else if (c == ' ') {
        out += '+';
      } else {
        text::append_percent_encoded(out, c);
      }
    }
  };
  bool first = true;
  for (const auto& [key, value] : pairs) {
    if (!first) out += '&';
    first = false;
    put(key);
    out += '=';
    put(value);
  }
  return out;
}

// The state check. The authorization server hands the code to the user, who
// pastes one of three things:
//   - the whole redirect address "quillbrook://oauth/callback?code=...&state=...":
//     its query must hold exactly one state, equal to ours, and one non-empty
//     code; the decoded code is sent;
//   - "CODE#STATE", as authorization pages that show the code for copying
//     write it, recognised by the text after the last "#" having the shape of
//     our states (32 base64url characters): it must equal ours; CODE is sent;
//   - the bare code, which may itself hold "#": it carries no state to
//     compare, and is sent unchanged.
// States are compared exactly; nothing is trimmed (the interface trims the
// pasted text before calling). A mismatch sends nothing: the code may have
// been injected from another sign-in (RFC 6749 section 10.12).
Result<std::string> code_to_redeem(std::string_view code_response, std::string_view state) {
  const ValidationError mismatch{std::string(kStateMismatchMessage)};
  if (code_response.starts_with(kRedirectUri)) {
    std::string_view rest = code_response.substr(kRedirectUri.size());
    if (rest.empty() || rest.front() == '?' || rest.front() == '#') {
      std::string_view query = rest.substr(0, rest.find('#'));
      if (!query.empty()) query.remove_prefix(1);
      const std::vector<std::string> states = query_values(query, "state");
      if (states.size() != 1 || states.front() != state) return mismatch;
      std::vector<std::string> codes = query_values(query, "code");
      if (codes.size() != 1 || codes.front().empty()) return ValidationError{std::string(kNoCodeMessage)};
      return std::move(codes.front());
    }
  }
  const std::size_t hash = code_response.rfind('#');
  if (hash == std::string_view::npos || !has_state_shape(code_response.substr(hash + 1))) {
    return std::string(code_response);
  }
  if (code_response.substr(hash + 1) != state) return mismatch;
  if (hash == 0) return ValidationError{std::string(kNoCodeMessage)};
  return std::string(code_response.substr(0, hash));
}

std::uint64_t expires_at(std::chrono::system_clock::time_point now, std::optional<std::uint64_t> expires_in) {
  const auto since_epoch = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::uint64_t now_seconds = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
  const std::uint64_t lifetime = expires_in.value_or(kDefaultExpiresIn);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return lifetime > kMax - now_seconds ? kMax : now_seconds + lifetime;
}

Result<OAuthTokens> exchange_code(std::string_view code_response, std::string_view state, std::string_view verifier,
                                  const Services& services) {
  auto code = code_to_redeem(code_response, state);
  if (!code) return std::move(code).error();

  const std::pair<std::string_view, std::string_view> form[] = {{"grant_type", kGrantType},
                                                                {"code", code.value()},
                                                                {"redirect_uri", kRedirectUri},
                                                                {"client_id", kClientId},
                                                                {"code_verifier", verifier}};
  net::Request request;
  request.method = "POST";
  request.url = services.oauth_token_url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_urlencode(form);
  request.time_limit = services.time_limits.token_exchange;

  auto fetched = net::fetch(services.http_client_factory, request, net::kMaxTokenAnswerBytes);
  if (!fetched.ok()) return NetworkError{"Token exchange request failed: " + net::describe(fetched.error())};
  const net::WholeResponse& response = fetched.value();
  const int status = response.head.status;

  if (status >= 200 && status <= 299) {
    if (response.body_failure) {
      return NetworkError{"Failed to parse token response: " + net::describe(*response.body_failure)};
    }
    if (response.too_large) {
      return NetworkError{"Failed to parse token response: the answer is larger than " +
                          std::to_string(net::kMaxTokenAnswerBytes) + " bytes"};
    }
    auto token = read_token_response(response.body);
    if (!token) return NetworkError{"Failed to parse token response: " + token.error().message};
    // Read after the body, so a slow answer does not shorten the lifetime.
    const auto now = services.wall_clock ? services.wall_clock() : std::chrono::system_clock::now();
    TokenResponse& body = token.value();
    return OAuthTokens{std::move(body.access_token), std::move(body.refresh_token).value_or(std::string()),
                       expires_at(now, body.expires_in)};
  }

  const std::string body =
      response.body_failure ? std::string() : text::decode_utf8_lossy_cut(response.body, net::kMaxErrorBodyBytes);
  return ApiError{static_cast<std::uint16_t>(status), std::string(kTokenExchangeFailed),
                  "OpenAI token exchange failed: " + body, std::nullopt};
}

CommandFn oauth_start_command() {
  return [](const Args&, const Services& services) -> Result<std::string> {
    return oauth_start_to_response(start_sign_in(services.oauth_authorize_url, services.open_url, *services.log_err));
  };
}

CommandFn oauth_exchange_command() {
  return [](const Args& args, const Services& services) -> Result<std::string> {
    auto tokens = exchange_code(args.text("codeResponse"), args.text("state"), args.text("verifier"), services);
    if (!tokens) return std::move(tokens).error();
    return oauth_tokens_to_response(tokens.value());
  };
}

}  // namespace qb::app::oauth
