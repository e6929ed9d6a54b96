/*
 * Tests decide_navigation, which takes an address, whether the user clicked it and the program's
 * own origins. It returns one of three verdicts: load in place, open with the system's handler, or
 * refuse. It also tests origin_of, which cuts an address down to its scheme, host and port.
 */
#include "shell/navigation.h"

#include <gtest/gtest.h>

namespace qb::shell {
namespace {

TEST(Navigation, OnlyTheOwnOriginsLoadAndOnlyClickedLinksOfFourSchemesGoOutside) {
  // The origins are matched whole: a longer host, a user part, another port or another scheme
  // makes an address foreign.
  const std::vector<std::string> own{"qb-app://localhost", "http://localhost:1420"};
  struct Case {
    const char* url;
    bool clicked;
    NavigationVerdict verdict;
  };
  // An own origin loads whether clicked or not, and with a fragment; a foreign address is opened
  // outside only when clicked and only for http, https, mailto or tel.
  const Case cases[] = {
      {"qb-app://localhost/index.html", false, NavigationVerdict::kLoad},
      {"qb-app://localhost/", true, NavigationVerdict::kLoad},
      {"qb-app://localhost", false, NavigationVerdict::kLoad},
      {"qb-app://localhost#footnote-1", false, NavigationVerdict::kLoad},
      {"http://localhost:1420/src/main.tsx", false, NavigationVerdict::kLoad},
      // Look-alikes of the own origins are foreign.
      {"qb-app://localhost.example.com/", false, NavigationVerdict::kRefuse},
      {"qb-app://localhost@example.com/", false, NavigationVerdict::kRefuse},
      {"qb-app://localhost:81/", false, NavigationVerdict::kRefuse},
      {"http://localhost:14200/", false, NavigationVerdict::kRefuse},
      {"https://localhost:1420/", false, NavigationVerdict::kRefuse},
      // Script navigations, drops, form posts: refused whatever the scheme.
      {"https://example.com/steal", false, NavigationVerdict::kRefuse},
      {"file:///home/user/notes.html", false, NavigationVerdict::kRefuse},
      {"about:blank", false, NavigationVerdict::kRefuse},
      {"data:text/html,<p>x</p>", false, NavigationVerdict::kRefuse},
      // A link the user clicked goes to the system's handler for four schemes only.
      {"https://example.com/doc", true, NavigationVerdict::kOpenOutside},
      {"http://example.com/", true, NavigationVerdict::kOpenOutside},
      {"mailto:someone@example.com", true, NavigationVerdict::kOpenOutside},
      {"tel:+15550100", true, NavigationVerdict::kOpenOutside},
      {"file:///etc/passwd", true, NavigationVerdict::kRefuse},
      {"javascript:alert(1)", true, NavigationVerdict::kRefuse},
      {"ftp://example.com/x", true, NavigationVerdict::kRefuse},
      {"", false, NavigationVerdict::kRefuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_navigation(c.url, c.clicked, own), c.verdict) << c.url << (c.clicked ? " (clicked)" : "");
}

// The origin stops before the first path or query character; an address with no "//" after its
// scheme, or with an empty scheme, has no origin.
TEST(Navigation, OriginOfAnAddress) {
  EXPECT_EQ(origin_of("qb-app://localhost/index.html"), "qb-app://localhost");
  EXPECT_EQ(origin_of("http://localhost:1420/"), "http://localhost:1420");
  EXPECT_EQ(origin_of("http://localhost:1420?x"), "http://localhost:1420");
  EXPECT_EQ(origin_of("mailto:a@b"), "");
  EXPECT_EQ(origin_of("://x"), "");
}

}  // namespace
}  // namespace qb::shell
