#pragma once
// The model catalogue: asks the platform's proxy for a provider's model list,
// keeps the entries that are models, names and sorts them, and falls back to
// a built-in list of three when the platform refuses or offers nothing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "gateway/wire_records.h"
#include "net/http_client.h"
#include "net/limits.h"

namespace qb::gateway {

// One model offered to the interface.
struct ModelSummary {
  std::string id;
  std::string display_name;
  std::string type;
  bool operator==(const ModelSummary&) const = default;
};

// The command's arguments once read; an absent provider means "anthropic".
struct ModelsArguments {
  std::string api_key;
  std::optional<std::string> anthropic_token;
  std::optional<std::string> provider;
};

inline constexpr std::string_view kModelsParseFailure = "Failed to parse models response";

// "/openai/v1/models" for "openai", else "/anthropic/v1/models".
std::string_view models_route_path(std::string_view provider);

// The request headers in sending order: anthropic-version (only for the exact
// word "anthropic"), x-api-key (with a token), Authorization.
net::Headers models_request_headers(std::string_view provider, std::string_view api_key,
                                    const std::optional<std::string>& anthropic_token);

// The entry as offered, or nothing when it is filtered out (on the Anthropic
// side every entry whose type is not exactly "model"). An empty display name
// becomes the id, an empty type "model". Pure.
std::optional<ModelSummary> to_model_summary(const ModelEntry& entry, std::string_view provider);

// The built-in list for the provider, in its own (unsorted) order: the GPT
// list for "openai", the Claude list for every other word.
std::vector<ModelSummary> fallback_models(std::string_view provider);

// Stable, ascending by the display name's bytes compared as unsigned values
// (a proper prefix first); nothing else is compared.
void sort_models_by_display_name(std::vector<ModelSummary>& models);

// Compact JSON array of {"id","display_name","type"} objects, in list order.
std::string models_to_response(const std::vector<ModelSummary>& models);

// Runs one model-list request against `api_base` with a client made by
// `make_client` for this call alone. Never empty. Blocks; worker thread;
// calls are independent. Errors: network, with the HTTP client's text when
// the request cannot be sent (or `time_limit` passes first),
// kModelsParseFailure when a 2xx body cannot be received in time, is larger
// than net::kMaxModelListBytes or cannot be read.
Result<std::vector<ModelSummary>> list_models(const ModelsArguments& arguments, std::string_view api_base,
                                              const net::HttpClientFactory& make_client,
                                              std::chrono::milliseconds time_limit = net::TimeLimits{}.model_list);

}  // namespace qb::gateway
