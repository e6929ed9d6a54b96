#pragma once
// Percent-encoding ("%XX") as URLs and HTML forms use it. Pure; any thread.

#include <string>
#include <string_view>

namespace qb::text {

// The value of the hex digit `c` (either case), or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends `byte` as "%XX" (upper-case digits).
void append_percent_encoded(std::string& out, unsigned char byte);

// `text` with each "%XX" replaced by its byte; a "%" not followed by two hex
// digits stays as is. With `plus_is_blank` (form encoding), "+" reads as " ".
std::string percent_decode(std::string_view text, bool plus_is_blank = false);

}  // namespace qb::text
