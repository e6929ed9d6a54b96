/*
 * Checks that parse_version and compare_versions follow semantic-version precedence: numeric
 * fields compare as numbers, a prerelease sorts below its release, build metadata is ignored, and
 * prerelease identifiers compare field by field, numbers below words and fewer fields first. The
 * second test lists strings that must not parse.
 */
#include "updater/version_order.h"

#include <gtest/gtest.h>

namespace qb::updater {
namespace {

int order(const char* a, const char* b) {
  auto x = parse_version(a), y = parse_version(b);
  EXPECT_TRUE(x && y) << a << " / " << b;
  // 99 matches no expected value, so an unparsable case also fails its comparison.
  if (!x || !y) return 99;
  auto c = compare_versions(*x, *y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TEST(VersionOrder, Precedence) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"0.4.1", "0.4.0", 1},
      {"0.10.0", "0.4.0", 1},  // numeric, not textual
      {"0.4.0-beta", "0.4.0", -1},
      {"0.4.0", "0.4.0", 0},
      {"0.3.9", "0.4.0", -1},
      {"1.0.0", "0.99.99", 1},
      {"0.4.0+build.7", "0.4.0", 0},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(VersionOrder, RejectsWhatIsNoSemanticVersion) {
  for (const char* text : {"", "0.4", "0.4.0.1", "v0.4.0", "01.4.0", "0.4.0-", "0.4.0-01", "0.4.0-a..b", "0.4.0+",
                           "0.4.x", " 0.4.0", "0.4.0-be ta", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace qb::updater
