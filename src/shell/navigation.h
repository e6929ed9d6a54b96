#pragma once
// Which addresses the window may show. The main view only ever shows the
// program's own origin (and, in a development build, the development
// server's); a link the user clicked to an outside address goes to the
// system's default handler instead, and everything else is refused.

#include <string>
#include <string_view>
#include <vector>

namespace qb::shell {

enum class NavigationVerdict {
  kLoad,         // one of the window's own origins: let the view load it
  kOpenOutside,  // a user's link click to http, https, mailto or tel: hand it to the link opener
  kRefuse,       // anything else: the view stays where it is
};

// The origin ("scheme://authority") of an absolute address, or "" when it has none.
std::string origin_of(std::string_view url);

// True when `url` lies under one of `own_origins` (each "scheme://authority").
bool is_own_address(std::string_view url, const std::vector<std::string>& own_origins);

// `user_clicked_link`: the navigation comes from a link the user activated.
NavigationVerdict decide_navigation(std::string_view url, bool user_clicked_link,
                                    const std::vector<std::string>& own_origins);

}  // namespace qb::shell
