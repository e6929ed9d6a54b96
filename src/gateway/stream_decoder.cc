#include "gateway/stream_decoder.h"

#include <cstring>
#include <utility>

namespace qb::gateway {
namespace {

constexpr std::string_view kDataPrefix = "data: ";
constexpr std::string_view kDoneMarker = "[DONE]";

}  // namespace

StreamDecoder::StreamDecoder(std::optional<std::string> request_id) : request_id_(std::move(request_id)) {}

std::vector<StreamEvent> StreamDecoder::feed_chunk(std::string_view bytes) {
  std::vector<StreamEvent> out;
  feed_chunk(bytes, out);
  return out;
}

void StreamDecoder::feed_chunk(std::string_view bytes, std::vector<StreamEvent>& out) {
  utf8_.decode(bytes, buffer_);

  // Cut every complete event. `start` is the beginning of the unconsumed text;
  // the consumed prefix is dropped once per chunk, not once per event.
  const char* const base = buffer_.data();
  const std::size_t size = buffer_.size();
  std::size_t start = 0;
  std::size_t at = scan_;
  while (at < size) {
    const void* found = std::memchr(base + at, '\n', size - at);
    if (found == nullptr) {
      at = size;
      break;
    }
    const auto lf = static_cast<std::size_t>(static_cast<const char*>(found) - base);
    if (lf + 1 == size) {  // a lone LF at the end may pair with the next chunk's first byte
      at = lf;
      break;
    }
    if (base[lf + 1] != '\n') {
      at = lf + 1;
      continue;
    }
    decode_event(std::string_view(base + start, lf - start), out);
    start = lf + 2;
    at = start;
  }
  buffer_.erase(0, start);
  scan_ = at - start;
}

void StreamDecoder::finish() {
  buffer_.clear();
  scan_ = 0;
  utf8_.reset();
}

void StreamDecoder::decode_event(std::string_view text, std::vector<StreamEvent>& out) {
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf == std::string_view::npos) {
      text = {};  // the last line keeps a trailing CR
    } else {
      text.remove_prefix(lf + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (line.starts_with(kDataPrefix)) decode_payload(line.substr(kDataPrefix.size()), out);
  }
}

void StreamDecoder::decode_payload(std::string_view payload, std::vector<StreamEvent>& out) {
  if (payload == kDoneMarker) {
    out.emplace_back(MessageStopEvent{});
    return;
  }
  switch (read_stream_record(reader_, payload, event_, chunk_)) {
    case StreamRecordKind::sse_event: {
      const std::string& type = event_.type;
      if (type == "error") {
        std::string message = "Stream error: ";
        message.append(payload);
        out.emplace_back(ErrorEvent{"STREAM_ERROR", std::move(message), request_id_});
      } else if (type == "message_stop") {
        out.emplace_back(MessageStopEvent{});
      } else if (type == "message_start") {
        if (event_.message && event_.message->model) {
          out.emplace_back(MessageStartEvent{std::move(*event_.message->model)});
        }
      } else if (type == "content_block_delta") {
        if (event_.delta && event_.delta->type == "text_delta" && event_.delta->text) {
          out.emplace_back(DeltaEvent{std::move(*event_.delta->text)});
        }
      } else if (event_.choices) {
        apply_choices(*event_.choices, out);
      }
      break;
    }
    case StreamRecordKind::openai_chunk:
      if (chunk_.model) out.emplace_back(MessageStartEvent{std::move(*chunk_.model)});
      if (chunk_.choices) apply_choices(*chunk_.choices, out);
      break;
    case StreamRecordKind::neither:
      break;
  }
}

void StreamDecoder::apply_choices(std::vector<SseChoice>& choices, std::vector<StreamEvent>& out) {
  for (SseChoice& choice : choices) {
    if (choice.delta && choice.delta->content && !choice.delta->content->empty()) {
      out.emplace_back(DeltaEvent{std::move(*choice.delta->content)});
    }
    if (choice.finish_reason) out.emplace_back(MessageStopEvent{});
  }
}

}  // namespace qb::gateway
