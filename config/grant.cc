#include "config/app_configuration.h"

#include <array>
#include <string_view>

namespace qb::config {

namespace {

// Every component command the shell implements, and whether the page of
// window "main" may call it. The grant admits queries of the application and
// the window, toggling maximise, the link opener and the updater; window
// setters stay out.
struct GrantRow {
  std::string_view command;
  bool granted;
};

constexpr std::array kShellCommands{
    GrantRow{"shell:app|name", true},
    GrantRow{"shell:app|version", true},
    GrantRow{"shell:app|identifier", true},
    GrantRow{"shell:window|title", true},
    GrantRow{"shell:window|is_visible", true},
    GrantRow{"shell:window|is_maximized", true},
    GrantRow{"shell:window|toggle_maximize", true},
    GrantRow{"shell:window|set_title", false},
    GrantRow{"shell:opener|open_url", true},
    GrantRow{"shell:updater|check", true},
    GrantRow{"shell:updater|download_and_install", true},
};

}  // namespace

shell::CapabilityGrant window_grant() {
  shell::CapabilityGrant grant;
  for (const auto& row : kShellCommands)
    if (row.granted) grant.commands.emplace(std::string(row.command), shell::GrantEntry{true, {kMainWindowLabel}});
  grant.opener_url_patterns = {"mailto:*", "tel:*", "http://*", "https://*"};
  return grant;
}

}  // namespace qb::config
