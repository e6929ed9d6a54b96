#pragma once
// The two sign-in commands: oauth_start (immediate, main thread) builds the
// authorization request and opens it in the browser; oauth_exchange (task,
// worker thread) redeems the code the user pasted at the token endpoint.
// Neither stores nor logs anything: codes, verifiers and tokens only travel
// in arguments and answers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/command_table.h"
#include "app/commands/oauth_pkce.h"
#include "app/services.h"
#include "core/app_error.h"

namespace qb::app::oauth {

struct OAuthStart {
  std::string authorization_url;
  std::string state;     // 32 base64url characters
  std::string verifier;  // 64 base64url characters
  // False when no browser could be asked to open the URL: the page then shows
  // the address for the user to open by hand.
  bool browser_opened = false;
};

struct OAuthTokens {
  std::string access_token;
  std::string refresh_token;     // empty when the server sent none
  std::uint64_t expires_at = 0;  // seconds since 1970-01-01 UTC
};

inline constexpr std::string_view kStateMismatchMessage = "Sign-in state does not match. Please sign in again.";
inline constexpr std::string_view kNoCodeMessage = "The pasted address holds no sign-in code. Please sign in again.";

// Makes a state and a verifier, derives the challenge (waiting up to
// `child_time_limit` for "openssl"), builds the URL and asks `open_url` to
// open it. The opener's failure (or its absence) only clears
// `browser_opened`; its reason goes to `log_err` as one "[oauth]" line. Main
// thread. Fails only by std::runtime_error when the random source fails.
OAuthStart start_sign_in(std::string_view authorize_url, const UrlOpener& open_url, std::ostream& log_err,
                         std::chrono::milliseconds child_time_limit = kOpensslTimeLimit);

// Compact JSON answers, members in declaration order.
std::string oauth_start_to_response(const OAuthStart& start);
std::string oauth_tokens_to_response(const OAuthTokens& tokens);

// The application/x-www-form-urlencoded serializer (WHATWG URL Standard):
// ASCII letters, digits and "*-._" stay, a blank becomes "+", every other
// byte "%XX"; "=" joins key and value, "&" the pairs.
std::string form_urlencode(std::span<const std::pair<std::string_view, std::string_view>> pairs);

// The state check on the pasted text: the code to send to the token endpoint,
// or an AppError validation when the text carries a state other than `state`
// (or, being a redirect address, no code). Pure.
Result<std::string> code_to_redeem(std::string_view code_response, std::string_view state);

// `now` in whole seconds since 1970 (0 before it) plus `expires_in`, or plus
// 3600 when it is none; saturates at 2^64-1 instead of wrapping. Pure.
std::uint64_t expires_at(std::chrono::system_clock::time_point now, std::optional<std::uint64_t> expires_in);

// oauth_exchange's work with its three arguments, using the services' HTTP
// client factory, token URL and wall clock. Worker thread; several calls may
// run at once. Errors: validation (state check), network, api.
Result<OAuthTokens> exchange_code(std::string_view code_response, std::string_view state, std::string_view verifier,
                                  const Services& services);

// The command table's entries: oauth_start takes no arguments; oauth_exchange
// reads "codeResponse", "state" and "verifier".
CommandFn oauth_start_command();
CommandFn oauth_exchange_command();

}  // namespace qb::app::oauth
