/*
 * Checks the updater's minisign reading and verification against signatures made by the minisign
 * tool itself, through the MinisignKey helper. read_signature and read_public_key parse Base64
 * texts, and verify_file checks a file against a key and a signature. The local verify helper
 * chains the three and returns the first failure. The tests cover both signature algorithms,
 * refusals for a changed file, trusted comment or key, and malformed inputs with their exact
 * messages.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include "signing.h"

namespace qb::updater {
namespace {

using testing::base64;
using testing::MinisignKey;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Decodes standard Base64 with libsodium into a buffer as long as the input, which is enough
// because decoding never lengthens the text, then trims the buffer to the decoded length.
std::string decoded(const std::string& b64) {
  std::string bytes(b64.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), b64.data(), b64.size(), nullptr,
                    &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  bytes.resize(length);
  return bytes;
}

Result<Unit, UpdateFailure> verify(const std::string& public_key, const std::string& signature,
                                   const std::string& path) {
  auto key = read_public_key(public_key);
  if (!key.ok()) return std::move(key).error();
  auto sig = read_signature(signature);
  if (!sig.ok()) return std::move(sig).error();
  return verify_file(key.value(), sig.value(), path);
}

class MinisignTest : public ::testing::Test {
 protected:
  // The package is 200000 'q' bytes plus a tail, so the byte changed at offset 1000 lies well
  // inside it.
  void SetUp() override { write_file(package_, std::string(200000, 'q') + "the new program"); }
  TempFolder folder_;
  std::string package_ = folder_.file("package");
  MinisignKey key_;
};

TEST_F(MinisignTest, SignaturesOfTheToolVerifyWithBothAlgorithms) {
  // legacy passes -l to the tool; read_signature reports the signature as prehashed only for the
  // default form.
  for (bool legacy : {false, true}) {
    auto signature = key_.sign(package_, legacy);
    auto read = read_signature(signature);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read.value().prehashed, !legacy);
    EXPECT_EQ(read.value().trusted_comment, "timestamp:1 file:qb");
    auto verified = verify(key_.public_key(), signature, package_);
    EXPECT_TRUE(verified.ok()) << (legacy ? "legacy: " : "prehashed: ") << verified.error().message;
  }
}

TEST_F(MinisignTest, RefusesAChangedFileCommentOrKey) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto signature = key_.sign(package_, legacy);

    auto changed = read_file(package_);
    // Flips the lowest bit of the byte at offset 1000, which turns 'q' into 'p'.
    changed[1000] ^= 1;
    write_file(folder_.file("changed"), changed);
    auto on_changed = verify(key_.public_key(), signature, folder_.file("changed"));
    ASSERT_FALSE(on_changed.ok());
    EXPECT_EQ(on_changed.error().message, "the update's signature does not match the downloaded file");

    // One byte of the trusted comment: the file's signature still holds, the global one does not.
    auto text = decoded(signature);
    // find gives the start of "timestamp:1", and offset 10 is its '1', now '2'. The signature over
    // the file is left untouched.
    text[text.find("timestamp:1") + 10] = '2';
    auto on_comment = verify(key_.public_key(), base64(text), package_);
    ASSERT_FALSE(on_comment.ok());
    EXPECT_EQ(on_comment.error().message, "the update signature's trusted comment does not verify");

    MinisignKey other;
    auto by_other = verify(other.public_key(), signature, package_);
    ASSERT_FALSE(by_other.ok());
    // Only the start of the message is fixed; the rest of it is not checked here.
    EXPECT_TRUE(by_other.error().message.starts_with("the update was signed with another key ("));
  }
}

TEST_F(MinisignTest, RefusesTruncatedOrGarbledFiles) {
  auto signature = decoded(key_.sign(package_));
  auto public_key = decoded(key_.public_key());
  // The cases cut the signature file in half and drop its last line. rfind starts before the final
  // newline, so the newline it finds is the one ending the line before. Other cases put "***" into
  // the second line, or give an empty or non-Base64 text; only the non-Base64 text has a message
  // of its own.
  struct Case {
    std::string signature_b64;
    std::string message;
  } cases[] = {
      {base64(signature.substr(0, signature.size() / 2)), "the update signature is not a minisign signature"},
      {base64(signature.substr(0, signature.rfind('\n', signature.size() - 2))),
       "the update signature is not a minisign signature"},
      {"not base64 at all!", "the update signature is not Base64"},
      {base64(std::string(signature).replace(signature.find('\n') + 5, 3, "***")),
       "the update signature is not a minisign signature"},
      {"", "the update signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto read = read_signature(c.signature_b64);
    ASSERT_FALSE(read.ok()) << c.signature_b64;
    EXPECT_EQ(read.error().message, c.message) << c.signature_b64;
  }
  // A public key cut to 60 bytes and a signature file given as a key are both refused, while the
  // whole key reads.
  EXPECT_FALSE(read_public_key(base64(public_key.substr(0, 60))).ok());
  EXPECT_FALSE(read_public_key(base64(signature)).ok());
  EXPECT_TRUE(read_public_key(base64(public_key)).ok());
}

}  // namespace
}  // namespace qb::updater
