#pragma once
// The interface's built files, compiled into the program Brotli-compressed,
// and the rules by which the shell serves them under its own origin.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb::shell {

struct AssetTable {
  // Path from the root of the built folder, with a leading "/", to the
  // Brotli-compressed bytes (constants of the program; not owned).
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> files;
  // CSP sources added to script-src on every page (the script bundle's hash).
  std::vector<std::string> script_hashes;
  // Extra CSP sources per page path.
  std::map<std::string, std::vector<std::string>, std::less<>> page_hashes;
};

struct ServedAsset {
  std::string path;  // the key of the file that answered
  std::string content_type;
  std::string body;                                    // decompressed
  std::optional<std::string> content_security_policy;  // on HTML answers only
};

// Finds the file for a request path: percent-decode, drop one trailing "/",
// empty means index.html, drop the leading "/"; then try the path, path.html,
// path/index.html and finally index.html. Returns nullopt only when not even
// index.html is embedded or a file fails to decompress. Thread-safe.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       std::string_view configured_policy);

// The configured policy with the table's script hashes (every page's, then the
// page's own) appended to its script-src directive.
std::string policy_for_page(const AssetTable& table, std::string_view page_path, std::string_view configured_policy);

// Content type by file extension.
std::string content_type_for(std::string_view path);

// Decompresses Brotli bytes; nullopt when they are corrupt.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> packed);

}  // namespace qb::shell
