// Lossy UTF-8 decoding: one U+FFFD per maximal ill-formed subpart, the same
// output however the bytes are cut.

#include "text/utf8_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb::text {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Case {
  std::string bytes;
  std::string decoded;  // after the end of the stream
};

const std::vector<Utf8Case>& cases() {
  static const std::vector<Utf8Case> kCases = {
      {"plain ascii", "plain ascii"},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      // The Unicode Standard's own example (maximal subparts).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xC0\xAF", R + R},                  // overlong lead
      {"\xE0\x80\xAF", R + R + R},          // overlong three-byte
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF5\xFF", R + R},                  // never-valid bytes
      {"\xE2\x82x", R + "x"},               // truncated then ASCII: one for the prefix
      {"\xF0\x9F\x98", R},                  // truncated at the end of the stream
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80"},
      {"\x80\x80\x80", R + R + R},
  };
  return kCases;
}

std::string decode_in_pieces(const std::string& bytes, const std::vector<std::size_t>& cuts) {
  Utf8StreamDecoder decoder;
  std::string out;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    decoder.decode(std::string_view(bytes).substr(from, cut - from), out);
    from = cut;
  }
  decoder.decode(std::string_view(bytes).substr(from), out);
  decoder.flush(out);
  return out;
}

TEST(Utf8StreamDecoder, ReplacesEachMaximalSubpartWhereverTheBytesAreCut) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.decoded);
    EXPECT_EQ(is_well_formed_utf8(c.bytes), c.bytes == c.decoded);
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      EXPECT_EQ(decode_in_pieces(c.bytes, {cut}), c.decoded) << "cut at " << cut;
    }
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < c.bytes.size(); ++i) every.push_back(i);
    EXPECT_EQ(decode_in_pieces(c.bytes, every), c.decoded);
  }
}

TEST(Utf8StreamDecoder, HoldsBackAnIncompleteCharacterUntilItsLastByte) {
  Utf8StreamDecoder decoder;
  std::string out;
  decoder.decode("ab\xF0\x9F", out);
  EXPECT_EQ(out, "ab");
  EXPECT_EQ(decoder.pending(), 2u);
  decoder.decode("\x98", out);
  EXPECT_EQ(out, "ab");
  decoder.decode("\x80!", out);
  EXPECT_EQ(out, "ab\xF0\x9F\x98\x80!");
  EXPECT_EQ(decoder.pending(), 0u);
  decoder.decode("\xE2", out);
  decoder.reset();
  decoder.decode("z", out);
  EXPECT_EQ(out, "ab\xF0\x9F\x98\x80!z");
}

}  // namespace
}  // namespace qb::text
