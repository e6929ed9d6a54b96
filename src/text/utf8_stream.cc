#include "text/utf8_stream.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qb::text {
namespace {

enum class Scan : std::uint8_t { kComplete, kIllFormed, kTruncated };

struct ScanResult {
  Scan scan;
  std::size_t length;  // complete: the character; ill-formed: the maximal subpart; truncated: all of n
};

// Looks at the sequence that starts with the non-ASCII byte p[0] (n >= 1
// bytes available). Bounds of the second byte per Unicode Table 3-7.
inline ScanResult scan_sequence(const unsigned char* p, std::size_t n) {
  const unsigned char lead = p[0];
  std::size_t need;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead < 0xC2) {
    return {Scan::kIllFormed, 1};  // continuation byte or overlong two-byte lead
  } else if (lead <= 0xDF) {
    need = 1;
  } else if (lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {Scan::kIllFormed, 1};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= n) return {Scan::kTruncated, n};
    const unsigned char b = p[i];
    if (b < lo || b > hi) return {Scan::kIllFormed, i};
    lo = 0x80;
    hi = 0xBF;
  }
  return {Scan::kComplete, need + 1};
}

// Length of the ASCII run at the start of [p, p + n).
inline std::size_t ascii_run(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Network text is mostly ASCII: test 64 bytes per step, then narrow down.
  while (i + 64 <= n) {
    const auto* v = reinterpret_cast<const __m128i*>(p + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                     _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
    if (_mm_movemask_epi8(any) != 0) break;
    i += 64;
  }
  while (i + 16 <= n) {
    const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (high != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(high)));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Length of the longest well-formed prefix of [p, p + n): it ends before the
// first ill-formed or truncated sequence.
inline std::size_t well_formed_prefix(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while ((i += ascii_run(p + i, n - i)) < n) {
    const ScanResult r = scan_sequence(p + i, n - i);
    if (r.scan != Scan::kComplete) break;
    i += r.length;
  }
  return i;
}

}  // namespace

void Utf8StreamDecoder::decode(std::string_view bytes, std::string& out, std::string_view replacement) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();

  // Complete (or reject) the character held back from the previous call.
  while (pending_length_ > 0 && n > 0) {
    unsigned char joined[4];
    std::memcpy(joined, pending_, pending_length_);
    const std::size_t take = std::min<std::size_t>(n, 4 - pending_length_);
    std::memcpy(joined + pending_length_, p, take);
    const ScanResult r = scan_sequence(joined, pending_length_ + take);
    if (r.scan == Scan::kTruncated) {
      std::memcpy(pending_ + pending_length_, p, take);
      pending_length_ = static_cast<std::uint8_t>(pending_length_ + take);
      return;
    }
    // The held bytes were a valid prefix, so the result ends at or after them.
    const std::size_t used = r.length - pending_length_;
    if (r.scan == Scan::kComplete) {
      out.append(reinterpret_cast<const char*>(joined), r.length);
    } else {
      out.append(replacement);
    }
    pending_length_ = 0;
    p += used;
    n -= used;
  }

  std::size_t run_start = 0;
  std::size_t i = 0;
  while ((i += well_formed_prefix(p + i, n - i)) < n) {
    const ScanResult r = scan_sequence(p + i, n - i);
    out.append(reinterpret_cast<const char*>(p + run_start), i - run_start);
    if (r.scan == Scan::kTruncated) {
      std::memcpy(pending_, p + i, r.length);
      pending_length_ = static_cast<std::uint8_t>(r.length);
      return;
    }
    out.append(replacement);
    i += r.length;
    run_start = i;
  }
  out.append(reinterpret_cast<const char*>(p + run_start), n - run_start);
}

void Utf8StreamDecoder::flush(std::string& out, std::string_view replacement) {
  if (pending_length_ > 0) out.append(replacement);
  pending_length_ = 0;
}

std::string decode_utf8_lossy_cut(std::string_view bytes, std::size_t limit) {
  if (bytes.size() <= limit) return decode_utf8_lossy(bytes);
  std::string out;
  Utf8StreamDecoder decoder;
  decoder.decode(bytes.substr(0, limit), out);
  return out;  // no flush: held-back bytes are the start of a character the cut split
}

std::string decode_utf8_lossy(std::string_view bytes, std::string_view replacement) {
  std::string out;
  out.reserve(bytes.size());
  Utf8StreamDecoder decoder;
  decoder.decode(bytes, out, replacement);
  decoder.flush(out, replacement);
  return out;
}

std::size_t utf8_character_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (p[0] < 0x80) return 1;
  const ScanResult r = scan_sequence(p, bytes.size());
  return r.scan == Scan::kComplete ? r.length : 0;
}

bool is_well_formed_utf8(std::string_view bytes) {
  return well_formed_prefix(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == bytes.size();
}

}  // namespace qb::text
