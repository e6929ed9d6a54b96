// The authorization request: random state and verifier, base64url, query
// encoding, the S256 challenge (by the "openssl" child or in process, with
// the same result) and the authorization URL.

#include "app/commands/oauth_pkce.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/oauth_commands.h"

namespace qb::app::oauth {
namespace {

using namespace std::chrono_literals;

// The 64 characters of the base64url alphabet. all_base64url checks produced text against it, so
// any '=' padding, '+' or '/' fails a test.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// RFC 7636 appendix B.
constexpr std::string_view kRfcVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// The challenge expected for kRfcVerifier under S256. Both the in-process digest and the openssl
// path must reproduce it exactly.
constexpr std::string_view kRfcChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// An empty view also passes, because find_first_not_of on it returns npos.
bool all_base64url(std::string_view text) { return text.find_first_not_of(kAlphabet) == std::string_view::npos; }

TEST(Base64Url, EncodesWithoutPadding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "-_-_"},  // the two characters that differ from base64
  };
  // The expected text is streamed on failure, so a mismatch names its case.
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64url_encode(bytes), text) << text;
  EXPECT_EQ(base64url_encode(std::string(32, '\0')).size(), 43u);
  EXPECT_EQ(base64url_encode(std::string(64, '\0')).size(), 86u);
}

TEST(RandomString, HasTheAskedLengthInTheAlphabetAndDiffers) {
  std::set<std::string> seen;
  // Lengths 0 and 1 test the edges. Only strings of 32 or more characters go into `seen`, because
  // a repeat among short strings could happen by chance, while a repeat at 32 characters from a
  // 64-letter alphabet would point to a broken random source.
  for (std::size_t n : {0u, 1u, 32u, 64u, 100u}) {
    const std::string text = generate_random_string(n);
    EXPECT_EQ(text.size(), n);
    EXPECT_TRUE(all_base64url(text)) << text;
    if (n >= 32) {
      EXPECT_TRUE(seen.insert(text).second);
    }
  }
  // Two calls in a row must also differ, so the generator cannot hand back the same text on each
  // call.
  EXPECT_NE(generate_random_string(32), generate_random_string(32));
}

// Letters, digits and "-._~" pass through unchanged. When nothing needs escaping, the result is a
// view of the input rather than a copy.
TEST(PercentEncode, EscapesAllButUnreservedAndCopiesOnlyWhenNeeded) {
  const std::string clean = "quillbrook-desktop_0.9~A";
  const PercentEncoded same = percent_encode(clean);
  EXPECT_FALSE(same.copied());
  // Equal data pointers prove the result views the caller's own string, so `clean` must outlive
  // `same`.
  EXPECT_EQ(same.view().data(), clean.data());

  EXPECT_EQ(percent_encode(kRedirectUri).view(), "quillbrook%3A%2F%2Foauth%2Fcallback");
  EXPECT_EQ(percent_encode(kScope).view(), "openid%20profile%20email");
  // Each byte of a multibyte UTF-8 sequence is escaped separately in uppercase hex, and '*' is
  // escaped too.
  EXPECT_EQ(percent_encode("a+b=c&d/\xc3\xa9*").view(), "a%2Bb%3Dc%26d%2F%C3%A9%2A");
  // A single space already forces a copy, because its escaped form is longer than the input.
  EXPECT_TRUE(percent_encode(" ").copied());
}

// A directory for an "openssl" of our own making; PATH is restored afterwards.
class OpensslStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // An unset PATH is saved as empty text, and TearDown then sets it to that.
    saved_path_ = path ? path : "";
    // The directory name joins the process id and the test name, so concurrent test processes and
    // different tests never share a script.
    dir_ = std::filesystem::temp_directory_path() / ("qb_oauth_path_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  // Writes the stand-in, a shell script, and returns its path.
  std::string stand_in(const std::string& script) {
    // The script is always named "openssl", so putting dir_ first on PATH makes it what a PATH
    // lookup finds. Each call overwrites the previous script.
    const auto file = dir_ / "openssl";
    // The temporary ofstream closes at the end of this statement, so the script is fully written
    // before chmod runs and before anything executes it.
    std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
    ::chmod(file.c_str(), 0755);
    return file.string();
  }

  std::string saved_path_;
  std::filesystem::path dir_;
};

TEST_F(OpensslStandIn, ChallengeIsTheSameWhetherOpensslRanOrNot) {
  // The in-process digest is pinned first to the known pair. Later equality with it therefore
  // checks every other path against the same answer.
  ASSERT_EQ(code_challenge_in_process(kRfcVerifier), kRfcChallenge);
  // The system's openssl (the build host has one).
  const auto system = system_openssl();
  // This is an ASSERT because the next line dereferences *system.
  ASSERT_TRUE(system.has_value());
  // The program path is passed explicitly, so the test decides which openssl runs. Five seconds
  // bounds the child.
  ASSERT_EQ(code_challenge_by_openssl(kRfcVerifier, 5s, *system), std::optional<std::string>(kRfcChallenge));
  EXPECT_EQ(compute_code_challenge(kRfcVerifier), kRfcChallenge);

  const std::string verifier = generate_random_string(kVerifierLength);
  const std::string expected = code_challenge_in_process(verifier);
  // 43 is the unpadded base64url length of a 32-byte digest.
  EXPECT_EQ(expected.size(), 43u);
  EXPECT_TRUE(all_base64url(expected));
  EXPECT_EQ(compute_code_challenge(verifier), expected);

  // A path that does not exist gives nullopt rather than a challenge or an error.
  EXPECT_EQ(code_challenge_by_openssl(verifier, 5s, (dir_ / "missing").string()), std::nullopt);
  // The script drains stdin before exiting 1, so the nullopt comes from the exit status and not
  // from unread input.
  EXPECT_EQ(code_challenge_by_openssl(verifier, 5s, stand_in("cat >/dev/null; exit 1")), std::nullopt);
  // Exit 0 but not a raw digest (hex text): not taken as the challenge.
  EXPECT_EQ(code_challenge_by_openssl(
                verifier, 5s, stand_in("echo 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08")),
            std::nullopt);
}

TEST_F(OpensslStandIn, AHangingOpensslIsKilled) {
  const std::string verifier = generate_random_string(kVerifierLength);
  const auto started = std::chrono::steady_clock::now();
  // `exec` replaces the shell with sleep, so the process that has to be killed at the 300 ms
  // timeout is the sleeper itself, not a shell with a child.
  EXPECT_EQ(code_challenge_by_openssl(verifier, 300ms, stand_in("exec sleep 30")), std::nullopt);
  // The 3 s bound sits far below the script's 30 s sleep, so passing shows the child was cut off
  // and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// An "openssl" first on PATH is never run: it would receive the verifier and
// choose the challenge. This one notes that it ran, dawdles, then answers a
// digest of its own; the challenge comes from the system's program or from
// the in-process digest, at once.
TEST_F(OpensslStandIn, AnOpensslFirstOnPathIsNeverRun) {
  const auto ran = dir_ / "ran";
  // If this script ever ran, it would show in three ways: the `ran` file would exist, the call
  // would take over 1 s because of the 2 s sleep, and the answer would be the digest of 32 zero
  // bytes instead of the in-process one.
  stand_in("touch '" + ran.string() + "'; cat >/dev/null; sleep 2; head -c 32 /dev/zero");
  ::setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);

  const std::string verifier = generate_random_string(kVerifierLength);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(compute_code_challenge(verifier), code_challenge_in_process(verifier));
  // One second is under the script's sleep, so the time check alone would catch a run of it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_FALSE(std::filesystem::exists(ran));
}

TEST(AuthorizationUrl, HoldsTheSevenPairsInOrder) {
  // Only the endpoint, state and challenge vary. The other pairs are fixed and come in this order,
  // with redirect_uri and scope percent-encoded. "S-_s" has only unreserved characters, so it
  // appears unchanged.
  EXPECT_EQ(build_authorization_url("https://auth.example/authorize", "S-_s", kRfcChallenge),
            "https://auth.example/authorize?response_type=code&client_id=quillbrook-desktop"
            "&redirect_uri=quillbrook%3A%2F%2Foauth%2Fcallback&scope=openid%20profile%20email"
            "&state=S-_s&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256");
}

// Three sign-ins share one log: a failing opener, an empty opener and a working opener, in that
// order.
TEST(OAuthStart, AnswersFreshValuesAndSaysWhetherTheBrowserOpened) {
  std::vector<std::string> opened;
  auto failing_opener = [&opened](const std::string& url) -> Result<Unit, platform::SystemFailure> {
    opened.push_back(url);
    return platform::SystemFailure{"no default handler for https"};
  };
  auto working_opener = [&opened](const std::string& url) -> Result<Unit, platform::SystemFailure> {
    opened.push_back(url);
    return Unit{};
  };
  std::ostringstream log;
  const OAuthStart failed = start_sign_in("https://auth.example/authorize", failing_opener, log);
  // An empty std::function stands for "no opener". It is logged as a failure with its own reason,
  // "no URL opener".
  const OAuthStart none = start_sign_in("https://auth.example/authorize", {}, log);  // no opener at all
  const OAuthStart worked = start_sign_in("https://auth.example/authorize", working_opener, log);

  // The empty opener is never called, so only two URLs are recorded, in call order.
  ASSERT_EQ(opened, (std::vector<std::string>{failed.authorization_url, worked.authorization_url}));
  EXPECT_FALSE(failed.browser_opened);
  EXPECT_FALSE(none.browser_opened);
  EXPECT_TRUE(worked.browser_opened);
  // The reason, never the address (its state belongs to this sign-in only).
  EXPECT_EQ(log.str(),
            "[oauth] Could not open the sign-in page in a browser: no default handler for https\n"
            "[oauth] Could not open the sign-in page in a browser: no URL opener\n");
  // Whether or not a browser opened, each start still gets a full-length state and verifier and a
  // URL built from that verifier's challenge.
  for (const OAuthStart* start : {&failed, &none, &worked}) {
    EXPECT_EQ(start->state.size(), kStateLength);
    EXPECT_EQ(start->verifier.size(), kVerifierLength);
    EXPECT_TRUE(all_base64url(start->state) && all_base64url(start->verifier));
    EXPECT_EQ(start->authorization_url, build_authorization_url("https://auth.example/authorize", start->state,
                                                                code_challenge_in_process(start->verifier)));
  }
  // Three distinct values per field show that each call draws its own random state and verifier.
  EXPECT_EQ((std::set<std::string>{failed.state, none.state, worked.state}).size(), 3u);
  EXPECT_EQ((std::set<std::string>{failed.verifier, none.verifier, worked.verifier}).size(), 3u);

  // The double quote inside the URL comes out escaped in the JSON, and browser_opened is a JSON
  // boolean rather than text.
  EXPECT_EQ(
      oauth_start_to_response({"https://a/authorize?x=1&y=\"", "st", "ve", false}),
      R"({"authorization_url":"https://a/authorize?x=1&y=\"","state":"st","verifier":"ve","browser_opened":false})");
  EXPECT_EQ(oauth_start_to_response({"u", "st", "ve", true}),
            R"({"authorization_url":"u","state":"st","verifier":"ve","browser_opened":true})");
}

}  // namespace
}  // namespace qb::app::oauth
