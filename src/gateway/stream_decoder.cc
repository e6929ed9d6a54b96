#include "gateway/stream_decoder.h"

#include <cstring>
#include <utility>

namespace qb::gateway {
namespace {

constexpr std::string_view kDataPrefix = "data: ";

// Whether `text` is exactly `word`; the length is known at compile time, so
// the comparison is a few word-sized loads instead of a call.
template <std::size_t N>
bool is(std::string_view text, const char (&word)[N]) {
  return text.size() == N - 1 && std::memcmp(text.data(), word, N - 1) == 0;
}

// False when `payload` certainly does not read as an SseEvent: it is an
// object (not the array form) and no member can be named "type", since the
// text holds neither the bytes type nor a "\u" escape (no other escape
// yields a letter). Cheaper than the reader.
bool may_read_as_sse_event(std::string_view payload) {
  const std::size_t first = payload.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || payload[first] != '{') return true;
  if (payload.find("\\u") != std::string_view::npos) return true;
  for (std::size_t y = payload.find('y', 1); y != std::string_view::npos; y = payload.find('y', y + 1)) {
    if (payload.substr(y - 1, 4) == "type") return true;
  }
  return false;
}

// Appends the event built from its members. The events are aggregates, so they
// are built with braces: parenthesised aggregate initialisation is not
// accepted by every C++20 compiler (clang before 16).
template <typename Event, typename... Args>
void emit(std::vector<StreamEvent>& out, Args&&... args) {
  out.emplace_back(std::in_place_type<Event>, Event{std::forward<Args>(args)...});
}

}  // namespace

StreamDecoder::StreamDecoder(std::optional<std::string> request_id, std::size_t max_event_bytes)
    : request_id_(std::move(request_id)), max_event_bytes_(max_event_bytes) {}

std::vector<StreamEvent> StreamDecoder::feed_chunk(std::string_view bytes) {
  std::vector<StreamEvent> out;
  feed_chunk(bytes, out);
  return out;
}

void StreamDecoder::feed_chunk(std::string_view bytes, std::vector<StreamEvent>& out) {
  if (too_large_) return;
  utf8_.decode(bytes, buffer_);

  // One pass over the line feeds cuts both lines and events: a line feed
  // followed by another ends the event (its last line keeps a trailing CR),
  // any other ends an inner line (which loses one CR). `start` is the
  // current event's beginning; the consumed prefix is dropped once per
  // chunk, not once per event.
  const char* const base = buffer_.data();
  const std::size_t size = buffer_.size();
  std::size_t start = 0;
  std::size_t line = line_;
  std::size_t at = scan_;
  while (at < size) {
    const void* found = std::memchr(base + at, '\n', size - at);
    if (found == nullptr) {
      at = size;
      break;
    }
    const auto lf = static_cast<std::size_t>(static_cast<const char*>(found) - base);
    if (lf + 1 == size) {  // whether it ends the event depends on the next chunk's first byte
      at = lf;
      break;
    }
    const bool ends_event = base[lf + 1] == '\n';
    std::string_view text(base + line, lf - line);
    if (!ends_event && text.ends_with('\r')) text.remove_suffix(1);
    if (text.starts_with(kDataPrefix))
      data_lines_.emplace_back(line - start + kDataPrefix.size(), text.size() - kDataPrefix.size());
    if (ends_event && lf + 2 - start > max_event_bytes_) {
      too_large_ = true;
      break;
    }
    if (ends_event) {
      for (const auto& [offset, length] : data_lines_)
        decode_payload(std::string_view(base + start + offset, length), out);
      data_lines_.clear();
      start = lf + 2;
      line = start;
      at = start;
    } else {
      line = lf + 1;
      at = line;
    }
  }
  // Unfinished, the event already holds more than it may once finished.
  if (too_large_ || size - start > max_event_bytes_) {
    too_large_ = true;
    finish();
    return;
  }
  buffer_.erase(0, start);
  scan_ = at - start;
  line_ = line - start;
}

void StreamDecoder::finish() {
  buffer_.clear();
  scan_ = 0;
  line_ = 0;
  data_lines_.clear();
  utf8_.reset();
}

// The rule of read_stream_record (an SseEvent when the payload reads as one,
// else an OpenAiChunk), with the work ordered by what the previous payload
// was. After an SseEvent, the SseEvent alone is tried first: in an
// Anthropic-shaped stream it always reads. Otherwise a payload that cannot
// be an SseEvent is read as an OpenAiChunk alone (an OpenAI-shaped record
// has no member "type"), and any other in one pass as both.
StreamRecordKind StreamDecoder::read_record(std::string_view payload) {
  const auto as_chunk = [&] {
    return reader_.read_json(text::record_spec<OpenAiChunk>(), &chunk_, payload) ? StreamRecordKind::kOpenAiChunk
                                                                                 : StreamRecordKind::kNeither;
  };
  StreamRecordKind kind;
  if (last_kind_ == StreamRecordKind::kSseEvent) {
    kind =
        reader_.read_json(text::record_spec<SseEvent>(), &event_, payload) ? StreamRecordKind::kSseEvent : as_chunk();
  } else if (!may_read_as_sse_event(payload)) {
    kind = as_chunk();
  } else {
    kind = read_stream_record(reader_, payload, event_, chunk_);
  }
  last_kind_ = kind;
  return kind;
}

void StreamDecoder::decode_payload(std::string_view payload, std::vector<StreamEvent>& out) {
  if (is(payload, "[DONE]")) {
    emit<MessageStopEvent>(out);
    return;
  }
  switch (read_record(payload)) {
    case StreamRecordKind::kSseEvent: {
      const std::string_view type = event_.type;
      if (is(type, "error")) {
        std::string message = "Stream error: ";
        message.append(payload);
        emit<ErrorEvent>(out, "STREAM_ERROR", std::move(message), request_id_);
      } else if (is(type, "message_stop")) {
        emit<MessageStopEvent>(out);
      } else if (is(type, "message_start")) {
        if (event_.message && event_.message->model) {
          emit<MessageStartEvent>(out, std::move(*event_.message->model));
        }
      } else if (is(type, "content_block_delta")) {
        if (event_.delta && event_.delta->type && is(*event_.delta->type, "text_delta") && event_.delta->text) {
          emit<DeltaEvent>(out, std::move(*event_.delta->text));
        }
      } else if (event_.choices) {
        apply_choices(*event_.choices, out);
      }
      break;
    }
    case StreamRecordKind::kOpenAiChunk:
      if (chunk_.model) emit<MessageStartEvent>(out, std::move(*chunk_.model));
      if (chunk_.choices) apply_choices(*chunk_.choices, out);
      break;
    case StreamRecordKind::kNeither:
      break;
  }
}

void StreamDecoder::apply_choices(std::vector<SseChoice>& choices, std::vector<StreamEvent>& out) {
  for (SseChoice& choice : choices) {
    if (choice.delta && choice.delta->content && !choice.delta->content->empty()) {
      emit<DeltaEvent>(out, std::move(*choice.delta->content));
    }
    if (choice.finish_reason) emit<MessageStopEvent>(out);
  }
}

}  // namespace qb::gateway
