#pragma once
// Lossy UTF-8 decoding for bytes that arrive from the network, possibly cut
// anywhere. Ill-formed input becomes U+FFFD, one per maximal subpart of an
// ill-formed sequence (the Unicode Standard's recommended practice, also the
// WHATWG decoder's), so the output is always well-formed UTF-8. Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace qb::text {

// UTF-8 bytes of U+FFFD REPLACEMENT CHARACTER.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Incremental decoder: keeps the first bytes of a character whose remaining
// bytes have not arrived yet (at most 3) between calls. One per byte stream;
// not shared between threads.
class Utf8StreamDecoder {
 public:
  // Appends to `out` every character that `bytes` completes, in order; an
  // incomplete character at the end of `bytes` is held back for the next call.
  // Each maximal ill-formed subpart becomes `replacement`.
  void decode(std::string_view bytes, std::string& out, std::string_view replacement = kReplacementCharacter);
  // Ends the stream: a held-back incomplete character becomes one `replacement`.
  void flush(std::string& out, std::string_view replacement = kReplacementCharacter);
  // Drops the held-back bytes without output.
  void reset() { pending_length_ = 0; }
  // Number of held-back bytes (0 to 3).
  std::size_t pending() const { return pending_length_; }

 private:
  unsigned char pending_[4] = {};
  std::uint8_t pending_length_ = 0;
};

// The whole of `bytes`, decoded lossily (a truncated last character included).
std::string decode_utf8_lossy(std::string_view bytes, std::string_view replacement = kReplacementCharacter);

// The text of `bytes` that were cut from a longer body at `limit` bytes:
// decoded lossily, a character the cut split in two dropped. Bytes no longer
// than `limit` are decoded whole, as by decode_utf8_lossy.
std::string decode_utf8_lossy_cut(std::string_view bytes, std::size_t limit);

// Length (1 to 4) of the well-formed character that `bytes` starts with, or 0
// when it starts with an ill-formed or truncated sequence or is empty.
std::size_t utf8_character_length(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (U+0000 included).
bool is_well_formed_utf8(std::string_view bytes);

}  // namespace qb::text
