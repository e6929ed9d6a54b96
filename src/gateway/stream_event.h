#pragma once
// The events the chat command pushes to the interface, and their compact
// JSON form. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qb::gateway {

struct DeltaEvent {
  std::string text;
  bool operator==(const DeltaEvent&) const = default;
};
struct MessageStartEvent {
  std::string model;
  bool operator==(const MessageStartEvent&) const = default;
};
struct MessageStopEvent {
  bool operator==(const MessageStopEvent&) const = default;
};
struct ErrorEvent {
  std::string code;
  std::string message;
  std::optional<std::string> request_id;
  bool operator==(const ErrorEvent&) const = default;
};
struct WarningEvent {
  std::string text;
  bool operator==(const WarningEvent&) const = default;
};

// Tagged by "type": "delta", "message_start", "message_stop", "error", "warning".
using StreamEvent = std::variant<DeltaEvent, MessageStartEvent, MessageStopEvent, ErrorEvent, WarningEvent>;

// The event's tag, as written in "type".
std::string_view stream_event_type(const StreamEvent& event);

// Compact JSON object, "type" first, then the variant's members in order
// ({"type":"delta","text":"Hi"}); an absent request_id is written as null.
// Texts must be well-formed UTF-8 (everything the decoder and the headers
// yield is); the writer then cannot fail.
std::string stream_event_to_body(const StreamEvent& event);

// Appends `text` as a JSON string: quotes, \" \\ \b \f \n \r \t and \u00XX
// for the other control characters; every other byte unchanged.
void append_json_string(std::string& out, std::string_view text);

}  // namespace qb::gateway
