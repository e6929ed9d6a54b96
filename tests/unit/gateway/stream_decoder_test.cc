// The stream decoder: both stream shapes, framing, the choices rule, error
// records, and the same events however the body is cut into chunks.

#include "gateway/stream_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb::gateway {
namespace {

// Events as their JSON bodies, one per line: easy to state and to diff.
std::string joined(const std::vector<StreamEvent>& events) {
  std::string out;
  for (const StreamEvent& e : events) out += stream_event_to_body(e) + "\n";
  return out;
}

// Feeds the body as one chunk and joins only the events that feed returns. With no request id,
// error events show request_id null.
std::string decode_whole(const std::string& body, std::optional<std::string> request_id = std::nullopt) {
  StreamDecoder decoder(std::move(request_id));
  std::string out = joined(decoder.feed_chunk(body));
  decoder.finish();
  return out;
}

// Feeds the body split at the given offsets, which must rise and not pass body.size(). An offset
// of 0, or a repeated one, feeds an empty chunk. The fixed id "req_7" appears in error events.
std::string decode_cut(const std::string& body, const std::vector<std::size_t>& cuts) {
  StreamDecoder decoder(std::string("req_7"));
  std::vector<StreamEvent> events;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    // This overload appends to events instead of returning them, so all chunks collect into one
    // list.
    decoder.feed_chunk(std::string_view(body).substr(from, cut - from), events);
    from = cut;
  }
  // The rest after the last cut, which is empty when the last cut is body.size().
  decoder.feed_chunk(std::string_view(body).substr(from), events);
  decoder.finish();
  return joined(events);
}

// The ping, content_block_start, input_json_delta, content_block_stop and message_delta records
// are present but yield no events, as kAnthropicEvents shows.
const std::string kAnthropicBody =
    "event: message_start\n"
    "data: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":\"message\",\"role\":\"assistant\","
    "\"model\":\"claude-sonnet-4-5-20250929\",\"content\":[],\"usage\":{\"input_tokens\":12,\"output_tokens\":1}}}\n"
    "\n"
    "event: content_block_start\n"
    "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n"
    "\n"
    "event: ping\n"
    "data: {\"type\": \"ping\"}\n"
    "\n"
    "event: content_block_delta\n"
    "data: "
    "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"H\xC3\xA9llo\"}}\n"
    "\n"
    "event: content_block_delta\n"
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\" "
    "\xF0\x9F\x8C\x8D \\\"[REDACTED:pii]\\\"\\n\"}}\n"
    "\n"
    "event: content_block_delta\n"
    "data: "
    "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{\"}}\n"
    "\n"
    "event: content_block_stop\n"
    "data: {\"type\":\"content_block_stop\",\"index\":0}\n"
    "\n"
    "event: message_delta\n"
    "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":15}}\n"
    "\n"
    "event: message_stop\n"
    "data: {\"type\":\"message_stop\"}\n"
    "\n";

// message_start takes message.model, each text_delta becomes a delta whose text is escaped again
// for JSON, and message_stop becomes a stop.
const std::string kAnthropicEvents =
    "{\"type\":\"message_start\",\"model\":\"claude-sonnet-4-5-20250929\"}\n"
    "{\"type\":\"delta\",\"text\":\"H\xC3\xA9llo\"}\n"
    "{\"type\":\"delta\",\"text\":\" \xF0\x9F\x8C\x8D \\\"[REDACTED:pii]\\\"\\n\"}\n"
    "{\"type\":\"message_stop\"}\n";

// Chunks 1, 2 and 4 carry a model and each yields a message_start, while chunk 3 has none. The
// empty content of chunk 1 yields no delta. Chunk 4's finish_reason "stop" and the [DONE] line
// each yield a message_stop.
const std::string kOpenAiBody =
    "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"gpt-4o\",\"choices\":[{\"index\":0,"
    "\"delta\":{\"role\":\"assistant\",\"content\":\"\"},\"finish_reason\":null}]}\n"
    "\n"
    "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"gpt-4o\",\"choices\":[{\"index\":0,"
    "\"delta\":{\"content\":\"Hi \xE2\x82\xAC\"},\"finish_reason\":null}]}\n"
    "\n"
    "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
    "\"delta\":{\"content\":\"there\"},\"logprobs\":null,\"finish_reason\":null}]}\n"
    "\n"
    "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"gpt-4o\",\"choices\":[{\"index\":0,"
    "\"delta\":{},\"finish_reason\":\"stop\"}]}\n"
    "\n"
    "data: [DONE]\n"
    "\n";

const std::string kOpenAiEvents =
    "{\"type\":\"message_start\",\"model\":\"gpt-4o\"}\n"
    "{\"type\":\"message_start\",\"model\":\"gpt-4o\"}\n"
    "{\"type\":\"delta\",\"text\":\"Hi \xE2\x82\xAC\"}\n"
    "{\"type\":\"delta\",\"text\":\"there\"}\n"
    "{\"type\":\"message_start\",\"model\":\"gpt-4o\"}\n"
    "{\"type\":\"message_stop\"}\n"
    "{\"type\":\"message_stop\"}\n";

// The events must be the same for one whole chunk, for every single cut from 0 to body.size()
// inclusive, and for one byte per chunk.
TEST(StreamDecoder, DecodesBothShapesWhereverTheBodyIsCut) {
  for (const auto& [body, expected] :
       {std::pair{kAnthropicBody, kAnthropicEvents}, std::pair{kOpenAiBody, kOpenAiEvents}}) {
    EXPECT_EQ(decode_cut(body, {}), expected);
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      ASSERT_EQ(decode_cut(body, {cut}), expected) << "cut at " << cut;
    }
    std::vector<std::size_t> every_byte;
    // Offsets 1 to size-1 put every byte in its own chunk.
    for (std::size_t i = 1; i < body.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(decode_cut(body, every_byte), expected);
  }
}

// With a CR before every LF, no record ever ends in LF LF, so the decoder never completes one.
TEST(StreamDecoder, CrLfFramingYieldsNothing) {
  std::string body;
  for (char c : kAnthropicBody) {
    if (c == '\n') body += '\r';
    body += c;
  }
  EXPECT_EQ(decode_whole(body), "");
}

struct DecoderCase {
  const char* name;
  std::string body;
  std::string events;
};

// Only "data: " with the space opens a payload, and each data line is its own payload. [DONE] must
// match exactly. A CR before a line's LF is dropped, but the one before the final LF LF stays. A
// record needs LF LF to end. With choices, each choice yields its delta and then its stop, and an
// error record becomes a STREAM_ERROR event carrying the raw payload.
TEST(StreamDecoder, FramingDataLinesAndRecordRules) {
  const std::string stop = "{\"type\":\"message_stop\"}\n";
  const std::vector<DecoderCase> cases = {
      {"record ending CR LF LF keeps the CR, still JSON", "data: {\"type\":\"message_stop\"}\r\n\n", stop},
      {"[DONE] plus CR is not the end marker", "data: [DONE]\r\n\n", ""},
      {"CR before an inner LF is dropped", "data: [DONE]\r\ndata: [DONE]\n\n", stop + stop},
      {"no LF LF before the end", "data: {\"type\":\"message_stop\"}\ndata: [DONE]\n", ""},
      {"data: without the space", "data:{\"type\":\"message_stop\"}\n\n", ""},
      {"data: alone and empty payloads", "data:\n\ndata: \n\ndata: [DONE] \n\n", ""},
      {"other fields, comments, capitals",
       "event: message_stop\nid: 1\nretry: 10\n: data: [DONE]\nDATA: [DONE]\n Data: [DONE]\n\n", ""},
      {"two data lines, two records", "data: [DONE]\ndata: {\"type\":\"message_stop\"}\n\n", stop + stop},
      {"one record over two data lines", "data: {\"type\":\ndata: \"message_stop\"}\n\n", ""},
      {"extra line feeds", "\n\n\n\ndata: [DONE]\n\n\ndata: [DONE]\n\n", stop + stop},
      {"empty text_delta is a delta",
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"\"}}\n\n",
       "{\"type\":\"delta\",\"text\":\"\"}\n"},
      {"text_delta without text, other delta types",
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\"}}\n\n"
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"Text_delta\",\"text\":\"x\"}}\n\n",
       ""},
      {"empty content yields no delta but its finish_reason stops",
       "data: {\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":\"stop\"}]}\n\n", stop},
      {"message_start without message or model",
       "data: {\"type\":\"message_start\"}\n\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\"}}\n\n", ""},
      {"other type with choices uses the choices rule",
       "data: {\"type\":\"custom\",\"choices\":[{\"delta\":{\"content\":\"A\"},\"finish_reason\":\"stop\"},"
       "{\"delta\":{\"content\":\"B\"}}]}\n\n",
       "{\"type\":\"delta\",\"text\":\"A\"}\n" + stop + "{\"type\":\"delta\",\"text\":\"B\"}\n"},
      {"named type ignores its choices",
       "data: {\"type\":\"message_start\",\"choices\":[{\"delta\":{\"content\":\"A\"}}],\"model\":\"m\"}\n\n", ""},
      {"object without known members", "data: {\"id\":\"x\"}\n\n", ""},
      {"only an empty model", "data: {\"model\":\"\"}\n\n", "{\"type\":\"message_start\",\"model\":\"\"}\n"},
      {"not JSON, or neither record", "data: hello\n\ndata: {\"model\":5}\n\ndata: [1,2]\n\n", ""},
      {"error record mid-stream, decoding goes on",
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"a\"}}\n\n"
       "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n"
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"b\"}}\n\n",
       "{\"type\":\"delta\",\"text\":\"a\"}\n"
       "{\"type\":\"error\",\"code\":\"STREAM_ERROR\",\"message\":\"Stream error: {\\\"type\\\":\\\"error\\\","
       "\\\"error\\\":{\\\"type\\\":\\\"overloaded_error\\\",\\\"message\\\":\\\"Overloaded\\\"}}\","
       "\"request_id\":null}\n"
       "{\"type\":\"delta\",\"text\":\"b\"}\n"},
      {"ill-formed UTF-8 becomes U+FFFD",
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"a\xFF\xE2\x82"
       "b\"}}\n\n",
       "{\"type\":\"delta\",\"text\":\"a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\"}\n"},
      {"ill-formed UTF-8 outside strings spoils the JSON", "data: {\"type\":\"message_stop\"}\xC0\n\n", ""},
  };
  for (const auto& c : cases) {
    // Names the case in any failure from this iteration.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_whole(c.body), c.events);
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < c.body.size(); ++i) every_byte.push_back(i);
    // The same case one byte per chunk, this time with request id "req_7".
    const std::string with_request_id = decode_cut(c.body, every_byte);
    std::string expected = c.events;
    // 17 is the length of "\"request_id\":null". The replacement no longer contains that text, so
    // the loop ends once every occurrence is rewritten.
    for (std::size_t at; (at = expected.find("\"request_id\":null")) != std::string::npos;) {
      expected.replace(at, 17, "\"request_id\":\"req_7\"");
    }
    EXPECT_EQ(with_request_id, expected);
  }
}

// The decoder orders its reads by what the previous record was; the events of
// a record must not depend on that.
TEST(StreamDecoder, EventsOfARecordDoNotDependOnThePreviousOne) {
  // The payloads cover array forms, an escaped key, a nested or non-text type, "type" inside text
  // values, a leading space, non-JSON and [DONE].
  const std::vector<std::string> payloads = {
      R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"a"}})",
      R"({"model":"m","choices":[{"delta":{"content":"b"},"finish_reason":null}]})",
      R"({"type":"x","model":"m","choices":[{"delta":{"content":"c"}}]})",
      R"(["message_stop",null,null,null])",
      R"([null,"m"])",
      R"({"t\u0079pe":"message_stop"})",
      R"({"model":"m","x":{"type":"nested"}})",
      R"({"model":"m","type":5})",
      R"({"model":"mtype","choices":[{"delta":{"content":"type\n"}}]})",
      R"({"choices":[{"delta":{"content":"y"},"finish_reason":"stop"}]})",
      R"({"type":"message_stop"})",
      " {\"model\":\"\"}",
      "not json",
      "[DONE]",
  };
  const auto decode = [](const std::string& body) { return decode_whole(body); };
  // All 14 × 14 = 196 ordered pairs. Decoding two records together must equal decoding each alone,
  // so nothing left by the first changes the second's events.
  for (const std::string& previous : payloads) {
    for (const std::string& payload : payloads) {
      SCOPED_TRACE(previous + " then " + payload);
      const std::string first = "data: " + previous + "\n\n";
      const std::string second = "data: " + payload + "\n\n";
      EXPECT_EQ(decode(first + second), decode(first) + decode(second));
    }
  }
}

TEST(StreamDecoder, FinishDropsTheUnfinishedTail) {
  StreamDecoder decoder(std::nullopt);
  // No blank line has ended this record yet, so no event comes out.
  EXPECT_TRUE(decoder.feed_chunk("data: [DONE]\n").empty());
  decoder.feed_chunk("\xE2\x82");
  // finish discards the buffered record. Had it been kept, the earlier data line would share the
  // next record and add a second stop.
  decoder.finish();
  // Nothing of the dropped tail joins what comes next.
  EXPECT_EQ(joined(decoder.feed_chunk("\ndata: [DONE]\n\n")), "{\"type\":\"message_stop\"}\n");
}

// An event may hold a bounded number of bytes, counted from its first byte
// through the blank line; the verdict does not depend on how the body is cut.
TEST(StreamDecoder, AnEventPastTheLimitStopsTheDecoder) {
  // Limit passed as the decoder's second constructor argument, small enough to reach in a test.
  constexpr std::size_t kLimit = 40;
  const std::string stop = "data: [DONE]\n\n";  // 14 bytes
  // The size is comment + 17 (": " is 2 bytes, the LF 1 and stop 14), so padded(23) is exactly 40.
  auto padded = [&](std::size_t comment) { return ": " + std::string(comment, 'x') + "\n" + stop; };
  ASSERT_EQ(padded(23).size(), kLimit);
  const std::string one_stop = "{\"type\":\"message_stop\"}\n";
  struct Case {
    std::string body;
    std::string events;
    bool too_large;
  };
  // The first case sits exactly at the limit and passes all three stops. padded(24) is 41 bytes,
  // so it trips the limit and decoding halts, losing the final stop. The comment that never ends
  // exceeds 40 bytes without any blank line. The data record is 12 + 40 + 4 = 56 bytes. Each
  // too-large case keeps only the first stop.
  const Case cases[] = {
      {stop + padded(23) + stop, one_stop + one_stop + one_stop, false},
      {stop + padded(24) + stop, one_stop, true},
      {stop + ": " + std::string(100, 'x'), one_stop, true},  // one that never ends
      {stop + "data: {\"a\":\"" + std::string(kLimit, 'x') + "\"}\n\n" + stop, one_stop, true},
  };
  for (const Case& c : cases) {
    // Whole body, single bytes, and 7-byte pieces. substr clamps at the end, so the last 7-byte
    // piece may be short.
    for (std::size_t piece : {c.body.size(), std::size_t{1}, std::size_t{7}}) {
      StreamDecoder decoder(std::nullopt, kLimit);
      std::vector<StreamEvent> events;
      for (std::size_t at = 0; at < c.body.size(); at += piece) decoder.feed_chunk(c.body.substr(at, piece), events);
      EXPECT_EQ(joined(events), c.events) << c.body << " in pieces of " << piece;
      // event_too_large must agree whatever the piece size.
      EXPECT_EQ(decoder.event_too_large(), c.too_large) << c.body << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace qb::gateway
