/*
 * Decides where a navigation may go. origin_of cuts an address down to its scheme and authority,
 * and is_own_address compares that cut with the window's own origins as whole strings.
 * decide_navigation loads own addresses, refuses what the user did not click, and hands clicked
 * http, https, mailto and tel links to the opener.
 */
#include "shell/navigation.h"

#include <algorithm>
#include <array>

namespace qb::shell {

std::string origin_of(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const size_t authority_end = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, authority_end));
}

bool is_own_address(std::string_view url, const std::vector<std::string>& own_origins) {
  // Compared as whole origins: "qb-app://localhost.example/" or
  // "qb-app://localhost@example/" are not ours.
  const std::string origin = origin_of(url);
  return !origin.empty() && std::find(own_origins.begin(), own_origins.end(), origin) != own_origins.end();
}

NavigationVerdict decide_navigation(std::string_view url, bool user_clicked_link,
                                    const std::vector<std::string>& own_origins) {
  if (is_own_address(url, own_origins)) return NavigationVerdict::kLoad;
  if (!user_clicked_link) return NavigationVerdict::kRefuse;
  static constexpr std::array<std::string_view, 4> kOpenerSchemes{"http:", "https:", "mailto:", "tel:"};
  for (auto scheme : kOpenerSchemes)
    if (url.starts_with(scheme)) return NavigationVerdict::kOpenOutside;
  return NavigationVerdict::kRefuse;
}

}  // namespace qb::shell
