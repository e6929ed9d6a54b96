// Percent-encoding: decoding with and without form blanks, and the "%XX" form.

#include "text/percent.h"

#include <gtest/gtest.h>

namespace qb::text {
namespace {

// Each case pairs an input with its decoding: a '%' not followed by two hex digits stays as it is,
// "%%41" keeps the first '%' and decodes the second escape, hex digits may be either case, and '+'
// becomes a blank only when plus_is_blank is true.
TEST(Percent, DecodesValidEscapesAndKeepsTheRest) {
  struct Case {
    std::string_view text;
    bool plus_is_blank;
    std::string expected;
  };
  const Case cases[] = {
      {"a%20b%2fc", false, "a b/c"}, {"%41%4a%4A", false, "AJJ"},
      {"100%", false, "100%"},       {"%zz%4", false, "%zz%4"},
      {"%%41", false, "%A"},         {"a+b%2B", false, "a+b+"},
      {"a+b%2B", true, "a b+"},      {"%00%ff", false, std::string("\0\xff", 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.text, c.plus_is_blank), c.expected) << c.text;
}

TEST(Percent, EncodesAByteAsUpperCaseHex) {
  std::string out = "x";
  for (const unsigned char byte : {0x00, 0x2F, 0xAB, 0xFF}) append_percent_encoded(out, byte);
  EXPECT_EQ(out, "x%00%2F%AB%FF");
  // Decoding with the default second argument gives back the original bytes, including NUL and
  // bytes above 0x7F.
  EXPECT_EQ(percent_decode(out), std::string("x\0\x2F\xAB\xFF", 5));
}

}  // namespace
}  // namespace qb::text
