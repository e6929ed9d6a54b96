/*
 * Serialises StreamEvents as compact JSON. stream_event_to_body writes the "type" tag taken from
 * stream_event_type, then the members of whichever alternative the event holds, each string passed
 * through append_json_string. That writer copies runs of ordinary bytes with one append each and
 * breaks a run only at a quote, a backslash or a control byte.
 */
#include "gateway/stream_event.h"

namespace qb::gateway {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Bytes from `run` up to `i` are still pending; they are copied in one append when an escaped
  // byte or the end of the text is reached.
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // DEL (0x7F) and every byte from 0x80 up fall through here and are copied unchanged, so
    // multi-byte UTF-8 passes through whole.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string_view stream_event_type(const StreamEvent& event) {
  static constexpr std::string_view kTypes[] = {"delta", "message_start", "message_stop", "error", "warning"};
  // index() selects the entry, so this array's order must match the variant's alternatives:
  // MessageStopEvent is index 2 and yields "message_stop".
  return kTypes[event.index()];
}

std::string stream_event_to_body(const StreamEvent& event) {
  std::string out = "{\"type\":\"";
  out += stream_event_type(event);
  out += '"';
  auto member = [&out](std::string_view key, std::string_view value) {
    out += ",\"";
    out += key;
    out += "\":";
    append_json_string(out, value);
  };
  if (const auto* e = std::get_if<DeltaEvent>(&event)) {
    member("text", e->text);
  } else if (const auto* e = std::get_if<MessageStartEvent>(&event)) {
    member("model", e->model);
  } else if (const auto* e = std::get_if<ErrorEvent>(&event)) {
    member("code", e->code);
    member("message", e->message);
    if (e->request_id) {
      member("request_id", *e->request_id);
    } else {
      // A MessageStopEvent matches no branch here and gets only its "type" member.
      out += ",\"request_id\":null";
    }
  } else if (const auto* e = std::get_if<WarningEvent>(&event)) {
    member("text", e->text);
  }
  out += '}';
  return out;
}

}  // namespace qb::gateway
