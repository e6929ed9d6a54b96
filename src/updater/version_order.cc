/*
 * Parses semantic version text into a Version and orders two versions. parse_version strips the
 * build metadata first, then the pre-release part, and then requires exactly three numeric core
 * parts. compare_versions compares the core numerically and then the pre-release identifiers one
 * by one. Build metadata is dropped at parse time, so it can never affect the order.
 */
#include "updater/version_order.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace qb::updater {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> numeric_identifier(std::string_view s) {
  // "0" is accepted but "01" is not, and a value above 2^64-1 fails in from_chars and gives
  // nullopt.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t dot = s.find('.', start);
    // Every dot starts a new part, so "a..b" gives "a", "", "b", and "" gives one empty part;
    // callers rely on identifier_chars to reject the empty parts.
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split_dots(text.substr(plus + 1)))
      if (!identifier_chars(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version version;
  // The first dash left after removing the build part starts the pre-release, so "1.0.0-alpha-1+x"
  // gives the core "1.0.0" and the identifiers ["alpha-1"].
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split_dots(text.substr(dash + 1))) {
      // All-digit identifiers must also pass numeric_identifier, so "rc.01" fails while "0a" is
      // accepted as text.
      if (!identifier_chars(part) || (all_digits(part) && !numeric_identifier(part))) return std::nullopt;
      version.prerelease.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = numeric_identifier(core[0]), minor = numeric_identifier(core[1]), patch = numeric_identifier(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release outranks any of its pre-releases.
  if (a.prerelease.empty() != b.prerelease.empty())
    return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Example: comparing alpha.1 with alpha.beta, "alpha" ties, then 1 is numeric and beta is text,
  // so 1.0.0-alpha.1 sorts first; two text identifiers compare byte by byte, so "Beta" comes
  // before "alpha".
  for (std::size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    bool x_number = all_digits(x), y_number = all_digits(y);
    std::strong_ordering c = std::strong_ordering::equal;
    // The dereferences below rely on every all-digit identifier having passed numeric_identifier,
    // which parse_version ensures.
    if (x_number && y_number)
      c = *numeric_identifier(x) <=> *numeric_identifier(y);
    else if (x_number != y_number)
      c = x_number ? std::strong_ordering::less : std::strong_ordering::greater;  // numbers sort first
    else
      c = x.compare(y) <=> 0;
    if (c != 0) return c;
  }
  // When all shared identifiers tie, the version with more identifiers wins: 1.0.0-alpha is less
  // than 1.0.0-alpha.1.
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace qb::updater
