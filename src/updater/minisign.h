#pragma once
// minisign public keys and signatures, and the check of a file against them
// (libsodium's Ed25519 and BLAKE2b). Both files are handed over as Base64 of
// the whole file:
//   public key:  "untrusted comment: ..." / Base64("Ed" | key id (8) | key (32))
//   signature:   "untrusted comment: ..." / Base64(alg (2) | key id (8) | signature (64))
//                "trusted comment: ..."   / Base64(global signature (64))
// alg "Ed" signs the file itself (legacy), "ED" its BLAKE2b-512 digest
// (prehashed). The global signature covers the signature and the trusted
// comment's text. Pure apart from reading the file; any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/update_failure.h"

namespace qb::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: 16 hexadecimal digits, most significant first.
std::string key_id_text(const KeyId& id);

Result<MinisignPublicKey, UpdateFailure> read_public_key(std::string_view base64_file);
Result<MinisignSignature, UpdateFailure> read_signature(std::string_view base64_file);

// Checks the file at `path` against the signature and the key: the key id, the
// signature over the file (or its digest), then the global signature. Reads
// the file in pieces; a legacy signature holds the file in memory.
Result<Unit, UpdateFailure> verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                        const std::string& path);

}  // namespace qb::updater
