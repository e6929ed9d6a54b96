#pragma once
// What the chat and model-list requests share about the platform's
// provider-shaped proxy: which route a provider word takes, how the
// credentials go into the headers and how a request to a route is made.
// Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/http_client.h"

namespace qb::gateway {

// The provider word when the interface sends none.
inline constexpr std::string_view kDefaultProvider = "anthropic";
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";

// Only the exact word "openai" takes the OpenAI route; every other word
// ("OpenAI", "mistral", the empty text) takes the Anthropic one.
inline bool takes_openai_route(std::string_view provider) { return provider == "openai"; }

// The provider word the arguments give, else kDefaultProvider.
inline std::string_view provider_or_default(const std::optional<std::string>& provider) {
  return provider ? std::string_view(*provider) : kDefaultProvider;
}

// A request to the proxy: `route_path` (one of the provider routes) under
// `api_base`, with the headers in sending order; no body, no time limits.
inline net::Request proxy_request(std::string method, std::string_view api_base, std::string_view route_path,
                                  net::Headers headers) {
  net::Request request;
  request.method = std::move(method);
  request.url = std::string(api_base) + std::string(route_path);
  request.headers = std::move(headers);
  return request;
}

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
