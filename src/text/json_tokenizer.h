#pragma once
// A strict RFC 8259 JSON tokenizer that drives a handler with parse events,
// built for the record readers, which read many small texts on hot paths.
//
// One pass, no recursion, no exceptions, no allocation once the scratch
// buffer has grown to the longest escaped string: a string without escapes
// reaches the handler as a view into the input. The text must hold exactly
// one JSON value, surrounded only by space, tab, LF or CR (no byte-order
// mark). Numbers reach the handler as their exact text, never converted, so
// any magnitude that the grammar allows is accepted (1e400 included).
// "\u" escapes are decoded, surrogate pairs joined; a lone surrogate escape,
// a raw control character in a string and any other grammar violation stop
// the parse. Arrays and objects nest at most kMaxJsonDepth deep.
//
// Bytes at or above 0x80 may stand only inside strings. There they are
// checked as UTF-8, and the handler learns whether the string was
// well-formed: it decides whether that matters (a reader rejects ill-formed
// keys and texts that it reads, and looks at nothing in values it skips).
//
// Handler: a type with these members, each returning false to stop the parse:
//   bool null();  bool boolean(bool value);
//   bool number(std::string_view text, bool integral);  // integral: no fraction, no exponent
//   bool string(std::string_view text, bool well_formed);
//   bool start_object();  bool key(std::string_view text, bool well_formed);  bool end_object();
//   bool start_array();   bool end_array();
//   bool skip_next_value() const;  // asked after each key: true lets the
//       tokenizer check the key's value for syntax alone, sending no events for it
// Views passed to the handler are valid only during the call.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "text/utf8_stream.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qb::text {

// Deepest nesting of arrays and objects that a text may have.
inline constexpr std::size_t kMaxJsonDepth = 512;

// How a parse ended.
enum class JsonStop : std::uint8_t {
  kDone,     // one whole value, nothing but white space after it
  kHandler,  // the handler returned false
  kSyntax,   // the text is not one strict JSON value
  kTooDeep,  // nesting beyond kMaxJsonDepth
};

namespace json_detail {

// Appends the decoding of the escape at `p` (just after its backslash) to
// `out` when `decode`. Returns the end of the escape, or null for an invalid
// escape or a lone surrogate. (Pointers go by value, so that the caller's
// cursor can stay in a register.)
const char* unescape(const char* p, const char* end, std::string& out, bool decode);

// The end of the number at `p`, or null when its grammar is broken; sets `integral`.
const char* scan_number(const char* p, const char* end, bool& integral);

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// One flag bit (0x80) per byte of `word` that is '"', '\\' or below 0x20,
// and when `kNonAscii`, also at or above 0x80. Bits above the lowest flagged
// byte may be spurious (borrows), so only the lowest one is to be trusted.
template <bool kNonAscii>
inline std::uint64_t special_bytes(std::uint64_t word) {
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  std::uint64_t flags =
      ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((word - kOnes * 0x20) & ~word);
  if constexpr (kNonAscii) flags |= word;
  return flags & kHighs;
}

inline bool is_special(unsigned char c, bool non_ascii) {
  return c == '"' || c == '\\' || c < 0x20 || (non_ascii && c >= 0x80);
}

#if defined(__SSE2__)
// One bit per byte of the 16 at `p` that ends a run of plain string bytes.
template <bool kNonAscii>
inline unsigned special_mask16(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i found = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
  if constexpr (kNonAscii) {
    // Signed: bytes at or above 0x80 are negative, so they count as below 0x20 too.
    found = _mm_or_si128(found, _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
  } else {
    const __m128i limit = _mm_set1_epi8(0x1F);
    found = _mm_or_si128(found, _mm_cmpeq_epi8(_mm_max_epu8(bytes, limit), limit));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(found));
}
#endif

// The first byte in [p, end) that ends a run of plain string bytes, or end.
// [floor, end) is readable: a last step shorter than 16 bytes reads the 16
// that end at `end` when they lie within it.
template <bool kNonAscii>
[[gnu::always_inline]] inline const char* find_special(const char* p, const char* end, const char* floor) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    if (const unsigned mask = special_mask16<kNonAscii>(p); mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
  if (p != end && end - floor >= 16) {
    const char* const from = end - 16;
    const unsigned mask = special_mask16<kNonAscii>(from) >> (p - from);
    return mask != 0 ? p + std::countr_zero(mask) : end;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const std::uint64_t flags = special_bytes<kNonAscii>(word);
    if (flags != 0) return p + std::countr_zero(flags) / 8;
    p += 8;
  }
  while (p != end && !is_special(static_cast<unsigned char>(*p), kNonAscii)) ++p;
  return p;
}

inline const char* skip_space(const char* p, const char* end) {
  // Compact texts have no white space at all: one comparison decides.
  while (p != end && static_cast<unsigned char>(*p) <= ' ' && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
    ++p;
  return p;
}

}  // namespace json_detail

// Reusable tokenizer: keeps its scratch buffer between parses. Not shared
// between threads; any thread.
class JsonTokenizer {
 public:
  // Parses `text`, sending its events to `handler` in document order.
  template <typename Handler>
  JsonStop parse(std::string_view text, Handler& handler);

  // Byte offset at which the last parse stopped (where the fault is, for a
  // syntax or depth fault).
  std::size_t offset() const { return offset_; }

 private:
  // Reads the string whose opening quote precedes `p`; on success `p` is
  // past the closing quote. `kRead`: decode it into `text` and check its
  // UTF-8; otherwise only check its syntax. [floor, end) is the whole text.
  template <bool kRead>
  bool string(const char*& p, const char* end, const char* floor, std::string_view& text, bool& well_formed);

  bool push(bool object) {
    if (depth_ == kMaxJsonDepth) return false;
    const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
    if (object) {
      objects_[depth_ / 64] |= bit;
    } else {
      objects_[depth_ / 64] &= ~bit;
    }
    ++depth_;
    return true;
  }
  bool in_object() const { return (objects_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64)) & 1; }

  static constexpr std::size_t kNotQuiet = static_cast<std::size_t>(-1);

  std::string scratch_;                          // decoded text of the current escaped string
  std::uint64_t objects_[kMaxJsonDepth / 64]{};  // one bit per open container: object (1) or array (0)
  std::size_t depth_ = 0;
  std::size_t offset_ = 0;
};

template <bool kRead>
[[gnu::always_inline]] inline bool JsonTokenizer::string(const char*& p, const char* end, const char* floor,
                                                         std::string_view& text, bool& well_formed) {
  using namespace json_detail;
  const char* const start = p;
  const char* run = p;  // first byte not yet copied to scratch_
  bool escaped = false;
  well_formed = true;
  for (;;) {
    p = find_special<kRead>(p, end, floor);
    if (p == end) return false;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      if constexpr (kRead) {
        if (escaped) {
          scratch_.append(run, p);
          text = scratch_;
        } else {
          text = std::string_view(start, static_cast<std::size_t>(p - start));
        }
      }
      ++p;
      return true;
    }
    if (c == '\\') {
      if (kRead && !escaped) {
        scratch_.clear();
        escaped = true;
      }
      if (kRead) scratch_.append(run, p);
      const char* const past = unescape(p + 1, end, scratch_, kRead);
      if (past == nullptr) return false;  // reported at the backslash
      p = past;
      run = p;
    } else if (c < 0x20) {
      return false;
    } else {  // only when kRead: a non-ASCII byte
      const std::size_t length = utf8_character_length(std::string_view(p, static_cast<std::size_t>(end - p)));
      if (length == 0) well_formed = false;
      p += length == 0 ? 1 : length;
    }
  }
}

template <typename Handler>
JsonStop JsonTokenizer::parse(std::string_view text, Handler& handler) {
  using namespace json_detail;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  depth_ = 0;
  bool object = false;            // the innermost open container is an object
  std::size_t quiet = kNotQuiet;  // depth at which the value being skipped sits
  std::string_view chars;
  bool well_formed;
  auto stop = [&](JsonStop why) {
    offset_ = static_cast<std::size_t>(p - begin);
    return why;
  };
  auto literal = [&](std::string_view word) {
    if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
    p += word.size();
    return true;
  };
  auto pop = [&] {
    --depth_;
    object = depth_ > 0 && in_object();
  };

  // Three states, jumped between: a value is due, a key is due, a value has
  // ended. White space is handled where it is met, so that compact texts
  // (the usual case) pay nothing for it.
value:
  if (p == end) return stop(JsonStop::kSyntax);
  // Strings are the commonest value: tested first, ahead of the jump table,
  // whose indirect branch predicts poorly.
  if (*p == '"') {
    ++p;
    if (quiet == kNotQuiet) {
      if (!string<true>(p, end, begin, chars, well_formed)) return stop(JsonStop::kSyntax);
      if (!handler.string(chars, well_formed)) return stop(JsonStop::kHandler);
    } else if (!string<false>(p, end, begin, chars, well_formed)) {
      return stop(JsonStop::kSyntax);
    }
    goto after_value;
  }
  switch (*p) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
      p = skip_space(p + 1, end);
      goto value;
    case '{':
    case '[':
      object = *p == '{';
      if (!push(object)) return stop(JsonStop::kTooDeep);
      ++p;
      if (quiet == kNotQuiet && !(object ? handler.start_object() : handler.start_array())) {
        return stop(JsonStop::kHandler);
      }
      p = skip_space(p, end);
      if (p != end && *p == (object ? '}' : ']')) {
        ++p;
        const bool closed_object = object;
        pop();
        if (quiet == kNotQuiet && !(closed_object ? handler.end_object() : handler.end_array())) {
          return stop(JsonStop::kHandler);
        }
        goto after_value;
      }
      if (object) goto key;
      goto value;
    case 't':
      if (!literal("true")) return stop(JsonStop::kSyntax);
      if (quiet == kNotQuiet && !handler.boolean(true)) return stop(JsonStop::kHandler);
      goto after_value;
    case 'f':
      if (!literal("false")) return stop(JsonStop::kSyntax);
      if (quiet == kNotQuiet && !handler.boolean(false)) return stop(JsonStop::kHandler);
      goto after_value;
    case 'n':
      if (!literal("null")) return stop(JsonStop::kSyntax);
      if (quiet == kNotQuiet && !handler.null()) return stop(JsonStop::kHandler);
      goto after_value;
    default: {
      bool integral;
      const char* const past = scan_number(p, end, integral);
      if (past == nullptr) return stop(JsonStop::kSyntax);
      const std::string_view number(p, static_cast<std::size_t>(past - p));
      p = past;
      if (quiet == kNotQuiet && !handler.number(number, integral)) return stop(JsonStop::kHandler);
      goto after_value;
    }
  }

key:
  if (p == end || *p != '"') {
    p = skip_space(p, end);
    if (p == end || *p != '"') return stop(JsonStop::kSyntax);
  }
  ++p;
  if (!(quiet == kNotQuiet ? string<true>(p, end, begin, chars, well_formed)
                           : string<false>(p, end, begin, chars, well_formed))) {
    return stop(JsonStop::kSyntax);
  }
  if (p == end || *p != ':') {
    p = skip_space(p, end);
    if (p == end || *p != ':') return stop(JsonStop::kSyntax);
  }
  ++p;
  if (quiet == kNotQuiet) {
    if (!handler.key(chars, well_formed)) return stop(JsonStop::kHandler);
    if (handler.skip_next_value()) quiet = depth_;
  }
  goto value;

after_value:
  if (quiet == depth_) quiet = kNotQuiet;
  if (depth_ == 0) {
    p = skip_space(p, end);
    return stop(p == end ? JsonStop::kDone : JsonStop::kSyntax);
  }
  if (p == end) return stop(JsonStop::kSyntax);
  if (*p == ',') {
    ++p;
    if (object) goto key;
    goto value;
  }
  if (*p == '}' || *p == ']') {
    const bool closes_object = *p == '}';
    if (closes_object != object) return stop(JsonStop::kSyntax);
    ++p;
    pop();
    if (quiet == kNotQuiet && !(closes_object ? handler.end_object() : handler.end_array())) {
      return stop(JsonStop::kHandler);
    }
    goto after_value;
  }
  if (const char* const past = skip_space(p, end); past != p) {
    p = past;
    goto after_value;
  }
  return stop(JsonStop::kSyntax);
}

}  // namespace qb::text
