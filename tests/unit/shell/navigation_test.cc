#include "shell/navigation.h"

#include <gtest/gtest.h>

namespace qb::shell {
namespace {

TEST(Navigation, OnlyTheOwnOriginsLoadAndOnlyClickedLinksOfFourSchemesGoOutside) {
  const std::vector<std::string> own{"qb-app://localhost", "http://localhost:1420"};
  struct Case {
    const char* url;
    bool clicked;
    NavigationVerdict verdict;
  };
  const Case cases[] = {
      {"qb-app://localhost/index.html", false, NavigationVerdict::Load},
      {"qb-app://localhost/", true, NavigationVerdict::Load},
      {"qb-app://localhost", false, NavigationVerdict::Load},
      {"qb-app://localhost#footnote-1", false, NavigationVerdict::Load},
      {"http://localhost:1420/src/main.tsx", false, NavigationVerdict::Load},
      // Look-alikes of the own origins are foreign.
      {"qb-app://localhost.example.com/", false, NavigationVerdict::Refuse},
      {"qb-app://localhost@example.com/", false, NavigationVerdict::Refuse},
      {"qb-app://localhost:81/", false, NavigationVerdict::Refuse},
      {"http://localhost:14200/", false, NavigationVerdict::Refuse},
      {"https://localhost:1420/", false, NavigationVerdict::Refuse},
      // Script navigations, drops, form posts: refused whatever the scheme.
      {"https://example.com/steal", false, NavigationVerdict::Refuse},
      {"file:///home/user/notes.html", false, NavigationVerdict::Refuse},
      {"about:blank", false, NavigationVerdict::Refuse},
      {"data:text/html,<p>x</p>", false, NavigationVerdict::Refuse},
      // A link the user clicked goes to the system's handler for four schemes only.
      {"https://example.com/doc", true, NavigationVerdict::OpenOutside},
      {"http://example.com/", true, NavigationVerdict::OpenOutside},
      {"mailto:someone@example.com", true, NavigationVerdict::OpenOutside},
      {"tel:+15550100", true, NavigationVerdict::OpenOutside},
      {"file:///etc/passwd", true, NavigationVerdict::Refuse},
      {"javascript:alert(1)", true, NavigationVerdict::Refuse},
      {"ftp://example.com/x", true, NavigationVerdict::Refuse},
      {"", false, NavigationVerdict::Refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_navigation(c.url, c.clicked, own), c.verdict) << c.url << (c.clicked ? " (clicked)" : "");
}

TEST(Navigation, OriginOfAnAddress) {
  EXPECT_EQ(origin_of("qb-app://localhost/index.html"), "qb-app://localhost");
  EXPECT_EQ(origin_of("http://localhost:1420/"), "http://localhost:1420");
  EXPECT_EQ(origin_of("http://localhost:1420?x"), "http://localhost:1420");
  EXPECT_EQ(origin_of("mailto:a@b"), "");
  EXPECT_EQ(origin_of("://x"), "");
}

}  // namespace
}  // namespace qb::shell
