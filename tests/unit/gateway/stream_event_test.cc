// The compact JSON form of the events sent to the interface.

#include "gateway/stream_event.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qb::gateway {
namespace {

TEST(StreamEventToBody, TagFirstMembersInOrderNullForAbsentRequestId) {
  const std::vector<std::pair<StreamEvent, std::string>> cases = {
      {DeltaEvent{"Hi"}, R"({"type":"delta","text":"Hi"})"},
      {MessageStartEvent{"claude"}, R"({"type":"message_start","model":"claude"})"},
      {MessageStopEvent{}, R"({"type":"message_stop"})"},
      {ErrorEvent{"STREAM_ERROR", "Stream error: x", std::nullopt},
       R"({"type":"error","code":"STREAM_ERROR","message":"Stream error: x","request_id":null})"},
      {ErrorEvent{"c", "m", "req_1"}, R"({"type":"error","code":"c","message":"m","request_id":"req_1"})"},
      {WarningEvent{""}, R"({"type":"warning","text":""})"},
      {DeltaEvent{std::string("q\"b\\s/\n\r\t\b\f\x01\x1f\0 \xC3\xA9\xE2\x80\xA8\x7F", 21)},
       R"({"type":"delta","text":"q\"b\\s/\n\r\t\b\f\u0001\u001f\u0000 )"
       "\xC3\xA9\xE2\x80\xA8\x7F\"}"},
  };
  for (const auto& [event, expected] : cases) {
    const std::string body = stream_event_to_body(event);
    EXPECT_EQ(body, expected);
    // Whatever the text, the body is JSON that reads back to the same text.
    if (const auto* delta = std::get_if<DeltaEvent>(&event)) {
      EXPECT_EQ(nlohmann::json::parse(body).at("text").get<std::string>(), delta->text);
    }
  }
}

}  // namespace
}  // namespace qb::gateway
