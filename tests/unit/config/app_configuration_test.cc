/*
 * Checks the application context that build_app_context produces: the product identity, the single
 * main window, the content security policy, the updater settings, the default icon and the main
 * window's command grant. Values that depend on the build are compared with QB_EXPECT_* compile
 * definitions. The last test builds the context from the embedded asset table and serves every
 * script. It hashes each served body with SHA-256 and requires the same hashes, in file order,
 * both in the context's script_hashes and in the script-src of the served page's policy.
 */
#include "config/app_configuration.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qb::generated {
// Declared here so the last test can pass the embedded table to build_app_context.
shell::AssetTable embedded_asset_table();
}

namespace qb::config {
namespace {

// Returns a CSP hash source for the bytes. EVP_EncodeBlock turns the 32-byte SHA-256 digest into
// 44 Base64 characters, and the 64-byte buffer also holds the NUL it writes after them. With the
// 8-character "'sha256-" prefix and the closing quote, the result is 8 + 44 + 1 = 53 characters,
// the length the asset test checks.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// The settings as the build was configured (compile definitions made from the
// CMake cache, not through the generated header the code reads).
constexpr const char* kExpectedIdentifier = QB_EXPECT_APP_IDENTIFIER;
constexpr const char* kExpectedMcpBase = QB_EXPECT_MCP_BASE;
constexpr const char* kExpectedUpdateEndpoint = QB_EXPECT_UPDATE_ENDPOINT;
constexpr const char* kExpectedUpdatePubkey = QB_EXPECT_UPDATE_PUBKEY;
constexpr const char* kExpectedVersion = QB_EXPECT_VERSION;

// Decodes standard Base64 and returns an empty string when EVP_DecodeBlock reports bad input with
// a negative count. EVP_DecodeBlock counts padding as output bytes, so the result is cut by the
// number of '=' among the last two characters: "TQ==" returns 3 from the call and keeps 3 - 2 = 1
// byte.
std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  out.resize(static_cast<size_t>(n) - std::count(text.end() - 2, text.end(), '='));
  return out;
}

TEST(AppConfiguration, IdentityWindowAndPolicy) {
  auto context = build_app_context({});
  const auto& config = context.config;
  EXPECT_EQ(config.product_name, "QuillBrook");
  EXPECT_EQ(config.version, kExpectedVersion);
  EXPECT_EQ(config.identifier, kExpectedIdentifier);
  EXPECT_EQ(context.package.name, "QuillBrook");
  EXPECT_EQ(context.package.authors, "QuillBrook");
  EXPECT_EQ(context.package.version.to_string(), kExpectedVersion);
  EXPECT_EQ(context.package.crate_name, "quillbrook-desktop");
  EXPECT_EQ(context.package.description, "QuillBrook Desktop \u2014 AI chat with compliance protection");
  // The size is counted in UTF-8 bytes: 19 bytes before the em dash, 3 for the dash and 35 after
  // it make 57.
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
  // None of the maximum sizes or positions may be set, and center, create and visible must all be
  // on.
  EXPECT_FALSE(window.max_width || window.max_height || window.x || window.y);
  EXPECT_TRUE(window.center && window.create && window.visible);

  // This policy has no script hashes; the served page's policy in the last test adds them after
  // script-src 'self'.
  EXPECT_EQ(
      config.security_policy,
      std::string("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ") +
          kExpectedMcpBase);
  EXPECT_EQ(config.dev_url, "http://localhost:1420/");
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
}

TEST(AppConfiguration, UpdaterAsksOneAddressAndCarriesAMinisignKey) {
  const auto context = build_app_context({});
  const auto& updater = context.config.component_settings.at("updater");
  // Exactly two members, endpoints and pubkey, so any further updater key fails here.
  ASSERT_EQ(updater.size(), 2u);
  EXPECT_EQ(updater["endpoints"], nlohmann::json::array({kExpectedUpdateEndpoint}));
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.ends_with("/api/packages/quillbrook/generic/quillbrook-desktop/latest/latest.json")) << endpoint;
  EXPECT_EQ(endpoint.find("{{"), std::string::npos) << "no placeholder is substituted";

  const std::string pubkey = updater["pubkey"];
  EXPECT_EQ(pubkey, kExpectedUpdatePubkey);
  // The setting is the Base64 of a whole key file, so it is decoded twice: first to the file, then
  // its second line to the key bytes.
  ASSERT_EQ(pubkey.size(), 152u);
  // A minisign public-key file: a comment line, then the Base64 of "Ed",
  // the 8-byte key id and the 32-byte Ed25519 key.
  const std::string file = base64_decode(pubkey);
  const auto first_line_end = file.find('\n');
  ASSERT_NE(first_line_end, std::string::npos) << file;
  EXPECT_TRUE(file.starts_with("untrusted comment: ")) << file;
  std::string key_line = file.substr(first_line_end + 1);
  if (key_line.ends_with('\n')) key_line.pop_back();
  const std::string key = base64_decode(key_line);
  // 2 bytes of "Ed", 8 of key id and 32 of key make 42.
  EXPECT_EQ(key.size(), 42u) << key_line;
  EXPECT_TRUE(key.starts_with("Ed")) << key_line;
}

TEST(AppConfiguration, DefaultIconIsOpaque32By32) {
  auto context = build_app_context({});
  const auto& icon = context.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // RGBA at 4 bytes per pixel: 32 × 32 × 4 = 4096. The loop starts at index 3 and steps by 4 to
  // visit each alpha byte, and i / 4 names the failing pixel.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  for (size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;
}

TEST(AppConfiguration, GrantAdmitsQueriesTheOpenerAndTheUpdaterButNoSetter) {
  auto grant = window_grant();
  for (const char* granted : {"shell:app|name", "shell:app|version", "shell:window|title", "shell:opener|open_url",
                              "shell:updater|check", "shell:updater|download_and_install"})
    EXPECT_TRUE(grant.commands.contains(granted)) << granted;
  // The window title may be read, but the setter must be absent.
  EXPECT_FALSE(grant.commands.contains("shell:window|set_title"));
  // Every granted command must be limited to local content and to the main window alone.
  for (const auto& [name, entry] : grant.commands) {
    EXPECT_TRUE(entry.local_only) << name;
    EXPECT_EQ(entry.windows, std::vector<std::string>{"main"}) << name;
  }
  EXPECT_TRUE(grant.denied.empty());
  EXPECT_EQ(grant.opener_url_patterns, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(EmbeddedAssets, TheEntryScriptItsChunksAndEveryScriptHashInThePolicy) {
  auto context = build_app_context(generated::embedded_asset_table());
  const auto& assets = context.assets;
  std::string script_path;
  std::vector<std::string> hashes;
  std::string hash_sources;
  // Only .js paths are hashed. Each is served through serve_asset with the configured policy, and
  // the served body is hashed rather than the stored bytes. Hashes and their space-prefixed
  // sources follow the iteration order of assets.files, the order that script_hashes and the
  // page's policy must match.
  for (const auto& [path, bytes] : assets.files) {
    if (!path.ends_with(".js")) continue;
    // The entry script is the one under /assets/index-, and the page must reference it.
    if (path.starts_with("/assets/index-")) script_path = path;
    auto script = shell::serve_asset(assets, path, context.config.security_policy);
    ASSERT_TRUE(script) << path;
    hashes.push_back(sha256_source(script->body));
    EXPECT_EQ(hashes.back().size(), 53u);
    hash_sources += " " + hashes.back();
  }
  // The entry page, the style sheet, the entry script and the Markdown renderer's chunk.
  EXPECT_EQ(assets.files.size(), 4u);
  EXPECT_EQ(hashes.size(), 2u);
  ASSERT_FALSE(script_path.empty());
  EXPECT_EQ(assets.script_hashes, hashes);

  auto page = shell::serve_asset(assets, "/", context.config.security_policy);
  ASSERT_TRUE(page && page->content_security_policy);
  // The page's policy is the configured one with each hash source inserted after script-src
  // 'self'.
  EXPECT_EQ(*page->content_security_policy, "default-src 'self'; script-src 'self'" + hash_sources +
                                                "; style-src 'self' 'unsafe-inline'; connect-src 'self' " +
                                                kExpectedMcpBase);
  EXPECT_NE(page->body.find("<title>QuillBrook</title>"), std::string::npos);
  EXPECT_NE(page->body.find(script_path), std::string::npos);
}

}  // namespace
}  // namespace qb::config
