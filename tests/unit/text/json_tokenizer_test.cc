// The JSON tokenizer on what the conformance files do not reach: the events
// and decoded texts it hands over, the nesting bound, strings whose special
// bytes fall anywhere in the word-at-a-time scan, and values it skips.

#include "text/json_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb::text {
namespace {

using namespace std::string_literals;

// Writes every event as a short token; skips the value of any key named "skip".
struct Recorder {
  std::string out;
  bool skip = false;

  bool null() { return add("null"); }
  bool boolean(bool v) { return add(v ? "true" : "false"); }
  bool number(std::string_view text, bool integral) { return add((integral ? "int:" : "num:") + std::string(text)); }
  bool string(std::string_view text, bool well_formed) {
    return add((well_formed ? "s:" : "bad:") + std::string(text));
  }
  bool start_object() { return add("{"); }
  bool key(std::string_view text, bool well_formed) {
    skip = text == "skip";
    return add((well_formed ? "k:" : "badkey:") + std::string(text));
  }
  bool end_object() { return add("}"); }
  bool start_array() { return add("["); }
  bool end_array() { return add("]"); }
  bool skip_next_value() const { return skip; }

  bool add(const std::string& token) {
    if (!out.empty()) out += ' ';
    out += token;
    return true;
  }
};

std::string events(const std::string& text) {
  JsonTokenizer tokenizer;
  Recorder recorder;
  switch (tokenizer.parse(text, recorder)) {
    case JsonStop::kDone:
      return recorder.out;
    case JsonStop::kTooDeep:
      return "too deep at " + std::to_string(tokenizer.offset());
    default:
      return "fails at " + std::to_string(tokenizer.offset());
  }
}

TEST(JsonTokenizer, EventsAndDecodedTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"a":[1,-0,2.5,1e400,-3E-2,true,false,null,{}]})",
       "{ k:a [ int:1 int:-0 num:2.5 num:1e400 num:-3E-2 true false null { } ] }"},
      {R"("\"\\\/\b\f\n\r\t")", "s:\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC\ud83d\ude00\u0000")", "s:\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0"s},
      {"\"caf\xC3\xA9\"", "s:caf\xC3\xA9"},
      {"\"a\xFF\" ", "bad:a\xFF"},
      {"{\"\xC0\xAF\":1}", "{ badkey:\xC0\xAF int:1 }"},
      {" \t\r\n[ ] ", "[ ]"},
      // Grammar faults: where the parse stops.
      {R"("\ud800")", "fails at 1"},  // a bad escape is reported at its backslash
      {R"("\ud800\u0041")", "fails at 1"},
      {R"("\udc00\ud800")", "fails at 1"},
      {R"("\ud83d\ude0")", "fails at 1"},
      {R"("\x")", "fails at 1"},
      {"\"a\tb\"", "fails at 2"},
      {"[01]", "fails at 2"},
      {"[1.]", "fails at 1"},  // a bad number is reported where it starts
      {"[-]", "fails at 1"},
      {"[1e+]", "fails at 1"},
      {"[1,]", "fails at 3"},
      {"{\"a\" 1}", "fails at 5"},
      {"{\"a\":1,}", "fails at 7"},
      {"[1] [2]", "fails at 4"},
      {"[tru]", "fails at 1"},
      {"\xEF\xBB\xBF[]", "fails at 0"},
      {"", "fails at 0"},
      {"[\"abc", "fails at 5"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(events(text), expected);
  }
}

TEST(JsonTokenizer, SpecialBytesAnywhereInALongString) {
  // Each special byte at every offset across two scan words, and beyond.
  for (std::size_t at = 0; at < 20; ++at) {
    const std::string before(at, 'x');
    SCOPED_TRACE(at);
    EXPECT_EQ(events("\"" + before + "\\n" + "yz\""), "s:" + before + "\nyz");
    EXPECT_EQ(events("\"" + before + "\""), "s:" + before);
    EXPECT_EQ(events("\"" + before + "\xC3\xA9" + "\""), "s:" + before + "\xC3\xA9");
    EXPECT_EQ(events("\"" + before + "\xE9" + "z\""), "bad:" + before + "\xE9z");
    EXPECT_EQ(events("\"" + before + "\x1F" + "\""), "fails at " + std::to_string(at + 1));
    EXPECT_EQ(events("\"" + before + "\x7F\x80\xFF"), "fails at " + std::to_string(at + 4));  // unterminated
    // Late in a longer text, where the last scan step looks back over bytes already read.
    const std::string head = R"({"a":"0123456789abcdef","skip":")";
    EXPECT_EQ(events(head + before + "\x1F\"}"), "fails at " + std::to_string(head.size() + at));
    EXPECT_EQ(events(head + before + "\\\"\"}"), "{ k:a s:0123456789abcdef k:skip }");
    EXPECT_EQ(events(R"(["0123456789abcdef",")" + before + "\xC3\xA9\"]"),
              "[ s:0123456789abcdef s:" + before + "\xC3\xA9 ]");
    EXPECT_EQ(events(R"(["0123456789abcdef",")" + before + "\\t\"]"), "[ s:0123456789abcdef s:" + before + "\t ]");
  }
  // A long text of escapes decodes whole, and the scratch buffer is reused.
  std::string text = "\"";
  std::string expected = "s:";
  for (int i = 0; i < 1000; ++i) {
    text += "ab\\u00e9\\\"";
    expected += "ab\xC3\xA9\"";
  }
  EXPECT_EQ(events(text + "\""), expected);
}

TEST(JsonTokenizer, SkippedValuesAreCheckedForSyntaxOnly) {
  // No events inside a skipped value, and no UTF-8 check there...
  EXPECT_EQ(events("{\"skip\":{\"a\":[\"\xFF\",1e999,{}]},\"b\":2}"), "{ k:skip k:b int:2 }");
  EXPECT_EQ(events("{\"skip\":\"\xC0\\n\",\"b\":[]}"), "{ k:skip k:b [ ] }");
  // ...but the grammar holds all the same.
  EXPECT_EQ(events(R"({"skip":[1,]})"), "fails at 11");
  EXPECT_EQ(events(R"({"skip":"\ud800"})"), "fails at 9");
  EXPECT_EQ(events(R"({"skip":{"a" 1}})"), "fails at 13");
}

TEST(JsonTokenizer, NestingIsBounded) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(events(nested(kMaxJsonDepth)).size(), 4 * kMaxJsonDepth - 1);
  EXPECT_EQ(events(nested(kMaxJsonDepth + 1)), "too deep at " + std::to_string(kMaxJsonDepth));
  // Skipped values count too, and a hostile text ends early without recursion.
  EXPECT_EQ(events("{\"skip\":" + nested(kMaxJsonDepth) + "}"), "too deep at " + std::to_string(8 + kMaxJsonDepth - 1));
  EXPECT_EQ(events(std::string(1'000'000, '[')), "too deep at " + std::to_string(kMaxJsonDepth));
}

}  // namespace
}  // namespace qb::text
