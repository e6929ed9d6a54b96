#pragma once
// The records the provider gateway reads: chat history entries from the
// interface, the two shapes of stream records, error bodies and model lists.
// Each is declared once as a field table (wire_records.cc) and read by the
// strict generic reader of text/record_reader.h. Readers are pure, share no state
// and may run on any thread; each read yields a new record that owns its texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "text/record_reader.h"

namespace qb::gateway {

// One entry of the chat history; any role and content, empty included.
struct Message {
  std::string role;
  std::string content;
};

struct SseDelta {
  std::optional<std::string> type;
  std::optional<std::string> text;
};

struct SseMessage {
  std::optional<std::string> model;
};

struct SseChoiceDelta {
  std::optional<std::string> content;
};

struct SseChoice {
  std::optional<SseChoiceDelta> delta;
  std::optional<std::string> finish_reason;
};

// A record of the Anthropic-shaped stream, told apart by its required "type".
struct SseEvent {
  std::string type;
  std::optional<SseDelta> delta;
  std::optional<SseMessage> message;
  std::optional<std::vector<SseChoice>> choices;
};

// A record of the OpenAI-shaped stream; every object of the right member types reads as one.
struct OpenAiChunk {
  std::optional<std::vector<SseChoice>> choices;
  std::optional<std::string> model;
};

struct ApiErrorDetail {
  std::string type;     // taken as the error code
  std::string message;  // taken as the error message
};

// The body of an HTTP error answer.
struct ApiErrorResponse {
  ApiErrorDetail error;
};

// One model offered upstream; the three defaulted texts are empty when absent.
struct ModelEntry {
  std::string id;
  std::string display_name;
  std::string type;
  std::string owned_by;
};

// The body of a model-list answer.
struct ModelsResponse {
  std::vector<ModelEntry> data;
};

// One element of the `messages` argument, already parsed by the shell. The
// failure text is the one the argument error carries, for example
// "missing field `content`" or "invalid type: null, expected a string".
text::ReadResult<Message> read_message(const nlohmann::json& value);

// The payload text of one "data: " line.
text::ReadResult<SseEvent> read_sse_event(std::string_view payload);
text::ReadResult<OpenAiChunk> read_openai_chunk(std::string_view payload);

// The body of an HTTP error answer, decoded as text.
text::ReadResult<ApiErrorResponse> read_api_error_response(std::string_view body);

// The body of a model-list answer, as received (bytes; keys and texts read
// must be well-formed UTF-8).
text::ReadResult<ModelsResponse> read_models_response(std::string_view body);

// Which record one stream payload read as.
enum class StreamRecordKind { kSseEvent, kOpenAiChunk, kNeither };

// Reads a payload as an SseEvent, else as an OpenAiChunk, in one pass over
// the text, into caller-owned records that keep their storage between calls
// (the stream decoder's hot path). Only the record named by the result holds
// meaningful contents afterwards.
StreamRecordKind read_stream_record(text::RecordReader& reader, std::string_view payload, SseEvent& event,
                                    OpenAiChunk& chunk);

}  // namespace qb::gateway

namespace qb::text {

// --- Field tables -------------------------------------------------------------

template <>
struct RecordDecl<gateway::Message> {
  static constexpr std::string_view name = "Message";
  static constexpr FieldSpec fields[] = {
      field<&gateway::Message::role>("role", FieldKind::kRequired),
      field<&gateway::Message::content>("content", FieldKind::kRequired),
  };
};

template <>
struct RecordDecl<gateway::SseDelta> {
  static constexpr std::string_view name = "SseDelta";
  static constexpr FieldSpec fields[] = {
      field<&gateway::SseDelta::type>("type", FieldKind::kOptional),
      field<&gateway::SseDelta::text>("text", FieldKind::kOptional),
  };
};

template <>
struct RecordDecl<gateway::SseMessage> {
  static constexpr std::string_view name = "SseMessage";
  static constexpr FieldSpec fields[] = {
      field<&gateway::SseMessage::model>("model", FieldKind::kOptional),
  };
};

template <>
struct RecordDecl<gateway::SseChoiceDelta> {
  static constexpr std::string_view name = "SseChoiceDelta";
  static constexpr FieldSpec fields[] = {
      field<&gateway::SseChoiceDelta::content>("content", FieldKind::kOptional),
  };
};

template <>
struct RecordDecl<gateway::SseChoice> {
  static constexpr std::string_view name = "SseChoice";
  static constexpr FieldSpec fields[] = {
      field<&gateway::SseChoice::delta>("delta", FieldKind::kOptional),
      field<&gateway::SseChoice::finish_reason>("finish_reason", FieldKind::kOptional),
  };
};

template <>
struct RecordDecl<gateway::SseEvent> {
  static constexpr std::string_view name = "SseEvent";
  static constexpr FieldSpec fields[] = {
      field<&gateway::SseEvent::type>("type", FieldKind::kRequired),
      field<&gateway::SseEvent::delta>("delta", FieldKind::kOptional),
      field<&gateway::SseEvent::message>("message", FieldKind::kOptional),
      field<&gateway::SseEvent::choices>("choices", FieldKind::kOptional),
  };
};

template <>
struct RecordDecl<gateway::OpenAiChunk> {
  static constexpr std::string_view name = "OpenAiChunk";
  static constexpr FieldSpec fields[] = {
      field<&gateway::OpenAiChunk::choices>("choices", FieldKind::kOptional),
      field<&gateway::OpenAiChunk::model>("model", FieldKind::kOptional),
  };
};

template <>
struct RecordDecl<gateway::ApiErrorDetail> {
  static constexpr std::string_view name = "ApiErrorDetail";
  static constexpr FieldSpec fields[] = {
      field<&gateway::ApiErrorDetail::type>("type", FieldKind::kRequired),
      field<&gateway::ApiErrorDetail::message>("message", FieldKind::kRequired),
  };
};

template <>
struct RecordDecl<gateway::ApiErrorResponse> {
  static constexpr std::string_view name = "ApiErrorResponse";
  static constexpr FieldSpec fields[] = {
      field<&gateway::ApiErrorResponse::error>("error", FieldKind::kRequired),
  };
};

template <>
struct RecordDecl<gateway::ModelEntry> {
  static constexpr std::string_view name = "ModelEntry";
  static constexpr FieldSpec fields[] = {
      field<&gateway::ModelEntry::id>("id", FieldKind::kRequired),
      field<&gateway::ModelEntry::display_name>("display_name", FieldKind::kDefaulted),
      field<&gateway::ModelEntry::type>("type", FieldKind::kDefaulted),
      field<&gateway::ModelEntry::owned_by>("owned_by", FieldKind::kDefaulted),
  };
};

template <>
struct RecordDecl<gateway::ModelsResponse> {
  static constexpr std::string_view name = "ModelsResponse";
  static constexpr FieldSpec fields[] = {
      field<&gateway::ModelsResponse::data>("data", FieldKind::kRequired),
  };
};

}  // namespace qb::text
