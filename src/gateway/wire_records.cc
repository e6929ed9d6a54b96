/*
 * Each reader hands its text or parsed value to the generic record reader with the record type,
 * whose field table sets which members are read and which are required. read_stream_record instead
 * reads one payload into two caller-owned records in a single pass.
 */
#include "gateway/wire_records.h"

namespace qb::gateway {

text::ReadResult<Message> read_message(const nlohmann::json& value) { return text::read_record_value<Message>(value); }

text::ReadResult<SseEvent> read_sse_event(std::string_view payload) {
  return text::read_record_json<SseEvent>(payload);
}

text::ReadResult<OpenAiChunk> read_openai_chunk(std::string_view payload) {
  return text::read_record_json<OpenAiChunk>(payload);
}

text::ReadResult<ApiErrorResponse> read_api_error_response(std::string_view body) {
  return text::read_record_json<ApiErrorResponse>(body);
}

text::ReadResult<ModelsResponse> read_models_response(std::string_view body) {
  return text::read_record_json<ModelsResponse>(body);
}

StreamRecordKind read_stream_record(text::RecordReader& reader, std::string_view payload, SseEvent& event,
                                    OpenAiChunk& chunk) {
  const auto [is_event, is_chunk] =
      reader.read_json_pair(text::record_spec<SseEvent>(), &event, text::record_spec<OpenAiChunk>(), &chunk, payload);
  // When the payload reads as both, the SseEvent wins, so a payload with a string "type" is never
  // reported as an OpenAiChunk.
  if (is_event) return StreamRecordKind::kSseEvent;
  if (is_chunk) return StreamRecordKind::kOpenAiChunk;
  return StreamRecordKind::kNeither;
}

}  // namespace qb::gateway
