/*
 * Turns a ReplyPlan into the ordered list of server-sent-event frames for a streamed reply in
 * either the Anthropic or the OpenAI shape. The plan's delays, optional upstream error record and
 * optional cut are placed among the text deltas by add_pieces, the same way for both shapes.
 * split_pieces makes a plan's pieces from a reply text, and undecodable_frames gives a stream with
 * no decodable record.
 */
#include "stream_frames.h"

#include <cctype>
#include <ctime>

#include <nlohmann/json.hpp>

namespace qb::fake {
namespace {

using Json = nlohmann::ordered_json;

std::string event(std::string_view name, const Json& data) {
  std::string out;
  // An empty name writes only the data line, the form the OpenAI chunks use.
  if (!name.empty()) out.append("event: ").append(name).append("\n");
  return out.append("data: ").append(data.dump()).append("\n\n");
}

Json upstream_error() {
  return {{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "Upstream model overloaded"}}}};
}

// Walks the pieces, inserting the injected error record and the cut.
template <typename MakeDelta>
void add_pieces(std::vector<Frame>& frames, const ReplyPlan& plan, MakeDelta make_delta) {
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    // error_before is the index of the piece the error record precedes; the default -1, or any
    // index at or past the piece count, inserts none.
    if (plan.error_before == static_cast<int>(i)) {
      frames.push_back({event("error", upstream_error()), plan.delay_ms});
    }
    frames.push_back({make_delta(plan.pieces[i]), plan.delay_ms});
    // cut_after counts pieces sent: 2 places the cut after pieces 0 and 1, while 0 and -1 never
    // match, since i + 1 is at least 1. The closing frames stay in the list behind the cut.
    if (plan.cut_after == static_cast<int>(i) + 1) frames.push_back({"", 0, true});
  }
}

}  // namespace

std::vector<Frame> anthropic_frames(const std::string& model, const ReplyPlan& plan) {
  std::vector<Frame> frames;
  frames.push_back({event("message_start", {{"type", "message_start"},
                                            {"message",
                                             {{"id", plan.message_id},
                                              {"type", "message"},
                                              {"role", "assistant"},
                                              {"model", model},
                                              {"content", Json::array()},
                                              {"stop_reason", nullptr},
                                              {"stop_sequence", nullptr},
                                              {"usage", {{"input_tokens", 12}, {"output_tokens", 1}}}}}}),
                    plan.first_delay_ms});
  frames.push_back(
      {event("content_block_start",
             {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}),
       0});
  frames.push_back({event("ping", {{"type", "ping"}}), 0});
  add_pieces(frames, plan, [](const std::string& piece) {
    return event("content_block_delta",
                 {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", piece}}}});
  });
  frames.push_back({event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}), 0});
  // output_tokens reports the number of pieces, so a three-piece plan ends with 3.
  frames.push_back({event("message_delta", {{"type", "message_delta"},
                                            {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                                            {"usage", {{"output_tokens", plan.pieces.size()}}}}),
                    plan.delay_ms});
  frames.push_back({event("message_stop", {{"type", "message_stop"}}), 0});
  return frames;
}

std::vector<Frame> openai_frames(const std::string& model, const ReplyPlan& plan) {
  // Taken once, so every chunk of one stream carries the same created time.
  const auto created = static_cast<long long>(std::time(nullptr));
  auto chunk = [&](Json delta, Json finish_reason) {
    Json record = {{"id", "chatcmpl-" + plan.message_id},
                   {"object", "chat.completion.chunk"},
                   {"created", created},
                   {"model", model},
                   {"system_fingerprint", "fp_fake"},
                   {"choices", Json::array({{{"index", 0},
                                             {"delta", std::move(delta)},
                                             {"logprobs", nullptr},
                                             {"finish_reason", std::move(finish_reason)}}})}};
    return event("", record);
  };
  std::vector<Frame> frames;
  // The first chunk carries the assistant role with empty content, before any text.
  frames.push_back({chunk({{"role", "assistant"}, {"content", ""}}, nullptr), plan.first_delay_ms});
  add_pieces(frames, plan, [&](const std::string& piece) { return chunk({{"content", piece}}, nullptr); });
  // The closing chunk has an empty delta and the finish reason; the [DONE] line after it is plain
  // text, not JSON.
  frames.push_back({chunk(Json::object(), "stop"), plan.delay_ms});
  frames.push_back({"data: [DONE]\n\n", 0});
  return frames;
}

std::vector<Frame> undecodable_frames(int first_delay_ms) {
  return {
      {": keep-alive\n\n", first_delay_ms}, {event("ping", {{"type", "ping"}}), 0}, {"data: this is not json\n\n", 0}};
}

std::vector<std::string> split_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t i = 0;
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  // Each piece is a run of non-blanks plus the blanks after it, so "  hi there" becomes "  ", "hi
  // " and "there": leading blanks form a piece of their own, and empty text gives no pieces.
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && !space(text[end])) ++end;
    while (end < text.size() && space(text[end])) ++end;
    pieces.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return pieces;
}

}  // namespace qb::fake
