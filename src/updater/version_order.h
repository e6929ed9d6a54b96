#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their order of
// precedence: numbers compare numerically, a pre-release sorts before its
// release, build metadata is ignored. Pure; any thread.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

// Parses the text strictly (no leading "v", no leading zeros in numbers, no
// empty identifier); nullopt on anything else.
std::optional<Version> parse_version(std::string_view text);

// Precedence order; two versions that differ only in build metadata are equal.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace qb::updater
