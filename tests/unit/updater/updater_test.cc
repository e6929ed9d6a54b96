/*
 * Exercises the updater against a scripted fake HTTP client that hands out its queued answers in
 * order, one per request, to every client its factory makes. check_for_update is driven through a
 * newer manifest, an equal version, a 404, a send failure and a plain-HTTP endpoint.
 * download_and_install runs in a fixture that signs a package with a test minisign key; it checks
 * that a good download replaces the program and reports progress, and that each failure leaves the
 * program folder as it was.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>

#include "net/fake_http_client.h"
#include "signing.h"

namespace qb::updater {
namespace {

using testing::MinisignKey;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

const Version kCurrent = *parse_version("0.4.0");
const std::string kEndpoint = "https://builds.example/latest.json";
const std::string kPackageUrl = "https://builds.example/qb-0.5.0";

TEST(CheckForUpdate, AsksTheEndpointAndReadsItsManifest) {
  net::FakeHttp http;
  // The four queued answers are consumed, in this order, by the four calls below, each of which
  // builds a fresh client from the factory.
  http.respond(200, {},
               R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":")" + kPackageUrl + R"(","signature":"s"}}})");
  http.respond(200, {}, R"({"version":"0.4.0","platforms":{}})");
  http.respond(404, {}, "not here");
  http.fail(net::FailureKind::kSend);
  UpdaterSettings settings{kEndpoint, "key"};

  auto newer = check_for_update(*http.factory()(), settings, kCurrent);
  ASSERT_TRUE(newer.ok() && newer.value());
  EXPECT_EQ(newer.value()->version, "0.5.0");
  auto same = check_for_update(*http.factory()(), settings, kCurrent);
  ASSERT_TRUE(same.ok());
  // An equal version is not an error: the call succeeds with an empty offer.
  EXPECT_FALSE(same.value());
  auto missing = check_for_update(*http.factory()(), settings, kCurrent);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Cannot fetch the update manifest: the server answered 404");
  auto unreachable = check_for_update(*http.factory()(), settings, kCurrent);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().message,
            "Cannot fetch the update manifest: error sending request for url (" + kEndpoint + ")");
  for (const auto& request : http.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, kEndpoint);
  }

  // Plain HTTP to a non-loopback host is refused before any request goes out, so the count stays
  // at the four made above.
  auto plain = check_for_update(*http.factory()(), {"http://builds.example/latest.json", "key"}, kCurrent);
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(http.requests().size(), 4u);  // nothing sent to a plain-HTTP remote host

  // Redirects are held to the same rule, hop by hop.
  const auto rule = http.requests().at(0).redirect_allowed;
  ASSERT_TRUE(rule);
  EXPECT_TRUE(rule("https://mirror.example/latest.json"));
  // Loopback may use plain HTTP; only the remote host is held to HTTPS.
  EXPECT_TRUE(rule("http://127.0.0.1:8080/latest.json"));
  EXPECT_FALSE(rule("http://mirror.example/latest.json"));
}

// The signed copy of the package lives in its own folder so that signing it leaves folder_ holding
// only the program, which expect_unchanged relies on.
class DownloadAndInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(program_, "old program", 0755);
    write_file(signed_.file("package"), package_);
  }
  UpdateOffer offer(const std::string& signature) const { return {"0.5.0", "", "", {kPackageUrl, signature}}; }
  Result<Unit, UpdateFailure> install(const std::string& signature, std::uint64_t max_bytes = kMaxPackageBytes) {
    return download_and_install(
        *http_.factory()(), offer(signature), key_.public_key(), program_,
        [&](const nlohmann::json& m) { progress_.push_back(m); }, max_bytes);
  }
  void expect_unchanged() {
    EXPECT_EQ(read_file(program_), "old program");
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"quillbrook-desktop"});
  }

  TempFolder folder_, signed_;
  std::string program_ = folder_.file("quillbrook-desktop");
  // 5000 + 12 = 5012 bytes, which gives the contentLength and the 3000/2012 chunk split that the
  // progress checks expect.
  std::string package_ = std::string(5000, 'p') + " new program";
  MinisignKey key_;
  net::FakeHttp http_;
  std::vector<nlohmann::json> progress_;
};

TEST_F(DownloadAndInstall, InstallsASignedPackageAndReportsProgress) {
  net::FakeExchange exchange;
  exchange.head = {200, {{"Content-Length", std::to_string(package_.size())}}};
  exchange.chunks = {package_.substr(0, 3000), package_.substr(3000)};
  http_.push(exchange);
  auto installed = install(key_.sign(signed_.file("package")));
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(read_file(program_), package_);
  EXPECT_EQ(folder_.names(), std::vector<std::string>{"quillbrook-desktop"});
  EXPECT_EQ(http_.requests().at(0).url, kPackageUrl);
  // One Started event, one Progress event per delivered chunk, then Finished.
  ASSERT_EQ(progress_.size(), 4u);
  EXPECT_EQ(progress_[0].dump(), R"({"data":{"contentLength":5012},"event":"Started"})");
  EXPECT_EQ(progress_[1].dump(), R"({"data":{"chunkLength":3000},"event":"Progress"})");
  EXPECT_EQ(progress_[2].dump(), R"({"data":{"chunkLength":2012},"event":"Progress"})");
  EXPECT_EQ(progress_[3].dump(), R"({"event":"Finished"})");
}

// Every case runs against the same fixture, so each must leave the program and folder untouched
// for the next one. The last case queues no answer and still expects the Base64 error.
TEST_F(DownloadAndInstall, AnyFailureChangesNothingOnDisk) {
  std::string good = key_.sign(signed_.file("package"));
  write_file(signed_.file("other"), "another program");
  std::string bad = key_.sign(signed_.file("other"));

  net::FakeExchange cut;
  cut.head = {200, {}};
  cut.chunks = {package_.substr(0, 100)};
  // The connection drops after the first 100 bytes, which surfaces as a body read error.
  cut.failure_after_chunks = net::Failure{net::FailureKind::kBody, "", "reset"};
  net::FakeExchange short_answer;
  // Announces far more bytes than it delivers, so the download ends short of its Content-Length.
  short_answer.head = {200, {{"Content-Length", "999999"}}};
  short_answer.chunks = {package_};

  struct Case {
    std::function<void()> script;
    std::string signature;
    std::uint64_t max_bytes;
    std::string message;
  } cases[] = {
      {[&] { http_.respond(200, {}, package_); }, bad, kMaxPackageBytes,
       "the update's signature does not match the downloaded file"},
      {[&] { http_.push(cut); }, good, kMaxPackageBytes,
       "Cannot fetch the update package: error reading response body for url (" + kPackageUrl + ")"},
      {[&] { http_.push(short_answer); }, good, kMaxPackageBytes,
       "Cannot fetch the update package: the answer was cut short"},
      {[&] { http_.respond(200, {}, package_); }, good, 1000, "The update package is larger than 1000 bytes"},
      {[&] {
         // The same 1000-byte cap fails whether or not the answer announces its 5012-byte size up
         // front.
         http_.respond(200, {{"Content-Length", "5012"}}, package_);
       },
       good, 1000, "The update package is larger than 1000 bytes"},
      {[&] { http_.respond(404, {}, "gone"); }, good, kMaxPackageBytes,
       "Cannot fetch the update package: the server answered 404"},
      {[] {}, "garbled", kMaxPackageBytes, "the update signature is not Base64"},
  };
  for (const auto& c : cases) {
    c.script();
    auto installed = install(c.signature, c.max_bytes);
    ASSERT_FALSE(installed.ok()) << c.message;
    EXPECT_EQ(installed.error().message, c.message);
    expect_unchanged();
  }
  // No scripted answer is left over, so every case consumed the answer queued for it.
  EXPECT_EQ(http_.pending(), 0u);
}

}  // namespace
}  // namespace qb::updater
