/*
 * Tests serve_asset against a table built from Brotli-compressed texts. Fixture compresses each
 * text, keeps the bytes and maps the path to a span over them, and site() fills one table with
 * five files plus a script hash. The tests check which embedded path each request resolves to and
 * that the body comes back as the original text. They also check the content type per extension,
 * that only the HTML answer carries the policy with the table's hashes added to script-src, and
 * that an empty table gives no answer.
 */
#include "shell/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <list>

namespace qb::shell {
namespace {

// Keeps the compressed bytes alive for the table's spans.
struct Fixture {
  // A list, not a vector, so pushing a new buffer never moves earlier ones and the spans already
  // stored in table.files keep pointing at live bytes.
  std::list<std::vector<std::uint8_t>> storage;
  AssetTable table;

  void add(const std::string& path, const std::string& text) {
    // Sized to Brotli's worst case plus slack; size goes in as the buffer's capacity and comes
    // back as the compressed length, which resize trims to.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    storage.push_back(std::move(out));
    table.files.emplace(path, std::span<const std::uint8_t>(storage.back()));
  }
};

const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' https://mcp.example";

Fixture site() {
  Fixture f;
  f.add("/index.html", "<!doctype html><html lang=\"en\"></html>");
  f.add("/assets/index-abc.js", "console.log(1)");
  f.add("/assets/index-abc.css", "body{}");
  f.add("/docs/index.html", "<p>docs</p>");
  f.add("/about.html", "<p>about</p>");
  // The served page's policy gets this hash appended to its script-src, giving "script-src 'self'
  // 'sha256-AAAA'" in the second test.
  f.table.script_hashes = {"'sha256-AAAA'"};
  f.table.page_hashes["/index.html"] = {};
  return f;
}

TEST(AssetTable, LookupOrderAndFallback) {
  Fixture f = site();
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/assets/index%2Dabc.css", "/assets/index-abc.css"},  // percent-decoded
      {"/about", "/about.html"},                             // path.html
      {"/docs/", "/docs/index.html"},                        // trailing slash, path/index.html
      {"/docs", "/docs/index.html"},
      {"/quillbrook.svg", "/index.html"},  // nothing embedded under that name
      {"/no/such/file.png", "/index.html"},
  };
  // Every request, including names with no embedded file, must yield an answer; those with no
  // match come back as /index.html.
  for (const auto& c : cases) {
    auto served = serve_asset(f.table, c.request, kPolicy);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
  }
}

TEST(AssetTable, ContentTypesAndPolicyOnHtmlOnly) {
  Fixture f = site();
  auto page = serve_asset(f.table, "/", kPolicy);
  auto script = serve_asset(f.table, "/assets/index-abc.js", kPolicy);
  auto style = serve_asset(f.table, "/assets/index-abc.css", kPolicy);
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_EQ(style->content_type, "text/css");
  EXPECT_EQ(script->body, "console.log(1)");
  // Scripts and styles come back with no policy; only the HTML page gets one.
  EXPECT_FALSE(script->content_security_policy);
  EXPECT_FALSE(style->content_security_policy);
  ASSERT_TRUE(page->content_security_policy);
  EXPECT_EQ(*page->content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-AAAA'; style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' https://mcp.example");
}

// With nothing embedded there is not even an index page to fall back to, so "/" gets no answer.
TEST(AssetTable, NothingEmbeddedIsNoAnswer) {
  AssetTable empty;
  EXPECT_FALSE(serve_asset(empty, "/", kPolicy));
}

}  // namespace
}  // namespace qb::shell
