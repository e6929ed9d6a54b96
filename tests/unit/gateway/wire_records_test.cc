// The gateway's wire records: what each reader accepts, what it yields, and
// the exact failure texts of read_message.

#include "gateway/wire_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace qb::gateway {
namespace {

using namespace std::string_literals;

// Compact renderings of records, so a case table can state a whole record:
// texts quoted, an absent optional as "-", records in braces, lists in brackets.
std::string r(const std::string& s) { return '"' + s + '"'; }
// Declared before the templates, which call r on their element types, so those calls resolve to
// these overloads.
std::string r(const SseDelta& d);
std::string r(const SseMessage& m);
std::string r(const SseChoiceDelta& d);
std::string r(const SseChoice& c);
std::string r(const ModelEntry& e);
template <typename T>
std::string r(const std::vector<T>& items);
template <typename T>
std::string r(const std::optional<T>& o) {
  // An absent optional renders as "-", so an unread field differs from one holding "".
  return o ? r(*o) : "-";
}
template <typename T>
std::string r(const std::vector<T>& items) {
  std::string out = "[";
  // out.size() > 1 becomes true once an item follows "[", so commas go only between items: texts a
  // and b give ["a","b"].
  for (const T& item : items) out += (out.size() > 1 ? "," : "") + r(item);
  return out + "]";
}
// Type, then text.
std::string r(const SseDelta& d) { return "{" + r(d.type) + "," + r(d.text) + "}"; }
std::string r(const SseMessage& m) { return "{" + r(m.model) + "}"; }
std::string r(const SseChoiceDelta& d) { return "{" + r(d.content) + "}"; }
std::string r(const SseChoice& c) { return "{" + r(c.delta) + "," + r(c.finish_reason) + "}"; }
// Renders type, delta, message, choices in that order, the order the case table states.
std::string r(const SseEvent& e) {
  return "{" + r(e.type) + "," + r(e.delta) + "," + r(e.message) + "," + r(e.choices) + "}";
}
// Choices first, then model, so [null,"gpt"] renders as {-,"gpt"}.
std::string r(const OpenAiChunk& c) { return "{" + r(c.choices) + "," + r(c.model) + "}"; }
std::string r(const ApiErrorResponse& e) { return "{" + r(e.error.type) + "," + r(e.error.message) + "}"; }
// Every field here is a plain text, so a missing value renders as "" rather than "-".
std::string r(const ModelEntry& e) {
  return "{" + r(e.id) + "," + r(e.display_name) + "," + r(e.type) + "," + r(e.owned_by) + "}";
}
std::string r(const ModelsResponse& m) { return r(m.data); }

// Marker for a failed read. No rendering can equal it, since every rendering starts with a brace,
// bracket or quote.
constexpr const char* kFails = "fails";

template <typename T>
std::string outcome(const text::ReadResult<T>& result) {
  return result.ok() ? r(result.value()) : kFails;
}

// The expected outcomes of one payload under the two readers.
struct StreamCase {
  std::string payload;
  std::string as_event;  // rendering, or kFails
  std::string as_chunk;
};

TEST(StreamRecords, ReadAsSseEventAndOpenAiChunk) {
  // An SseEvent needs a text type, while an OpenAiChunk has only optional members, so {} reads. A
  // repeated declared key fails, trailing text fails, and CR counts as white space. A key another
  // record declares is skipped by a record that does not.
  const std::vector<StreamCase> cases = {
      {R"({"type":"ping"})", R"({"ping",-,-,-})", "{-,-}"},
      {R"({"type":"x","delta":null})", R"({"x",-,-,-})", "{-,-}"},
      {R"({"choices":[]})", kFails, "{[],-}"},
      {R"({})", kFails, "{-,-}"},
      {R"({"type":null})", kFails, "{-,-}"},
      {R"({"type":"message_stop","type":"message_stop"})", kFails, "{-,-}"},
      {R"({"model":""})", kFails, R"({-,""})"},
      {"{\"type\":\"message_stop\"}\r", R"({"message_stop",-,-,-})", "{-,-}"},
      {R"({"type":"message_stop"} x)", kFails, kFails},
      {R"({"choices":[{"delta":{"content":"Hi"},"finish_reason":null}]})", kFails, R"({[{{"Hi"},-}],-})"},
      {R"({"choices":[null]})", kFails, kFails},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})",
       R"({"content_block_delta",{"text_delta","Hi"},-,-})", "{-,-}"},
      {R"({"type":"message_start","message":{"id":"m","model":"claude","usage":{"input_tokens":3}}})",
       R"({"message_start",-,{"claude"},-})", "{-,-}"},
      {R"({"type":"x","message":{"model":null}})", R"({"x",-,{-},-})", "{-,-}"},
      {R"({"type":"a","choices":[{"delta":{}}]})", R"({"a",-,-,[{{-},-}]})", R"({[{{-},-}],-})"},
      // A member of the wrong shape fails only the record that declares it.
      {R"({"type":"x","delta":5})", kFails, "{-,-}"},
      {R"({"model":5})", kFails, kFails},
      {R"({"type":"x","model":5})", R"({"x",-,-,-})", kFails},
      // Keys match after unescaping, byte for byte, case-sensitive.
      {R"({"t\u0079pe":"ping"})", R"({"ping",-,-,-})", "{-,-}"},
      {R"({"Type":"ping"})", kFails, "{-,-}"},
      // Undeclared keys are skipped whatever their value, any number of times.
      {R"({"type":"p","x":{"deep":[1,-2.5e3,{"y":null}],"z":true},"x":false})", R"({"p",-,-,-})", "{-,-}"},
      {R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", kFails, kFails},
      // Array form: values in declaration order, null for an absent optional.
      {R"(["ping",null,null,null])", R"({"ping",-,-,-})", kFails},
      {R"(["ping"])", kFails, kFails},
      {R"([])", kFails, kFails},
      {R"([null,"gpt"])", kFails, R"({-,"gpt"})"},
      {R"({"choices":[[{"content":"a"},"stop"]]})", kFails, R"({[{{"a"},"stop"}],-})"},
      {R"({"choices":[[["a"],"stop",null]]})", kFails, kFails},
      // Only a JSON object or array, surrounded by the four white-space bytes.
      {R"("ping")", kFails, kFails},
      {"null", kFails, kFails},
      {"5", kFails, kFails},
      {" \t\n{\"type\":\"ping\"} \r\n", R"({"ping",-,-,-})", "{-,-}"},
      {"\xEF\xBB\xBF{\"type\":\"ping\"}", kFails, kFails},
      {"{\"type\":\"ping\"}\f", kFails, kFails},
      {"\xC2\xA0{\"type\":\"ping\"}", kFails, kFails},
      {"", kFails, kFails},
      {"  ", kFails, kFails},
      {R"({"type":"ping",})", kFails, kFails},
      {R"({'type':"ping"})", kFails, kFails},
      {R"({"type":"ping"}/**/)", kFails, kFails},
      {R"({"type":"\ud800"})", kFails, kFails},
      {"{\"type\":\"a\tb\"}", kFails, kFails},
      {R"({"type":"a\u0000b\ud83d\ude00"})", "{\"a\0b\xF0\x9F\x98\x80\",-,-,-}"s, "{-,-}"},
  };
  // The reader and the scratch records live outside the loop, so each case reads into records
  // still holding the previous case's values.
  text::RecordReader reader;
  SseEvent event;
  OpenAiChunk chunk;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto event_result = read_sse_event(c.payload);
    const auto chunk_result = read_openai_chunk(c.payload);
    EXPECT_EQ(outcome(event_result), c.as_event);
    EXPECT_EQ(outcome(chunk_result), c.as_chunk);

    // The one-pass read used by the decoder agrees with the two readers,
    // also when its scratch records hold the previous case's contents.
    const StreamRecordKind kind = read_stream_record(reader, c.payload, event, chunk);
    // When both readers accept, as for {"type":"ping"}, the SseEvent read wins.
    if (event_result.ok()) {
      ASSERT_EQ(kind, StreamRecordKind::kSseEvent);
      EXPECT_EQ(r(event), c.as_event);
    } else if (chunk_result.ok()) {
      ASSERT_EQ(kind, StreamRecordKind::kOpenAiChunk);
      EXPECT_EQ(r(chunk), c.as_chunk);
    } else {
      // kNeither when both fail, as for "null" or "".
      EXPECT_EQ(kind, StreamRecordKind::kNeither);
    }
  }
}

// Both type and message must be texts. Extra members are skipped, the array form reads type then
// message, and white space around the value is allowed.
TEST(ApiErrorResponseRecord, Cases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"error","error":{"type":"x","message":"y"}})", R"({"x","y"})"},
      {R"({"error":{"message":"y","type":"x","param":null,"code":null}})", R"({"x","y"})"},
      {R"( {"error":["x","y"]}  )", R"({"x","y"})"},
      {R"({"error":{"type":"x"}})", kFails},
      {R"({"error":null})", kFails},
      {R"({"detail":"x"})", kFails},
      {R"({"error":{"type":"x","message":null}})", kFails},
      {"Bad Gateway", kFails},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(outcome(read_api_error_response(body)), expected);
  }
}

// Only id is required: a missing display_name, type or owned_by reads as "", but an explicit null
// fails, and "object" is not read as type. The array form takes one to four values. Keys and texts
// that are read must be UTF-8; keys and values inside skipped members are not checked, but a bare
// byte outside any string is not JSON.
TEST(ModelsResponseRecord, Cases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"data":[]})", "[]"},
      {R"({})", kFails},
      {R"({"data":null})", kFails},
      {R"({"data":{}})", kFails},
      {R"({"data":[{"id":"a"}]})", R"([{"a","","",""}])"},
      {R"({"data":[{"id":"a","display_name":null}]})", kFails},
      {R"({"data":[{"id":"a"},null]})", kFails},
      {R"({"data":[{"id":"a"}],"data":[]})", kFails},
      {R"({"object":"list","data":[{"id":"a","object":"model","created":1,"owned_by":"o","x":{"y":[1]}},)"
       R"({"type":"model","display_name":"B","id":"b"}],"has_more":false})",
       R"([{"a","","","o"},{"b","B","model",""}])"},
      {R"({"data":[["m1"]]})", R"([{"m1","","",""}])"},
      {R"({"data":[["m1","M","model","o"]]})", R"([{"m1","M","model","o"}])"},
      {R"({"data":[["m1","M",null]]})", kFails},
      {R"({"data":[[]]})", kFails},
      {R"({"data":[["a","b","c","d","e"]]})", kFails},
      {"\xEF\xBB\xBF{\"data\":[]}", kFails},
      // Bytes: keys and texts that are read must be UTF-8; skipped values are not examined.
      {"{\"data\":[{\"id\":\"a\xFF\"}]}", kFails},
      {"{\"data\":[{\"id\":\"a\",\"\xFF\":1}]}", kFails},
      {"{\"data\":[{\"id\":\"a\",\"x\":\"\xFF\"}],\"y\":\"\xC0\xAF\"}", R"([{"a","","",""}])"},
      {"{\"data\":[],\"x\":{\"\xED\xA0\x80\":[\"\xF8\"]}}", "[]"},
      {"{\"data\":[],\"x\":\xFF}", kFails},
      // Texts that really hold noncharacters still read next to ill-formed skipped bytes.
      {"{\"data\":[{\"id\":\"\xEF\xB7\x90\",\"type\":\"\\uFDD1\"}],\"x\":\"\xFF\"}",
       "[{\"\xEF\xB7\x90\",\"\",\"\xEF\xB7\x91\",\"\"}]"},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(outcome(read_models_response(body)), expected);
  }
}

// Failures name the first missing field, role before content, and describe a wrong value by its
// kind, quoting numbers (a float keeps ".0"). An array must hold exactly two elements, with
// different texts for too few and too many.
TEST(MessageRecord, ReadsObjectAndArrayFormsWithExactFailureTexts) {
  using nlohmann::json;
  const std::vector<std::pair<json, std::string>> cases = {
      {json::array({"user", "Hi"}), R"({"user","Hi"})"},
      {json::array({"", ""}), R"({"",""})"},
      {json{{"role", "user"}, {"content", "Hi"}, {"id", "m1"}}, R"({"user","Hi"})"},
      {json{{"role", "user"}, {"content", "Hi"}, {"extra", json::array({1, json::object()})}}, R"({"user","Hi"})"},
      {json{{"role", "user"}}, "missing field `content`"},
      {json::object(), "missing field `role`"},
      {json{{"content", nullptr}, {"role", "user"}}, "invalid type: null, expected a string"},
      {json{{"role", 5}, {"content", "x"}}, "invalid type: integer `5`, expected a string"},
      {json{{"role", -5}, {"content", "x"}}, "invalid type: integer `-5`, expected a string"},
      {json{{"role", 1.5}, {"content", "x"}}, "invalid type: floating point `1.5`, expected a string"},
      {json{{"role", 2.0}, {"content", "x"}}, "invalid type: floating point `2.0`, expected a string"},
      {json{{"role", false}, {"content", "x"}}, "invalid type: boolean `false`, expected a string"},
      {json{{"role", json::array({"a"})}, {"content", "x"}}, "invalid type: sequence, expected a string"},
      {json{{"role", json::object()}, {"content", "x"}}, "invalid type: map, expected a string"},
      {json::array({"user"}), "invalid length 1, expected struct Message with 2 elements"},
      {json::array(), "invalid length 0, expected struct Message with 2 elements"},
      {json::array({"a", "b", "c"}), "invalid length 3, expected fewer elements in array"},
      {json::array({nullptr, "x"}), "invalid type: null, expected a string"},
      {json("hello"), "invalid type: string \"hello\", expected struct Message"},
      {json(5), "invalid type: integer `5`, expected struct Message"},
      {json(nullptr), "invalid type: null, expected struct Message"},
      {json(true), "invalid type: boolean `true`, expected struct Message"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    // read_message takes a JSON value that is already parsed, not text.
    const auto result = read_message(value);
    // Renders role and content on success; otherwise compares the failure text itself.
    EXPECT_EQ(
        result.ok() ? "{" + r(result.value().role) + "," + r(result.value().content) + "}" : result.error().message,
        expected);
  }
}

}  // namespace
}  // namespace qb::gateway
