/*
 * Tests reading, writing and deleting keychain credentials through CredentialAccess over a
 * FakeCredentialStore, plus the API-key prefix rule and the blank-token rule. Successful reads and
 * every write attempt log a line to the out stream that gives the secret's byte length, never its
 * text. Failures after the store has opened add a "failed" line to err, while a failure to open
 * the store logs nothing on err. Store failures become app errors of kind "keychain" and rule
 * failures become kind "validation". A small UTF-8 encoder lets the blank rule be fed each
 * white-space code point.
 */
#include "app/credentials.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fakes.h"

namespace qb::app {
namespace {

using testing::FakeCredentialStore;

// Every entry the tests put in or look up is keyed under this service, which is the same one
// access() passes.
constexpr const char* kService = "test.quillbrook.desktop";

class CredentialsTest : public ::testing::Test {
 protected:
  // Each call builds a new CredentialAccess over the fixture's own store and streams, so the lines
  // from several calls pile up in out and err.
  CredentialAccess access() { return CredentialAccess{store, kService, out, err}; }
  // Writes straight into the fake's map, skipping the code under test and its logging.
  void put(const std::string& account, const std::string& value) { store.entries[{kService, account}] = value; }

  FakeCredentialStore store;
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(CredentialsTest, ReadFoundLogsLengthInBytesNeverTheValue) {
  // The log reports 14, the byte length, so a multibyte sequence counts once per byte.
  put("api_key", "qb_live_h\xC3\xA9llo");  // 14 bytes, 13 characters
  auto read = read_credential(access(), "api_key");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), "qb_live_h\xC3\xA9llo");
  EXPECT_EQ(out.str(), "[keychain] Read credential for 'api_key': present (14 chars)\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(CredentialsTest, ReadMissingIsNoneWithNotFoundLine) {
  auto read = read_credential(access(), "openai_token");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), std::nullopt);
  EXPECT_EQ(out.str(), "[keychain] Read credential for 'openai_token': not found\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(CredentialsTest, ReadFailuresBecomeKeychainErrors) {
  struct Case {
    const char* name;
    // Each case sets at most one failure. `stored` holds bytes placed in the entry before the
    // read.
    std::optional<std::string> fail_open, fail_read, stored;
    std::string message, err_line;
  };
  // An open failure leaves err empty, while a refused read or invalid stored bytes add a "failed"
  // line. No case writes to out, because the "Read credential" line on out appears only on success
  // or not-found.
  const Case cases[] = {
      {"open fails: no line at all",
       "Could not connect: No such file or directory",
       {},
       {},
       "Could not connect: No such file or directory",
       ""},
      {"read refused",
       {},
       "The default keyring is locked",
       {},
       "The default keyring is locked",
       "[keychain] Read credential for 'anthropic_token' failed: The default keyring is locked\n"},
      {"stored bytes are not UTF-8",
       {},
       {},
       std::string("ab\xFF"),
       "The stored secret is not valid UTF-8 text",
       "[keychain] Read credential for 'anthropic_token' failed: The stored secret is not valid UTF-8 text\n"},
  };
  for (const auto& c : cases) {
    // A fresh store per case keeps one case's fail_* settings from leaking into the next.
    FakeCredentialStore fresh;
    fresh.fail_open = c.fail_open;
    fresh.fail_read = c.fail_read;
    if (c.stored) fresh.entries[{kService, "anthropic_token"}] = *c.stored;
    std::ostringstream o, e;
    auto read = read_credential(CredentialAccess{fresh, kService, o, e}, "anthropic_token");
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(app_error_to_json(read.error()), (nlohmann::json{{"kind", "keychain"}, {"message", c.message}}))
        << c.name;
    EXPECT_EQ(o.str(), "") << c.name;
    EXPECT_EQ(e.str(), c.err_line) << c.name;
  }
}

TEST_F(CredentialsTest, WriteStoresExactBytesAfterLoggingLength) {
  // The explicit length keeps the embedded NUL. The store must then hold all 6 bytes, spaces
  // included, untrimmed.
  const std::string value("  t\0k ", 6);
  ASSERT_TRUE(write_credential(access(), "openai_token", value).ok());
  EXPECT_EQ(store.value(kService, "openai_token"), value);
  EXPECT_EQ(out.str(), "[keychain] Writing credential for 'openai_token' (6 chars)\n");
  EXPECT_EQ(err.str(), "");
}

// The writing line is logged before the store is touched, so it appears even when the write fails.
// A failed write must also leave the old value in place.
TEST_F(CredentialsTest, WriteFailuresKeepTheWritingLineAndThePreviousValue) {
  put("api_key", "qb_test_old");
  store.fail_write = "Cannot create an item in a locked collection";
  auto written = write_credential(access(), "api_key", "qb_live_new_secret");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(error_message(written.error()), "Cannot create an item in a locked collection");
  EXPECT_EQ(out.str(), "[keychain] Writing credential for 'api_key' (18 chars)\n");
  EXPECT_EQ(err.str(),
            "[keychain] Write credential for 'api_key' failed: Cannot create an item in a locked collection\n");
  EXPECT_EQ(store.value(kService, "api_key"), "qb_test_old");

  store.fail_write.reset();
  // With open failing, the writing line still reaches out but err stays empty, the same as an open
  // failure during a read.
  store.fail_open = "no bus";
  out.str("");
  err.str("");
  written = write_credential(access(), "api_key", "qb_live_x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(app_error_to_json(written.error()).dump(), R"({"kind":"keychain","message":"no bus"})");
  EXPECT_EQ(out.str(), "[keychain] Writing credential for 'api_key' (9 chars)\n");
  EXPECT_EQ(err.str(), "");
}

// Deleting a missing entry succeeds, so a false result from remove is not treated as a failure.
TEST_F(CredentialsTest, DeleteTreatsMissingAsSuccessAndLogsNothing) {
  put("api_key", "qb_live_abc");
  EXPECT_TRUE(delete_credential(access(), "api_key").ok());
  EXPECT_EQ(store.value(kService, "api_key"), std::nullopt);
  EXPECT_TRUE(delete_credential(access(), "api_key").ok());

  put("api_key", "qb_live_abc");
  store.fail_delete = "Prompt dismissed";
  auto deleted = delete_credential(access(), "api_key");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(error_message(deleted.error()), "Prompt dismissed");
  // A failed delete leaves the entry in place.
  EXPECT_EQ(store.value(kService, "api_key"), "qb_live_abc");

  store.fail_open = "no bus";
  EXPECT_FALSE(delete_credential(access(), "api_key").ok());
  // None of the deletes, including the failing ones, wrote to either stream.
  EXPECT_EQ(out.str() + err.str(), "");
}

TEST(KeychainErrorFromStore, TakesTheStoreTextWhole) {
  // An empty store message is kept as an empty message and not replaced with other text.
  StoreFailure failure{""};
  EXPECT_EQ(app_error_to_json(keychain_error_from_store(std::move(failure))).dump(),
            R"({"kind":"keychain","message":""})");
}

TEST(ApiKeyRule, AcceptsOnlyTheTwoPrefixesByteForByte) {
  const std::string message = "API key must start with 'qb_live_' or 'qb_test_'";
  // Pinning the 48-byte length catches any change to the message text.
  EXPECT_EQ(message.size(), 48u);
  // The match is case-sensitive and anchored at byte 0. The bare prefix alone is valid, and
  // whatever follows it, non-ASCII included, is not checked.
  const std::pair<const char*, bool> cases[] = {
      {"qb_live_", true},         {"qb_test_", true},     {"qb_live_abc123", true},
      {"qb_test_\xC3\xA9", true}, {"qb_live", false},     {"", false},
      {"QB_live_abc", false},     {"qb_Live_abc", false}, {" qb_live_abc", false},
      {"qb_prod_abc", false},     {"xqb_live_", false},   {"qb_livexabc", false},
  };
  for (const auto& [key, valid] : cases) {
    const Status checked = check_api_key(key);
    EXPECT_EQ(checked.ok(), valid) << key;
    if (!checked.ok()) {
      EXPECT_EQ(app_error_to_json(checked.error()), (nlohmann::json{{"kind", "validation"}, {"message", message}}));
    }
  }
}

// Encodes a code point below 0x10000 as one to three UTF-8 bytes; larger values are not handled.
// For example, 0xA0 becomes 0xC0|(0xA0>>6) = 0xC2 and then 0x80|(0xA0&0x3F) = 0xA0.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(BlankTokenRule, EveryWhiteSpaceCodePointIsBlank) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                            0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                            0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Pinning the count at 25 catches an entry dropped from the list.
  ASSERT_EQ(std::size(white), 25u);
  std::string all;
  for (char32_t c : white) {
    const Status checked = check_token_not_blank(utf8(c));
    EXPECT_FALSE(checked.ok()) << std::hex << static_cast<unsigned>(c);
    all += utf8(c);
  }
  // A string made only of white-space code points is blank too, and it gets the validation error
  // shown.
  const Status checked = check_token_not_blank(all);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(app_error_to_json(checked.error()).dump(), R"({"kind":"validation","message":"Token cannot be empty"})");
  EXPECT_FALSE(check_token_not_blank("").ok());
}

TEST(BlankTokenRule, AnythingElseIsAToken) {
  // Zero-width space, Mongolian vowel separator and BOM look blank but are not
  // White_Space; U+0084, U+00A1, U+200B and U+3001 neighbour members of the class.
  for (const char* token : {"  abc ", "x", "\xE3\x80\x80x\xE3\x80\x80", "\xE2\x80\x8B", "\xE1\xA0\x8E", "\xEF\xBB\xBF",
                            "\xC2\x84", "\xC2\xA1", "\xE3\x80\x81", " \t\xFF ", "\xC2"}) {
    // Text with spaces around it counts as a token. So do invalid UTF-8 bytes such as a lone \xFF
    // or \xC2, which are neither blank nor rejected.
    EXPECT_TRUE(check_token_not_blank(token).ok()) << token;
  }
}

}  // namespace
}  // namespace qb::app
