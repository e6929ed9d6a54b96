#pragma once
// The application context: everything fixed at build time that the shell
// needs to create the window, serve the page and check the page's calls.
// Built once before the event loop runs and never changed afterwards.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/asset_table.h"

namespace qb::shell {

struct WindowConfig {
  std::string label;
  std::string url;  // entry page, relative to the shell's origin
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool create = true;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string to_string() const;
};
// Parses "MAJOR.MINOR.PATCH"; nullopt on anything else.
std::optional<SemVer> parse_semver(const std::string& text);

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; also the credential store's service name
  std::vector<WindowConfig> windows;
  std::string security_policy;
  std::string dev_url;        // used by development builds only
  bool use_dev_url = false;   // development build: load the page from dev_url
  std::string frontend_dist;  // relative to the configuration directory
  std::vector<std::string> bundle_icons;
  std::map<std::string, nlohmann::json> component_settings;  // component name -> settings
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct Icon {
  std::uint32_t width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // rows from the top; constant of the program
};

// One command the page may call, and from where.
struct GrantEntry {
  bool local_only = true;                    // the page must be of the shell's own origin
  std::vector<std::string> windows{"main"};  // label patterns
};

struct CapabilityGrant {
  std::map<std::string, GrantEntry, std::less<>> commands;  // full name -> entry
  std::vector<std::string> denied;                          // full names; none by default
  std::vector<std::string> opener_url_patterns;             // glob patterns ("https://*")
};

struct AppContext {
  AppConfiguration config;
  PackageInfo package;
  Icon default_window_icon;
  AssetTable assets;
  CapabilityGrant grant;
};

}  // namespace qb::shell
