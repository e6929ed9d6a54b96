#include "shell/grant_check.h"

#include <gtest/gtest.h>

namespace qb::shell {
namespace {

TEST(GlobMatch, Patterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"https://*", "https://example.com/a", true},
      {"https://*", "http://example.com", false},
      {"mailto:*", "mailto:a@b.c", true},
      {"tel:*", "tel:", true},
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"*", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(GrantCheck, AdmitsOnlyGrantedCommandsFromMainAndLocalPages) {
  CapabilityGrant grant;
  grant.commands["shell:window|title"] = GrantEntry{true, {"main"}};
  EXPECT_EQ(check_grant(grant, "shell:window|title", "main", true), std::nullopt);
  EXPECT_EQ(check_grant(grant, "shell:window|set_title", "main", true),
            "Command shell:window|set_title not allowed by ACL");
  EXPECT_EQ(check_grant(grant, "shell:window|title", "other", true), "Command shell:window|title not allowed by ACL");
  EXPECT_EQ(check_grant(grant, "shell:window|title", "main", false), "Command shell:window|title not allowed by ACL");
  grant.denied.push_back("shell:window|title");
  EXPECT_NE(check_grant(grant, "shell:window|title", "main", true), std::nullopt);
}

}  // namespace
}  // namespace qb::shell
