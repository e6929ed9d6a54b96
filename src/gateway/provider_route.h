#pragma once
// What the chat and model-list requests share about the platform's
// provider-shaped proxy: which route a provider word takes and how the
// credentials go into the headers. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace qb::gateway {

// The provider word when the interface sends none.
inline constexpr std::string_view kDefaultProvider = "anthropic";
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";

// Only the exact word "openai" takes the OpenAI route; every other word
// ("OpenAI", "mistral", the empty text) takes the Anthropic one.
inline bool takes_openai_route(std::string_view provider) { return provider == "openai"; }

// Appends the credential headers in their fixed order: "x-api-key" with the
// key only when a token is given (an empty token counts), then
// "Authorization" with "Bearer " and the token, else the key. The values go
// out unchanged; the HTTP client refuses one that a header cannot hold.
inline void append_credentials(net::Headers& headers, std::string_view api_key,
                               const std::optional<std::string>& token) {
  if (token) headers.push_back({"x-api-key", std::string(api_key)});
  headers.push_back({"Authorization", "Bearer " + (token ? *token : std::string(api_key))});
}

}  // namespace qb::gateway
