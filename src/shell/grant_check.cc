/*
 * Matches '*' globs and decides whether the capability grant admits a component command from a
 * given window and origin.
 */
#include "shell/grant_check.h"

#include <algorithm>

namespace qb::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear for patterns with few stars.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // A star records where to backtrack. On a later mismatch, the star absorbs one more character:
    // for "a*c" against "abc", 'c' fails on 'b', retries at t=2, and matches.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<Unit, Failure> check_grant(const CapabilityGrant& grant, std::string_view full_name,
                                  std::string_view window_label, bool local_origin) {
  auto entry = grant.commands.find(full_name);
  // The command must be listed, the origin must pass the local-only rule, the window must match a
  // pattern, and the command must not be denied. Denial wins over a listing.
  bool admitted = entry != grant.commands.end() && (local_origin || !entry->second.local_only) &&
                  std::any_of(entry->second.windows.begin(), entry->second.windows.end(),
                              [&](const std::string& pattern) { return glob_match(pattern, window_label); }) &&
                  std::find(grant.denied.begin(), grant.denied.end(), full_name) == grant.denied.end();
  if (admitted) return Unit{};
  return Failure{"Command " + std::string(full_name) + " not allowed by ACL"};
}

}  // namespace qb::shell
