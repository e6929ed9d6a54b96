/*
 * Builds the parts of the PKCE sign-in request: random text for the state and verifier, base64url,
 * escaping of query values, the S256 challenge and the authorization address. Random text comes
 * from OpenSSL's RAND_bytes. Both ways of getting the challenge finish in base64url_encode.
 * build_authorization_url escapes each variable value before joining the pairs.
 */
#include "app/commands/oauth_pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "platform/child_process.h"

namespace qb::app::oauth {

namespace {

// Maps each 6-bit value to one character. The last two entries, '-' and '_', take the place of
// standard base64's '+' and '/', so the text needs no escaping in a URL.
constexpr char kBase64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kUpperHex[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // This is the exact unpadded length, four characters for every three bytes, rounded up. A
  // 32-byte digest gives (128+2)/3 = 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Each pass packs up to three bytes into a 24-bit group. When one or two bytes are left over,
  // the pass writes two or three characters instead of four, so no "=" padding appears.
  for (std::size_t i = 0; i < n; i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
    if (i + 1 < n) group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (i + 2 < n) group |= data[i + 2];
    out += kBase64UrlAlphabet[(group >> 18) & 63];
    out += kBase64UrlAlphabet[(group >> 12) & 63];
    if (i + 1 < n) out += kBase64UrlAlphabet[(group >> 6) & 63];
    if (i + 2 < n) out += kBase64UrlAlphabet[group & 63];
  }
  return out;
}

std::string generate_random_string(std::size_t n) {
  std::string bytes(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("the system's random source failed");
  }
  // The encoding is about 4n/3 characters long and is cut back to the first n. For example, 32
  // random bytes encode to 43 characters and 32 are kept. When n is 0, RAND_bytes is skipped and
  // the result is empty.
  std::string text = base64url_encode(bytes);
  text.resize(n);
  return text;
}

PercentEncoded::PercentEncoded(std::string_view input) : input_(input) {
  // The unescaped prefix is measured first. If it covers the whole input, escaped_ stays empty and
  // view() returns the input itself, with no copy made.
  std::size_t first = 0;
  while (first < input.size() && is_unreserved(static_cast<unsigned char>(input[first]))) ++first;
  if (first == input.size()) return;
  std::string escaped(input.substr(0, first));
  escaped.reserve(input.size() + 16);
  for (std::size_t i = first; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (is_unreserved(c)) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      // The high nibble comes first, then the low, in upper-case hex, so a blank (0x20) becomes
      // "%20".
      escaped += kUpperHex[c >> 4];
      escaped += kUpperHex[c & 15];
    }
  }
  escaped_ = std::move(escaped);
}

std::optional<std::string> system_openssl() {
  for (const std::string_view path : kSystemOpensslPaths) {
    const std::string candidate(path);
    // X_OK checks that the path may be executed. The first listed path that passes is returned,
    // and PATH is never searched.
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> code_challenge_by_openssl(std::string_view verifier, std::chrono::milliseconds time_limit,
                                                     const std::string& program) {
  platform::ChildProcessSpec spec;
  spec.program = program;
  spec.arguments = {"dgst", "-sha256", "-binary"};
  spec.input = std::string(verifier);
  spec.time_limit = time_limit;
  // This caps the captured output. The only accepted answer is the 32 raw digest bytes.
  spec.output_limit = 4096;
  auto run = platform::run_child_process(spec);
  // Anything but one raw digest (a program printing hex, say) would give a
  // challenge the server can never match; the in-process digest is used then.
  if (!run.ok() || run.value().exit_status != 0 || run.value().output.size() != SHA256_DIGEST_LENGTH) {
    return std::nullopt;
  }
  return base64url_encode(run.value().output);
}

std::string code_challenge_in_process(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string compute_code_challenge(std::string_view verifier, std::chrono::milliseconds time_limit) {
  if (const auto program = system_openssl()) {
    // If no program is found, or the child's answer is rejected, control falls through to the
    // in-process digest. Because of this, a challenge is always returned.
    if (auto challenge = code_challenge_by_openssl(verifier, time_limit, *program)) return std::move(*challenge);
  }
  return code_challenge_in_process(verifier);
}

std::string build_authorization_url(std::string_view authorize_url, std::string_view state,
                                    std::string_view challenge) {
  // values must stay alive while pairs is in use. The pairs hold views that point into its escaped
  // copies, or straight into the constants and arguments.
  const PercentEncoded values[] = {percent_encode(kClientId), percent_encode(kRedirectUri), percent_encode(kScope),
                                   percent_encode(state), percent_encode(challenge)};
  // "code" and "S256" contain only unreserved characters, so these two constants go into the URL
  // unescaped.
  const std::pair<std::string_view, std::string_view> pairs[] = {{"response_type", kResponseType},
                                                                 {"client_id", values[0].view()},
                                                                 {"redirect_uri", values[1].view()},
                                                                 {"scope", values[2].view()},
                                                                 {"state", values[3].view()},
                                                                 {"code_challenge", values[4].view()},
                                                                 {"code_challenge_method", kChallengeMethod}};
  std::string url(authorize_url);
  char separator = '?';
  for (const auto& [key, value] : pairs) {
    url += separator;
    url += key;
    url += '=';
    url += value;
    separator = '&';
  }
  return url;
}

}  // namespace qb::app::oauth
