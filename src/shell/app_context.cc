/*
 * Formats and strictly parses "MAJOR.MINOR.PATCH" versions.
 */
#include "shell/app_context.h"

#include <charconv>

namespace qb::shell {

std::string SemVer::to_string() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<SemVer> parse_semver(const std::string& text) {
  SemVer version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    // No leading zeros, as semantic versioning requires.
    if (at != end && *at == '0' && at + 1 != end && at[1] != '.') return std::nullopt;
    // from_chars accepts no sign or space and fails on values beyond 64 bits.
    auto [next, ec] = std::from_chars(at, end, *parts[i]);
    if (ec != std::errc() || next == at) return std::nullopt;
    at = next;
  }
  // Trailing text fails: "1.2.3-beta" stops here at "-".
  if (at != end) return std::nullopt;
  return version;
}

}  // namespace qb::shell
