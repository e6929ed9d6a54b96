/*
 * Builds the application context from compiled-in build settings around the embedded assets passed
 * in. build_app_context fills a fresh AppContext in one pass: product identity, one main window,
 * the content security policy, dev-server and bundle settings, updater settings, package data, the
 * default icon, the assets and the main window's grant. A version string that does not parse as a
 * semantic version throws std::logic_error, so a bad build setting stops start-up at once.
 */
#include "config/app_configuration.h"

#include <stdexcept>

#include "build_settings.h"

namespace qb::generated {
extern const std::span<const std::uint8_t> default_window_icon_rgba;
}

namespace qb::config {

// connect-src admits settings::kMcpBase after 'self', joined by a space, so the page may also
// connect to that base.
std::string security_policy() {
  return std::string("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ") +
         settings::kMcpBase;
}

shell::AppContext build_app_context(shell::AssetTable assets) {
  shell::AppContext context;
  auto& config = context.config;
  config.product_name = "QuillBrook";
  config.version = settings::kVersion;
  config.identifier = settings::kAppIdentifier;

  shell::WindowConfig main;
  main.label = kMainWindowLabel;
  main.url = "index.html";
  main.title = "QuillBrook";
  main.width = 1024.0;
  main.height = 768.0;
  main.min_width = 640.0;
  main.min_height = 480.0;
  main.center = true;
  main.create = true;
  config.windows.push_back(std::move(main));

  config.security_policy = security_policy();
  config.dev_url = "http://localhost:1420/";
  config.use_dev_url = settings::kDevServer;
  config.frontend_dist = "../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.component_settings["updater"] = {
      {"endpoints", nlohmann::json::array({settings::kUpdateEndpoint})},
      {"pubkey", settings::kUpdatePubkey},
  };

  auto version = shell::parse_semver(config.version);
  // The parsed version is dereferenced right below, so a failed parse must stop here.
  if (!version) throw std::logic_error("the configured version is not a semantic version");
  context.package = {"QuillBrook", *version, "QuillBrook",
                     "QuillBrook Desktop \u2014 AI chat with compliance protection", "quillbrook-desktop"};

  // The embedded icon bytes are read as a 32 by 32 image.
  context.default_window_icon = {32, 32, generated::default_window_icon_rgba};
  // The table is moved in, so the caller's copy is left moved-from.
  context.assets = std::move(assets);
  context.grant = window_grant();
  return context;
}

}  // namespace qb::config
