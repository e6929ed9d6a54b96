#include "gateway/chat_command.h"

#include <memory>
#include <utility>

#include "gateway/network_error.h"
#include "gateway/provider_route.h"
#include "gateway/stream_decoder.h"
#include "text/json_text.h"
#include "text/utf8_stream.h"

namespace qb::gateway {

namespace {

constexpr std::string_view kOauthBeta = "oauth-2025-04-20";

bool is_visible_ascii_or_tab(std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
  }
  return true;
}

// Everything the answer's head decides, kept for after send() returns.
struct AnswerHead {
  int status = 0;
  StreamResult result;
  bool error_path() const { return status >= 400; }
};

// The failure of a reply past one of our own size limits: `what` is larger
// than `limit` bytes.
std::string past_limit(std::string_view what, std::size_t limit) {
  return std::string(what) + " is larger than " + std::to_string(limit >> 20) + " MiB (" + std::to_string(limit) +
         " bytes).";
}

// The error path once the body is in (empty when reading it failed), its
// text cut at the error-body limit.
ApiError error_from_body(int status, std::string_view body_bytes, const std::optional<std::string>& request_id) {
  const std::string body = text::decode_utf8_lossy_cut(body_bytes, net::kMaxErrorBodyBytes);
  ApiError error;
  error.status = static_cast<std::uint16_t>(status);
  error.request_id = request_id;
  if (auto parsed = read_api_error_response(body)) {
    error.code = std::move(parsed.value().error.type);
    error.message = std::move(parsed.value().error.message);
  } else {
    error.code = "HTTP_" + std::to_string(status);
    error.message = body;
  }
  return error;
}

}  // namespace

std::string_view chat_route_path(std::string_view provider) {
  return takes_openai_route(provider) ? "/openai/v1/chat/completions" : "/anthropic/v1/messages";
}

net::Headers chat_request_headers(std::string_view provider, std::string_view api_key,
                                  const std::optional<std::string>& anthropic_token) {
  const bool anthropic_route = !takes_openai_route(provider);
  net::Headers headers{{"Content-Type", "application/json"}};
  if (anthropic_route) headers.push_back({"anthropic-version", std::string(kAnthropicVersion)});
  append_credentials(headers, api_key, anthropic_token);
  if (anthropic_token && anthropic_route) headers.push_back({"anthropic-beta", std::string(kOauthBeta)});
  return headers;
}

nlohmann::json build_message_list(const std::vector<Message>& messages) {
  // nlohmann::json keeps object members sorted by name: "content" before "role".
  nlohmann::json list = nlohmann::json::array();
  for (const Message& message : messages) list.push_back({{"content", message.content}, {"role", message.role}});
  return list;
}

nlohmann::json build_request_body(std::string_view /*provider*/, const std::vector<Message>& messages,
                                  std::string_view model, std::uint32_t max_tokens) {
  return {{"max_tokens", max_tokens}, {"messages", build_message_list(messages)}, {"model", model}, {"stream", true}};
}

std::string stream_result_to_response(const StreamResult& result) {
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  return text::json_text(nlohmann::ordered_json{{"request_id", text_or_null(result.request_id)},
                                                {"rate_limit_remaining", text_or_null(result.rate_limit_remaining)},
                                                {"rate_limit_total", text_or_null(result.rate_limit_total)}});
}

std::optional<std::string> header_text(const net::ResponseHead& head, std::string_view name) {
  const auto value = head.header(name);
  if (!value || !is_visible_ascii_or_tab(*value)) return std::nullopt;
  return std::string(*value);
}

Result<StreamResult> send_message_stream(const ChatArguments& arguments, std::string_view api_base,
                                         const net::HttpClientFactory& make_client, const EventSink& emit,
                                         std::chrono::milliseconds first_byte_limit) {
  const std::string_view provider = provider_or_default(arguments.provider);

  net::Request request = proxy_request("POST", api_base, chat_route_path(provider),
                                       chat_request_headers(provider, arguments.api_key, arguments.anthropic_token));
  request.body = text::json_text(build_request_body(provider, arguments.messages, arguments.model,
                                                    arguments.max_tokens.value_or(kDefaultMaxTokens)));
  request.head_time_limit = first_byte_limit;

  auto deliver = [&emit](StreamEvent event) {
    if (emit) emit(event);
  };
  std::optional<AnswerHead> answer;
  std::optional<StreamDecoder> decoder;
  std::vector<StreamEvent> events;
  std::string error_body;
  std::size_t received = 0;
  std::size_t text_received = 0;         // the deltas' text
  std::optional<std::string> too_large;  // why reading stopped, when the reply passed a size limit

  auto on_head = [&](const net::ResponseHead& head) {
    answer.emplace();
    answer->status = head.status;
    answer->result.request_id = header_text(head, "x-request-id");
    answer->result.rate_limit_remaining = header_text(head, "x-ratelimit-remaining");
    answer->result.rate_limit_total = header_text(head, "x-ratelimit-limit");
    // Relayed before the status is looked at, so it also precedes an error answer's event.
    if (auto warning = header_text(head, "x-quillbrook-warning")) deliver(WarningEvent{std::move(*warning)});
    if (!answer->error_path()) decoder.emplace(answer->result.request_id);
    return true;
  };
  auto on_chunk = [&](std::string_view chunk) {
    // One byte past the limit tells a cut text from a whole one.
    if (answer->error_path()) return net::append_within(error_body, chunk, net::kMaxErrorBodyBytes + 1);
    received += chunk.size();
    if (received > net::kMaxReplyBytes) {
      too_large = past_limit("The reply's stream", net::kMaxReplyBytes);
      return false;
    }
    events.clear();
    decoder->feed_chunk(chunk, events);
    for (StreamEvent& event : events) {
      if (const auto* delta = std::get_if<DeltaEvent>(&event)) {
        text_received += delta->text.size();
        if (text_received > net::kMaxReplyTextBytes) {
          too_large = past_limit("The reply's text", net::kMaxReplyTextBytes);
          return false;
        }
      }
      deliver(std::move(event));
    }
    if (decoder->event_too_large()) {
      too_large = past_limit("An event of the reply's stream", net::kMaxStreamEventBytes);
      return false;
    }
    return true;
  };

  const auto sent = net::exchange(make_client, request, on_head, on_chunk);
  // No head: nothing was received and no event sent.
  if (!sent.ok()) return network_error_from_http(sent.error());
  const std::optional<net::Failure>& failure = sent.value().body_failure;

  if (answer->error_path()) {
    if (failure) error_body.clear();  // a body that could not be read whole counts as empty
    ApiError error = error_from_body(answer->status, error_body, answer->result.request_id);
    deliver(ErrorEvent{error.code, error.message, error.request_id});
    return error;
  }

  // Not a network failure: asked again, the platform would have the model
  // write the same long reply (a paid generation) to fail the same way. The
  // code tells the interface not to retry.
  if (too_large) {
    return ApiError{static_cast<std::uint16_t>(answer->status), std::string(kReplyTooLargeCode), std::move(*too_large),
                    answer->result.request_id};
  }
  if (failure) return NetworkError{"Stream read error: " + net::describe(*failure)};
  decoder->finish();
  return std::move(answer->result);
}

}  // namespace qb::gateway
