/*
 * Checks read_update_offer, which parses an update manifest and returns an offer only for a
 * version newer than the current one. It also checks allowed_update_address, which decides which
 * update addresses may be fetched. The manifest helper builds a document with a windows entry and
 * a linux-x86_64 entry, and only the linux package is read. Each failure message has a fixed
 * start, which is checked; the detail after it is not.
 */
#include "updater/update_manifest.h"

#include <gtest/gtest.h>

namespace qb::updater {
namespace {

const Version kCurrent = *parse_version("0.4.0");

// package replaces the whole linux-x86_64 value, so a case can drop the signature or use plain
// http.
std::string manifest(const std::string& version,
                     const std::string& package = R"({"url":"https://builds.example/qb-0.5.0","signature":"c2ln"})") {
  return R"({"version":")" + version +
         R"(","notes":"Fixes","pub_date":"2026-01-31T12:00:00Z","platforms":{"windows-x86_64":{"url":"https://x"},"linux-x86_64":)" +
         package + "}}";
}

TEST(UpdateManifest, OffersOnlyANewerVersion) {
  auto newer = read_update_offer(manifest("0.5.0"), kCurrent);
  ASSERT_TRUE(newer.ok()) << newer.error().message;
  ASSERT_TRUE(newer.value());
  EXPECT_EQ(newer.value()->version, "0.5.0");
  EXPECT_EQ(newer.value()->notes, "Fixes");
  EXPECT_EQ(newer.value()->pub_date, "2026-01-31T12:00:00Z");
  EXPECT_EQ(newer.value()->package.url, "https://builds.example/qb-0.5.0");
  EXPECT_EQ(newer.value()->package.signature, "c2ln");

  // The same version, an older one and a pre-release of the current version are not offered.
  // 0.4.0+rebuild differs only in build metadata, so it is not newer either.
  for (const char* version : {"0.4.0", "0.3.9", "0.4.0-beta", "0.4.0+rebuild"}) {
    auto offer = read_update_offer(manifest(version), kCurrent);
    ASSERT_TRUE(offer.ok()) << version;
    EXPECT_FALSE(offer.value()) << version;
  }
  // A null notes field reads as an empty text, and a manifest without pub_date is still accepted.
  auto bare = read_update_offer(
      R"({"version":"0.5.0","notes":null,"platforms":{"linux-x86_64":{"url":"https://x/p","signature":"s"}}})",
      kCurrent);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare.value()->notes, "");
}

TEST(UpdateManifest, BadManifestsFailWithAClearMessage) {
  struct Case {
    std::string text;
    std::string message_start;
  } cases[] = {
      {"", "The update manifest does not read: "},
      {"<html>Not found</html>", "The update manifest does not read: "},
      {R"({"notes":"x","platforms":{}})", "The update manifest does not read: "},
      {R"({"version":"0.5.0","version":"0.6.0","platforms":{}})", "The update manifest does not read: "},
      {R"({"version":5,"platforms":{}})", "The update manifest does not read: "},
      {manifest("0.5.0", R"({"url":"https://x"})"), "The update manifest does not read: "},
      {manifest("0.5.0") + "x", "The update manifest does not read: "},
      {manifest("latest"), "The update manifest's version \"latest\" is not a semantic version"},
      {R"({"version":"0.5.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"s"}}})",
       "The update manifest has no package for linux-x86_64"},
      {manifest("0.5.0", R"({"url":"http://builds.example/p","signature":"s"})"),
       "The update package's address is not HTTPS: http://builds.example/p"},
  };
  for (const auto& c : cases) {
    auto offer = read_update_offer(c.text, kCurrent);
    ASSERT_FALSE(offer.ok()) << c.text;
    EXPECT_TRUE(offer.error().message.starts_with(c.message_start)) << c.text << "\n" << offer.error().message;
  }
}

TEST(UpdateManifest, PlainHttpOnlyForLoopbackHosts) {
  for (const char* url :
       {"https://builds.example/x", "http://127.0.0.1:8806/latest.json", "http://localhost/x", "http://[::1]:80/x"})
    EXPECT_TRUE(allowed_update_address(url)) << url;
  for (const char* url : {"http://builds.example/x", "http://127.0.0.1.evil.example/x",
                          "http://localhost@evil.example/x", "ftp://127.0.0.1/x", "file:///tmp/x", "https://", ""})
    EXPECT_FALSE(allowed_update_address(url)) << url;
}

}  // namespace
}  // namespace qb::updater
