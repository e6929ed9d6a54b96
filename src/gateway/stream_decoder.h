#pragma once
// Turns the body of a streamed chat answer (server-sent events, Anthropic or
// OpenAI shaped) into StreamEvents. Byte chunks go in in arrival order;
// events come out in order. It never fails: what it cannot decode it drops,
// and an upstream error record becomes an "error" event after which decoding
// goes on. Events are separated by LF LF only (CR LF CR LF is not a separator).
//
// One event may hold at most `max_event_bytes` of text (its lines and the
// blank line that ends it); a larger one, complete or not, stops the decoder
// for good (see event_too_large), however the body is cut into chunks.
//
// Work is linear in the body: each byte is decoded once and scanned for line
// feeds once, however the body is cut into chunks; decoding a body allocates
// nothing beyond the events' own texts once the scratch storage has grown.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/stream_event.h"
#include "gateway/wire_records.h"
#include "net/limits.h"
#include "text/record_reader.h"
#include "text/utf8_stream.h"

namespace qb::gateway {

// One per chat request; used by one thread at a time; holds nothing shared.
class StreamDecoder {
 public:
  // `request_id` is copied into every "error" event (null there when absent).
  explicit StreamDecoder(std::optional<std::string> request_id,
                         std::size_t max_event_bytes = net::kMaxStreamEventBytes);

  // Decodes one chunk of the body and returns the events it completes, in
  // emission order (often none).
  std::vector<StreamEvent> feed_chunk(std::string_view bytes);

  // Same, appending the events to `out` (lets a caller reuse one vector).
  void feed_chunk(std::string_view bytes, std::vector<StreamEvent>& out);

  // The body has ended: drops whatever was not followed by LF LF and any
  // incomplete character. Produces no event. The decoder is then empty again.
  void finish();

  // True once an event passed the size limit: the events before it were
  // returned, it and everything after it are dropped unread.
  bool event_too_large() const { return too_large_; }

 private:
  void decode_payload(std::string_view payload, std::vector<StreamEvent>& out);
  StreamRecordKind read_record(std::string_view payload);
  static void apply_choices(std::vector<SseChoice>& choices, std::vector<StreamEvent>& out);

  std::optional<std::string> request_id_;
  std::size_t max_event_bytes_;
  bool too_large_ = false;
  text::Utf8StreamDecoder utf8_;
  std::string buffer_;    // decoded text not yet consumed; starts with the current event
  std::size_t scan_ = 0;  // the LF search resumes here: nothing before it can end a line
  std::size_t line_ = 0;  // start of the line being scanned
  // Payloads of the current event's finished "data: " lines, as (offset,
  // length) from the event's start: decoded once the event is complete.
  std::vector<std::pair<std::size_t, std::size_t>> data_lines_;
  StreamRecordKind last_kind_ = StreamRecordKind::kSseEvent;  // what the previous payload read as
  text::RecordReader reader_;                                 // scratch state reused for every payload
  SseEvent event_;  // scratch records, reused so their storage survives between payloads
  OpenAiChunk chunk_;
};

}  // namespace qb::gateway
