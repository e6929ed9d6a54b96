#include "config/app_configuration.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>

#include "build_settings.h"

namespace qb::generated {
shell::AssetTable embedded_asset_table();
}

namespace qb::config {
namespace {

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

TEST(AppConfiguration, IdentityWindowAndPolicy) {
  auto context = build_app_context({});
  const auto& config = context.config;
  EXPECT_EQ(config.product_name, "QuillBrook");
  EXPECT_EQ(config.version, "0.4.0");
  EXPECT_EQ(config.identifier, settings::kAppIdentifier);
  EXPECT_EQ(context.package.version.to_string(), "0.4.0");
  EXPECT_EQ(context.package.crate_name, "quillbrook-desktop");
  EXPECT_EQ(context.package.description.size(), 57u);

  ASSERT_EQ(config.windows.size(), 1u);
  const auto& window = config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "QuillBrook");
  EXPECT_EQ(window.width, 1024.0);
  EXPECT_EQ(window.height, 768.0);
  EXPECT_EQ(window.min_width, 640.0);
  EXPECT_EQ(window.min_height, 480.0);
  EXPECT_FALSE(window.max_width || window.max_height || window.x || window.y);
  EXPECT_TRUE(window.center && window.create && window.visible);

  EXPECT_EQ(config.security_policy,
            std::string("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ") +
                settings::kMcpBase);
  EXPECT_EQ(config.dev_url, "http://localhost:1420/");
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.bundle_icons.size(), 5u);

  const auto& updater = config.component_settings.at("updater");
  EXPECT_EQ(updater["endpoints"], nlohmann::json::array({settings::kUpdateEndpoint}));
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
}

TEST(AppConfiguration, DefaultIconIsOpaque32By32) {
  auto context = build_app_context({});
  const auto& icon = context.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  for (size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;
}

TEST(AppConfiguration, GrantAdmitsQueriesTheOpenerAndTheUpdaterButNoSetter) {
  auto grant = window_grant();
  for (const char* granted : {"shell:app|name", "shell:app|version", "shell:window|title", "shell:opener|open_url",
                              "shell:updater|check", "shell:updater|download_and_install"})
    EXPECT_TRUE(grant.commands.contains(granted)) << granted;
  EXPECT_FALSE(grant.commands.contains("shell:window|set_title"));
  for (const auto& [name, entry] : grant.commands) {
    EXPECT_TRUE(entry.local_only) << name;
    EXPECT_EQ(entry.windows, std::vector<std::string>{"main"}) << name;
  }
  EXPECT_TRUE(grant.denied.empty());
  EXPECT_EQ(grant.opener_url_patterns, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(EmbeddedAssets, ThreeFilesAndTheBundleHashInThePolicy) {
  auto context = build_app_context(generated::embedded_asset_table());
  const auto& assets = context.assets;
  ASSERT_EQ(assets.files.size(), 3u);
  std::string script_path;
  for (const auto& [path, bytes] : assets.files)
    if (path.ends_with(".js")) script_path = path;
  ASSERT_TRUE(script_path.starts_with("/assets/index-")) << script_path;

  auto script = shell::serve_asset(assets, script_path, context.config.security_policy);
  ASSERT_TRUE(script);
  std::string hash = sha256_source(script->body);
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_EQ(assets.script_hashes, std::vector<std::string>{hash});

  auto page = shell::serve_asset(assets, "/", context.config.security_policy);
  ASSERT_TRUE(page && page->content_security_policy);
  EXPECT_EQ(*page->content_security_policy,
            "default-src 'self'; script-src 'self' " + hash +
                "; style-src 'self' 'unsafe-inline'; connect-src 'self' " + settings::kMcpBase);
  EXPECT_NE(page->body.find("<title>QuillBrook</title>"), std::string::npos);
  EXPECT_NE(page->body.find(script_path), std::string::npos);
}

}  // namespace
}  // namespace qb::config
