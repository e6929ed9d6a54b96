/*
 * Parses minisign public keys and signatures, each given as Base64 of the whole file, and checks a
 * downloaded file against them with libsodium. file_lines decodes the outer Base64 and splits the
 * text into lines. Each data line is decoded again, its size is checked, and copy_into copies its
 * fixed byte layout into arrays. verify_file compares key ids, then verifies the Ed25519 signature
 * over the whole file or its BLAKE2b-512 digest, then verifies the global signature over the
 * signature bytes followed by the trusted comment.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace qb::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

UpdateFailure invalid(std::string what) { return UpdateFailure{std::move(what)}; }

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Leaves room for 3 bytes per 4 Base64 characters plus 3 spare; for example, 56 characters get
  // 45 bytes. sodium reports the real length, which the resize keeps.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // With no ignore set, any character outside the alphabet, whitespace included, fails. Requiring
  // `end` to reach the end of the text also rejects trailing characters.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// The lines of a small text file handed over as Base64; a final line break is
// optional, CR LF counts as one. nullopt when the text is not Base64.
std::optional<std::vector<std::string>> file_lines(std::string_view base64_file) {
  auto bytes = decode_base64(base64_file);
  if (!bytes) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Strips one CR per line, so CR LF ends a line just as LF does.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    // After a final line break the text is empty, so no empty last line is added: "a\nb\n" gives
    // two lines.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::vector<std::uint8_t>& from, std::size_t offset) {
  // Copies exactly N bytes starting at offset. Each caller checks the vector's size first; for
  // example, a 42-byte key holds 2 + 8 + 32 bytes.
  std::copy(from.begin() + static_cast<std::ptrdiff_t>(offset), from.begin() + static_cast<std::ptrdiff_t>(offset + N),
            to.begin());
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string key_id_text(const KeyId& id) {
  std::string text;
  char digits[3];
  // Prints the bytes last first, so the id reads as a little-endian number. Each snprintf writes
  // two digits and a terminator into the 3-byte buffer.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(digits, sizeof digits, "%02X", *it);
    text += digits;
  }
  return text;
}

Result<MinisignPublicKey, UpdateFailure> read_public_key(std::string_view base64_file) {
  auto lines = file_lines(base64_file);
  if (!lines) return invalid("the update key is not Base64");
  // Exactly two lines are required; a trailing line break adds no third line.
  if (lines->size() != 2 || !(*lines)[0].starts_with(kUntrusted))
    return invalid("the update key is not a minisign public key");
  auto key = decode_base64((*lines)[1]);
  // 42 bytes is the "Ed" algorithm tag, the 8-byte key id and the 32-byte key.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
    return invalid("the update key is not a minisign Ed25519 public key");
  MinisignPublicKey result;
  copy_into(result.key_id, *key, 2);
  copy_into(result.key, *key, 10);
  return result;
}

Result<MinisignSignature, UpdateFailure> read_signature(std::string_view base64_file) {
  auto lines = file_lines(base64_file);
  if (!lines) return invalid("the update signature is not Base64");
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (lines->size() != 4 || !(*lines)[0].starts_with(kUntrusted) || !(*lines)[2].starts_with(kTrusted))
    return invalid("the update signature is not a minisign signature");
  auto signature = decode_base64((*lines)[1]);
  auto global = decode_base64((*lines)[3]);
  // 74 bytes is the 2-byte algorithm, the 8-byte key id and the 64-byte signature.
  if (!signature || signature->size() != 74 || !global || global->size() != 64)
    return invalid("the update signature is not a minisign signature");
  MinisignSignature result;
  if ((*signature)[0] != 'E') return invalid("the update signature's algorithm is not supported");
  // "ED" marks a prehashed signature and "Ed" a legacy one. Any other second byte is refused.
  if ((*signature)[1] == 'D')
    result.prehashed = true;
  else if ((*signature)[1] != 'd')
    return invalid("the update signature's algorithm is not supported");
  copy_into(result.key_id, *signature, 2);
  copy_into(result.signature, *signature, 10);
  result.trusted_comment = std::string((*lines)[2].substr(kTrusted.size()));
  copy_into(result.global_signature, *global, 0);
  return result;
}

Result<Unit, UpdateFailure> verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                        const std::string& path) {
  // sodium_init returns 1 when the library is already started, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return invalid("the signature library could not start");
  if (signature.key_id != key.key_id)
    return invalid("the update was signed with another key (" + key_id_text(signature.key_id) + ", expected " +
                   key_id_text(key.key_id) + ")");

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return invalid("the downloaded update cannot be read");
  std::vector<std::uint8_t> message;  // the whole file (legacy) or its digest (prehashed)
  crypto_generichash_state digest;
  // Initialized in both cases, but fed only when the signature is prehashed.
  crypto_generichash_init(&digest, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> buffer(1 << 16);
  // fread returns 0 both at end of file and on error, which ends the loop; ferror below tells the
  // two apart.
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
    if (signature.prehashed)
      crypto_generichash_update(&digest, buffer.data(), n);
    else
      message.insert(message.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (std::ferror(file.get())) return invalid("the downloaded update cannot be read");
  if (signature.prehashed) {
    // The 64-byte BLAKE2b digest is the message that was signed.
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&digest, message.data(), message.size());
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    return invalid("the update's signature does not match the downloaded file");

  // The signed bytes are the 64 signature bytes followed by the comment text exactly as stored,
  // without the "trusted comment: " prefix.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return invalid("the update signature's trusted comment does not verify");
  return Unit{};
}

}  // namespace qb::updater
