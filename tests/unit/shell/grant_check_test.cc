/*
 * Tests glob_match on sample patterns and check_grant on one granted command, checking both
 * admission and the refusal message.
 */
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
  // The cases show '*' matches any run of characters, empty ones included, while literal parts
  // match case-sensitively and over the whole text.
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(GrantCheck, AdmitsOnlyGrantedCommandsFromMainAndLocalPages) {
  CapabilityGrant grant;
  grant.commands["shell:window|title"] = GrantEntry{true, {"main"}};
  // Turns the result into "admitted" or the refusal message, so each expectation reads as a single
  // string.
  auto refusal = [&](std::string_view command, std::string_view window, bool local) -> std::string {
    auto checked = check_grant(grant, command, window, local);
    return checked.ok() ? "admitted" : checked.error().message;
  };
  EXPECT_EQ(refusal("shell:window|title", "main", true), "admitted");
  EXPECT_EQ(refusal("shell:window|set_title", "main", true), "Command shell:window|set_title not allowed by ACL");
  // A granted command is still refused from a window other than "main" or from a page that is not
  // local.
  EXPECT_EQ(refusal("shell:window|title", "other", true), "Command shell:window|title not allowed by ACL");
  EXPECT_EQ(refusal("shell:window|title", "main", false), "Command shell:window|title not allowed by ACL");
  // An entry in denied refuses the command even though commands still grants it.
  grant.denied.push_back("shell:window|title");
  EXPECT_NE(refusal("shell:window|title", "main", true), "admitted");
}

}  // namespace
}  // namespace qb::shell
