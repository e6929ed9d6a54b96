#pragma once
// The pieces of an OAuth 2.0 authorization request with PKCE (RFC 7636, S256):
// random state and verifier, base64url, percent-encoding of URL query values,
// the code challenge and the authorization URL. Pure functions, any thread,
// except compute_code_challenge, which runs the "openssl" program.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qb::app::oauth {

inline constexpr std::string_view kClientId = "quillbrook-desktop";
inline constexpr std::string_view kRedirectUri = "quillbrook://oauth/callback";
inline constexpr std::string_view kScope = "openid profile email";
inline constexpr std::string_view kResponseType = "code";
inline constexpr std::string_view kChallengeMethod = "S256";
inline constexpr std::string_view kGrantType = "authorization_code";

inline constexpr std::size_t kStateLength = 32;
inline constexpr std::size_t kVerifierLength = 64;

// How long the "openssl" child may take before it is killed and the digest is
// computed in process instead. The main thread waits for it, so keep it short:
// the program itself answers in a few milliseconds.
inline constexpr std::chrono::milliseconds kOpensslTimeLimit{250};

// Where "openssl" is looked for, in order: the system's own binary folders
// only. A program found first on PATH (a folder the user or another program
// put there) would receive the verifier and choose the challenge.
inline constexpr std::string_view kSystemOpensslPaths[] = {"/usr/bin/openssl", "/bin/openssl"};

// The first of kSystemOpensslPaths that is an executable file, or nullopt.
std::optional<std::string> system_openssl();

// RFC 4648 section 5 base64url of `bytes`, without "=" padding.
std::string base64url_encode(std::string_view bytes);

// n characters of the base64url alphabet from n bytes of the operating
// system's cryptographic random source. Throws std::runtime_error when that
// source fails, rather than hand out a predictable secret.
std::string generate_random_string(std::size_t n);

// Percent-encoding of a URL query value: A-Z a-z 0-9 "-._~" stay, every other
// byte becomes "%XX" (upper-case hex). Holds a view of the input when nothing
// needed escaping (no copy), else its own escaped text; so the result must
// not outlive the input.
class PercentEncoded {
 public:
  explicit PercentEncoded(std::string_view input);
  std::string_view view() const { return escaped_ ? std::string_view(*escaped_) : input_; }
  // True when the input needed escaping and was copied.
  bool copied() const { return escaped_.has_value(); }

 private:
  std::string_view input_;
  std::optional<std::string> escaped_;
};
inline PercentEncoded percent_encode(std::string_view text) { return PercentEncoded(text); }

// BASE64URL(SHA-256(verifier)), 43 characters: from the system's "openssl
// dgst -sha256 -binary" child when there is one and it exits 0 within
// `time_limit`, otherwise computed in process. Never fails; blocks up to
// `time_limit`.
std::string compute_code_challenge(std::string_view verifier, std::chrono::milliseconds time_limit = kOpensslTimeLimit);

// The two ways compute_code_challenge can get the challenge. The first runs
// `program` (a path; no PATH search) and is nullopt when it cannot be run,
// fails, exits with a status other than 0, does not write exactly one 32-byte
// digest, or passes `time_limit`.
std::optional<std::string> code_challenge_by_openssl(std::string_view verifier, std::chrono::milliseconds time_limit,
                                                     const std::string& program);
std::string code_challenge_in_process(std::string_view verifier);

// `authorize_url` + "?" + the seven query pairs (response_type, client_id,
// redirect_uri, scope, state, code_challenge, code_challenge_method), in that order.
std::string build_authorization_url(std::string_view authorize_url, std::string_view state, std::string_view challenge);

}  // namespace qb::app::oauth
