#pragma once
// The streaming chat request: posts one conversation to the platform's
// provider-shaped proxy, relays the warning header, turns the answer's event
// stream into StreamEvents as chunks arrive, and ends with the request id and
// rate-limit figures, or with an AppError (network, or api for an HTTP error
// answer, which first yields one "error" event).

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "gateway/stream_event.h"
#include "gateway/wire_records.h"
#include "net/http_client.h"
#include "net/limits.h"

namespace qb::gateway {

inline constexpr std::uint32_t kDefaultMaxTokens = 4096;

// The code of the api error that ends a reply past a size limit of
// net/limits.h; the interface does not retry it.
inline constexpr std::string_view kReplyTooLargeCode = "REPLY_TOO_LARGE";

// The command's arguments once read. Absent optionals mean: 4096 tokens, no
// token, provider "anthropic".
struct ChatArguments {
  std::string api_key;
  std::vector<Message> messages;
  std::string model;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::string> anthropic_token;
  std::optional<std::string> provider;
};

// The answer: the texts of three answer headers, each absent when the header
// was missing or held a byte outside tab and 0x20..0x7E.
struct StreamResult {
  std::optional<std::string> request_id;
  std::optional<std::string> rate_limit_remaining;
  std::optional<std::string> rate_limit_total;
  bool operator==(const StreamResult&) const = default;
};

// Receives each event as it arises, in order, on the thread running the
// request. It must not throw; an event it cannot deliver is its to drop.
using EventSink = std::function<void(const StreamEvent& event)>;

// "/openai/v1/chat/completions" for "openai", else "/anthropic/v1/messages".
std::string_view chat_route_path(std::string_view provider);

// The request headers in sending order: Content-Type, anthropic-version
// (Anthropic route), x-api-key (with a token), Authorization, anthropic-beta
// (with a token, Anthropic route).
net::Headers chat_request_headers(std::string_view provider, std::string_view api_key,
                                  const std::optional<std::string>& anthropic_token);

// [{"content":...,"role":...}, ...] in list order, nothing added or dropped.
nlohmann::json build_message_list(const std::vector<Message>& messages);

// {"max_tokens":n,"messages":[...],"model":...,"stream":true}: the members in
// the byte order of their names. The provider changes nothing (both routes
// take the same body); it is accepted so callers need not know that.
nlohmann::json build_request_body(std::string_view provider, const std::vector<Message>& messages,
                                  std::string_view model, std::uint32_t max_tokens);

// {"request_id":...,"rate_limit_remaining":...,"rate_limit_total":...}, null
// for an absent text. Compact.
std::string stream_result_to_response(const StreamResult& result);

// A header's value under the header-to-text rule: the first occurrence (name
// compared without case), taken only when every byte is tab or 0x20..0x7E.
std::optional<std::string> header_text(const net::ResponseHead& head, std::string_view name);

// Runs one chat request against `api_base` (the proxy base, ending in "/v1")
// with a client made by `make_client` for this call alone. Events go to
// `emit` as they are decoded; the warning event comes before the status is
// looked at. Blocks until the answer has been read to its end or has failed.
// Worker thread; calls are independent. Errors: network (sending failed or
// no head within `first_byte_limit`, "Stream read error: {error}" when the
// stream breaks off), api (status 400 or above, the message cut at the
// error-body limit; or kReplyTooLargeCode with the answer's status when the
// reply passes a size limit of net/limits.h, the message naming which).
Result<StreamResult> send_message_stream(
    const ChatArguments& arguments, std::string_view api_base, const net::HttpClientFactory& make_client,
    const EventSink& emit, std::chrono::milliseconds first_byte_limit = net::TimeLimits{}.chat_first_byte);

}  // namespace qb::gateway
