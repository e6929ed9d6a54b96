// The generic record reader beyond the gateway's own records: the unsigned
// 64-bit field kind, defaulted and required nested records, and reading from
// text and from an already-parsed value alike.

#include "text/record_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qb::text {

struct Grant {
  std::string scope;
};
struct TokenBody {
  std::string access_token;
  std::optional<std::uint64_t> expires_in;
  std::uint64_t issued;  // defaulted: 0 when absent
  Grant grant;           // defaulted nested record
  std::vector<Grant> extra;
};

// The specializations declare each record's fields in order by member pointer and kind: kRequired
// must be present, kOptional may be absent or null, and kDefaulted may be absent but, as the cases
// below show, not null.
template <>
struct RecordDecl<Grant> {
  static constexpr std::string_view name = "Grant";
  static constexpr FieldSpec fields[] = {field<&Grant::scope>("scope", FieldKind::kRequired)};
};
template <>
struct RecordDecl<TokenBody> {
  static constexpr std::string_view name = "TokenBody";
  static constexpr FieldSpec fields[] = {
      field<&TokenBody::access_token>("access_token", FieldKind::kRequired),
      field<&TokenBody::expires_in>("expires_in", FieldKind::kOptional),
      field<&TokenBody::issued>("issued", FieldKind::kDefaulted),
      field<&TokenBody::grant>("grant", FieldKind::kDefaulted),
      field<&TokenBody::extra>("extra", FieldKind::kDefaulted),
  };
};

namespace {

// Flattens a result into one line so each case compares as a single string: a failure becomes
// "fails: " and its message; a success lists access_token, expires_in or "-" when empty, issued,
// grant.scope and each extra scope followed by ';' in brackets. An empty grant scope leaves two
// blanks, as in "a 3600 0  []".
std::string render(const ReadResult<TokenBody>& result) {
  if (!result.ok()) return "fails: " + result.error().message;
  const TokenBody& t = result.value();
  std::string out = t.access_token + " " + (t.expires_in ? std::to_string(*t.expires_in) : "-") + " " +
                    std::to_string(t.issued) + " " + t.grant.scope + " [";
  for (const Grant& g : t.extra) out += g.scope + ";";
  return out + "]";
}

// The u64 kind takes only JSON integers from 0 to 2^64-1, and -0 reads as 0. 2^64, 1.0 and 1e3 are
// reported as floating point, -1 as an integer and "3600" as a string. Null counts as absent for
// the optional expires_in but is an error for the defaulted issued.
TEST(RecordReader, UnsignedFieldAcceptsOnlyIntegersInRange) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"access_token":"a","expires_in":3600})", "a 3600 0  []"},
      {R"({"access_token":"a","expires_in":0})", "a 0 0  []"},
      {R"({"access_token":"a","expires_in":-0})", "a 0 0  []"},
      {R"({"access_token":"a","expires_in":18446744073709551615})", "a 18446744073709551615 0  []"},
      {R"({"access_token":"a","expires_in":null})", "a - 0  []"},
      {R"({"access_token":"a","expires_in":18446744073709551616})",
       "fails: invalid type: floating point `18446744073709551616.0`, expected u64"},
      {R"({"access_token":"a","expires_in":1.0})", "fails: invalid type: floating point `1.0`, expected u64"},
      {R"({"access_token":"a","expires_in":1e3})", "fails: invalid type: floating point `1000.0`, expected u64"},
      {R"({"access_token":"a","expires_in":-1})", "fails: invalid type: integer `-1`, expected u64"},
      {R"({"access_token":"a","expires_in":"3600"})", "fails: invalid type: string \"3600\", expected u64"},
      {R"({"access_token":"a","issued":null})", "fails: invalid type: null, expected u64"},
      {R"({"access_token":"a","issued":7})", "a - 7  []"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(render(read_record_json<TokenBody>(text)), expected);
  }
}

// A found text that is not UTF-8 is quoted with U+FFFD for each ill-formed
// sequence, so that the failure text is always text.
TEST(RecordReader, FoundTextsAreQuotedLossily) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x22\xC0\x22", "fails: invalid type: string \"\xEF\xBF\xBD\", expected struct TokenBody"},
      {"{\"access_token\":\"a\",\"expires_in\":\"3\xFF\xE2\x82\"}",
       "fails: invalid type: string \"3\xEF\xBF\xBD\xEF\xBF\xBD\", expected u64"},
      {"{\"access_token\":\"a\",\"issued\":\"\xC3\xA9\\u0001\"}",
       "fails: invalid type: string \"\xC3\xA9\\u{1}\", expected u64"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(render(read_record_json<TokenBody>(text)), expected);
  }
}

// A nested record or a list element may itself be an object or a positional sequence, as ["y"]
// shows. A positional record of two elements reads, but one of a single element fails. Inside
// grant a missing required field fails. Null fails where a record or a list is expected, a list
// rejects an object, and a repeated key fails at any level, even when the later value is null.
TEST(RecordReader, NestedRecordsAndListsFollowTheRulesAtTheirOwnLevel) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"access_token":"a","grant":{"scope":"s"},"extra":[{"scope":"x"},["y"]]})", "a - 0 s [x;y;]"},
      {R"(["a",5,6,["s"],[]])", "a 5 6 s []"},
      {R"(["a",null])", "a - 0  []"},
      {R"(["a"])", "fails: invalid length 1, expected struct TokenBody with 5 elements"},
      {R"({"access_token":"a","grant":{}})", "fails: missing field `scope`"},
      {R"({"access_token":"a","grant":null})", "fails: invalid type: null, expected struct Grant"},
      {R"({"access_token":"a","extra":null})", "fails: invalid type: null, expected a sequence"},
      {R"({"access_token":"a","extra":[{"scope":"x"},null]})", "fails: invalid type: null, expected struct Grant"},
      {R"({"access_token":"a","extra":{}})", "fails: invalid type: map, expected a sequence"},
      {R"({"access_token":"a","grant":{"scope":"s","scope":"s"}})", "fails: duplicate field `scope`"},
      {R"({"grant":{"scope":"s"},"access_token":"a","access_token":null})", "fails: duplicate field `access_token`"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(render(read_record_json<TokenBody>(text)), expected);
    // A parsed value reads the same (its keys are unique, so skip the duplicates).
    if (expected.find("duplicate") == std::string::npos) {
      EXPECT_EQ(render(read_record_value<TokenBody>(nlohmann::json::parse(text))), expected);
    }
  }
}

// One reader and one record are reused across three reads. The second read fails partway, on an
// extra element with no scope. The third must still leave every field that is absent from its text
// at its default, not at a value from an earlier read.
TEST(RecordReader, ReusedReaderAndRecordStartFresh) {
  RecordReader reader;
  TokenBody body;
  ASSERT_TRUE(
      reader.read_json(record_spec<TokenBody>(), &body,
                       R"({"access_token":"a","expires_in":1,"issued":2,"grant":{"scope":"s"},"extra":[["x"]]})"));
  EXPECT_FALSE(reader.read_json(record_spec<TokenBody>(), &body, R"({"access_token":"b","extra":[{}]})"));
  ASSERT_TRUE(reader.read_json(record_spec<TokenBody>(), &body, R"({"access_token":"c"})"));
  EXPECT_EQ(body.access_token, "c");
  EXPECT_FALSE(body.expires_in);
  EXPECT_EQ(body.issued, 0u);
  EXPECT_EQ(body.grant.scope, "");
  EXPECT_TRUE(body.extra.empty());
}

TEST(RecordReader, ReusedListsTakeTheLengthRead) {
  // A reused record's list keeps its elements for the next read: each read
  // must still leave exactly its own elements, growing and shrinking.
  RecordReader reader;
  TokenBody body;
  // The list shrinks from three elements to one and then to none, then grows to two, and object
  // and sequence elements are mixed.
  const std::vector<std::pair<std::string, std::string>> reads = {
      {R"({"access_token":"a","extra":[{"scope":"p"},["q"],{"scope":"r"}]})", "a - 0  [p;q;r;]"},
      {R"({"access_token":"b","extra":[["s"]]})", "b - 0  [s;]"},
      {R"({"access_token":"c","extra":[]})", "c - 0  []"},
      {R"({"access_token":"d","extra":[{"scope":"t"},{"scope":"u"}]})", "d - 0  [t;u;]"},
  };
  for (const auto& [text, expected] : reads) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(reader.read_json(record_spec<TokenBody>(), &body, text));
    // Wrapping the record in a ReadResult lets render format it as a success.
    EXPECT_EQ(render(ReadResult<TokenBody>(body)), expected);
  }
}

TEST(RecordReader, ReusedTextsTakeEveryLengthWhole) {
  // A reused record stores shorter texts in place: every length, shrinking and growing.
  RecordReader reader;
  TokenBody body;
  std::vector<std::size_t> lengths;
  // Lengths run from 40 down to 1 and then from 0 up to 40, so every length is read both after a
  // longer text and after a shorter one.
  for (std::size_t n = 40; n > 0; --n) lengths.push_back(n);
  for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (std::size_t n : lengths) {
    std::string text;
    // Letters depend on both length and position, so text left over from the previous read would
    // not compare equal. For n = 3 the text is "dkr" ('a'+3, 'a'+10, 'a'+17).
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + (i * 7 + n) % 26);
    SCOPED_TRACE(n);
    ASSERT_TRUE(reader.read_json(record_spec<TokenBody>(), &body, R"({"access_token":")" + text + R"("})"));
    EXPECT_EQ(body.access_token, text);
  }
}

}  // namespace
}  // namespace qb::text
