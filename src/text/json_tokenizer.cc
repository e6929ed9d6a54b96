/*
 * Holds the out-of-line parts of the JSON tokenizer. unescape decodes one backslash escape into
 * the scratch text, and scan_number checks one number's grammar. Each returns the position after
 * what it read, or null, which the tokenizer reports as a syntax stop at the current position. The
 * helpers in the unnamed namespace serve only these two.
 */
#include "text/json_tokenizer.h"

#include "text/percent.h"

namespace qb::text::json_detail {
namespace {

// The value of four hex digits at `p`, or -1.
long hex4(const char* p, const char* end) {
  // With fewer than four bytes left this is a fault, not a read past `end`.
  if (end - p < 4) return -1;
  long value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit_value(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Writes a code point up to 0x10FFFF as one to four UTF-8 bytes. For example, U+00E9 gives 0xC3
// 0xA9.
void append_utf8(std::string& out, std::uint32_t code_point) {
  char bytes[4];
  std::size_t n;
  if (code_point < 0x80) {
    bytes[0] = static_cast<char>(code_point);
    n = 1;
  } else if (code_point < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (code_point >> 6));
    bytes[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    n = 2;
  } else if (code_point < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (code_point >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (code_point >> 18));
    bytes[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    n = 4;
  }
  out.append(bytes, n);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* skip_digits(const char* p, const char* end) {
  while (p != end && is_digit(*p)) ++p;
  return p;
}

}  // namespace

const char* unescape(const char* p, const char* end, std::string& out, bool decode) {
  if (p == end) return nullptr;
  char simple;
  switch (*p) {
    case '"':
    case '\\':
    case '/':
      simple = *p;
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'u': {
      const long unit = hex4(p + 1, end);
      if (unit < 0) return nullptr;
      // Skips the "u" and its four digits.
      p += 5;
      std::uint32_t code_point = static_cast<std::uint32_t>(unit);
      if (unit >= 0xDC00 && unit <= 0xDFFF) return nullptr;  // a low surrogate first
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        // A high surrogate stands only directly before "\u" and a low one.
        if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return nullptr;
        const long low = hex4(p + 2, end);
        // hex4's -1 for bad digits also fails this range test.
        if (low < 0xDC00 || low > 0xDFFF) return nullptr;
        p += 6;
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
      }
      if (decode) append_utf8(out, code_point);
      return p;
    }
    default:
      return nullptr;
  }
  if (decode) out += simple;
  return p + 1;
}

const char* scan_number(const char* p, const char* end, bool& integral) {
  if (p != end && *p == '-') ++p;
  if (p == end) return nullptr;
  // A leading zero takes no more digits, so "01" ends after "0", and the tokenizer then stops at
  // the "1".
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    p = skip_digits(p + 1, end);
  } else {
    return nullptr;
  }
  integral = true;
  if (p != end && *p == '.') {
    ++p;
    // A fraction or an exponent needs at least one digit, so "1." and "1e" are refused.
    if (p == end || !is_digit(*p)) return nullptr;
    p = skip_digits(p, end);
    integral = false;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(*p)) return nullptr;
    p = skip_digits(p, end);
    integral = false;
  }
  return p;
}

}  // namespace qb::text::json_detail
