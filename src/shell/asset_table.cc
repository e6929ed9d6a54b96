/*
 * Serves page files from a table of brotli-packed blobs keyed by path. serve_asset decodes the
 * request path, tries several candidate keys in order, unpacks the first match and picks its
 * content type by extension. For HTML it also builds a content security policy by adding the
 * table's script hashes, global and per page, to the configured policy's script-src.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include "text/percent.h"

namespace qb::shell {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},    {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},      {".ico", "image/x-icon"},    {".json", "application/json"},
      {".woff2", "font/woff2"},  {".txt", "text/plain"},
  };
  // The first matching suffix wins; a path matching none is served as application/octet-stream.
  for (const auto& [ext, type] : kTypes)
    if (ends_with(path, ext)) return std::string(type);
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> packed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  size_t available_in = packed.size();
  const std::uint8_t* next_in = packed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // No output buffer is passed, so the decoder keeps its output and TakeOutput drains it each
  // round; truncated input ends with NEEDS_MORE_INPUT and corrupt input with ERROR, both giving
  // nullopt.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = 0;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, nullptr, nullptr);
    size_t size = 0;
    const std::uint8_t* chunk = BrotliDecoderTakeOutput(state, &size);
    out.append(reinterpret_cast<const char*>(chunk), size);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string policy_for_page(const AssetTable& table, std::string_view page_path, std::string_view configured_policy) {
  std::string sources;
  // Global hashes first, then the page's own, each with a leading space.
  for (const auto& hash : table.script_hashes) sources += " " + hash;
  if (auto page = table.page_hashes.find(page_path); page != table.page_hashes.end())
    for (const auto& hash : page->second) sources += " " + hash;

  std::string policy(configured_policy);
  const std::string directive = "script-src";
  size_t at = policy.find(directive);
  // Without script-src a directive is appended only when there are hashes: "default-src 'self'"
  // with hash h becomes "default-src 'self'; script-src h".
  if (at == std::string::npos) return sources.empty() ? policy : policy + "; script-src" + sources;
  size_t end = policy.find(';', at);
  // The hashes go just before the directive's closing ';', or at the end when it is the last
  // directive.
  policy.insert(end == std::string::npos ? policy.size() : end, sources);
  return policy;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       std::string_view configured_policy) {
  std::string path = text::percent_decode(request_path);
  // "docs/" becomes "docs"; "/" ends up empty and so becomes index.html.
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) path = "index.html";
  if (path.front() == '/') path.erase(0, 1);

  // For "docs" the keys tried are "/docs", "/docs.html", "/docs/index.html", then "/index.html",
  // so any unknown path falls back to the entry page.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    auto file = table.files.find(key);
    if (file == table.files.end()) continue;
    auto body = brotli_decompress(file->second);
    // A blob that fails to unpack fails the request instead of trying the next candidate.
    if (!body) return std::nullopt;
    ServedAsset served{key, content_type_for(key), std::move(*body), std::nullopt};
    if (ends_with(key, ".html")) served.content_security_policy = policy_for_page(table, key, configured_policy);
    return served;
  }
  return std::nullopt;
}

}  // namespace qb::shell
