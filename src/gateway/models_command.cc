/*
 * Builds the model-list request to the platform's provider-shaped proxy, reads the reply and turns
 * it into the sorted list the interface shows. list_models drives the whole path: it picks the
 * route and headers from the provider word, sends one GET through a freshly made client, caps the
 * body it keeps, and has record_reader's read_models_response parse it. Each entry then passes
 * through to_model_summary's filter and defaults, and the survivors are sorted by display name. A
 * refusing status, or a reply that leaves no entries, gives the built-in list for the provider
 * instead, left in its own order.
 */
#include "gateway/models_command.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "gateway/network_error.h"
#include "gateway/provider_route.h"
#include "text/json_text.h"

namespace qb::gateway {

std::string_view models_route_path(std::string_view provider) {
  return takes_openai_route(provider) ? "/openai/v1/models" : "/anthropic/v1/models";
}

net::Headers models_request_headers(std::string_view provider, std::string_view api_key,
                                    const std::optional<std::string>& anthropic_token) {
  // Header order is fixed here: the version header, when sent, goes before the credential headers
  // that append_credentials adds.
  net::Headers headers;
  // Narrower than the route test: "mistral" and "" share the Anthropic path
  // but do not announce an Anthropic API version.
  if (provider == kDefaultProvider) headers.push_back({"anthropic-version", std::string(kAnthropicVersion)});
  append_credentials(headers, api_key, anthropic_token);
  return headers;
}

std::optional<ModelSummary> to_model_summary(const ModelEntry& entry, std::string_view provider) {
  // Only the Anthropic route filters by type. For example, an entry {id "x", display_name "", type
  // ""} becomes {"x", "x", "model"} for "openai", while for "anthropic" it is dropped because its
  // type is not exactly "model".
  if (entry.type != "model" && !takes_openai_route(provider)) return std::nullopt;
  return ModelSummary{entry.id, entry.display_name.empty() ? entry.id : entry.display_name,
                      entry.type.empty() ? "model" : entry.type};
}

std::vector<ModelSummary> fallback_models(std::string_view provider) {
  // These lists go back to the caller unsorted; list_models never passes them through
  // sort_models_by_display_name.
  if (takes_openai_route(provider)) {
    return {{"gpt-4o", "GPT-4o", "model"},
            {"gpt-4o-mini", "GPT-4o Mini", "model"},
            {"gpt-4-turbo", "GPT-4 Turbo", "model"}};
  }
  return {{"claude-sonnet-4-5-20250929", "Claude Sonnet 4.5", "model"},
          {"claude-opus-4-5-20250929", "Claude Opus 4.5", "model"},
          {"claude-haiku-4-5-20251001", "Claude Haiku 4.5", "model"}};
}

void sort_models_by_display_name(std::vector<ModelSummary>& models) {
  // Explicitly unsigned: the order must not depend on whether char is signed.
  std::stable_sort(models.begin(), models.end(), [](const ModelSummary& a, const ModelSummary& b) {
    // Bytes compare as 0 to 255, so "Zeta" (0x5A) sorts before "alpha" (0x61), and a name starting
    // with a multi-byte UTF-8 character (lead byte 0xC0 or above) sorts after every ASCII name.
    // Equal names keep their input order.
    return std::lexicographical_compare(
        a.display_name.begin(), a.display_name.end(), b.display_name.begin(), b.display_name.end(),
        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
  });
}

std::string models_to_response(const std::vector<ModelSummary>& models) {
  // ordered_json keeps each object's keys in insertion order (id, display_name, type), so the
  // output does not come out in alphabetical key order.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ModelSummary& model : models) {
    list.push_back({{"id", model.id}, {"display_name", model.display_name}, {"type", model.type}});
  }
  return text::json_text(list);
}

Result<std::vector<ModelSummary>> list_models(const ModelsArguments& arguments, std::string_view api_base,
                                              const net::HttpClientFactory& make_client,
                                              std::chrono::milliseconds time_limit) {
  // The same provider word picks the route, the headers, the filter and the fallback list below,
  // so all four always agree.
  const std::string_view provider = provider_or_default(arguments.provider);

  net::Request request = proxy_request("GET", api_base, models_route_path(provider),
                                       models_request_headers(provider, arguments.api_key, arguments.anthropic_token));
  // The time limit bounds the whole exchange, body included. A body that is not complete in time
  // shows up as body_failure below rather than as a send error.
  request.time_limit = time_limit;

  std::optional<int> status;
  std::string body;
  bool too_large = false;
  const auto sent = net::exchange(
      make_client, request,
      [&](const net::ResponseHead& head) {
        status = head.status;
        // Returning false here means the body callback is never called, so a refused reply leaves
        // `body` empty.
        return head.status >= 200 && head.status <= 299;  // any other status: the body is not read
      },
      [&](std::string_view chunk) {
        // Each chunk is kept only while the total fits under net::kMaxModelListBytes. Returning
        // false stops the transfer, and the flag then turns the reply into a parse failure below.
        too_large = !net::append_within(body, chunk, net::kMaxModelListBytes);
        return !too_large;
      });
  // A transport failure is an error, not a fallback: only a reply that arrived with a non-2xx
  // status falls back to the built-in list.
  if (!sent.ok()) return network_error_from_http(sent.error());
  // For example, a 401 or 500 from the proxy gives the three built-in entries for the provider,
  // with no error.
  if (*status < 200 || *status > 299) return fallback_models(provider);
  // This check runs after the status check, so an incomplete or oversized body only matters for a
  // 2xx reply.
  if (sent.value().body_failure || too_large) return NetworkError{std::string(kModelsParseFailure)};

  auto parsed = read_models_response(body);
  if (!parsed) return NetworkError{std::string(kModelsParseFailure)};

  std::vector<ModelSummary> models;
  for (const ModelEntry& entry : parsed.value().data) {
    if (auto summary = to_model_summary(entry, provider)) models.push_back(std::move(*summary));
  }
  // Reached when `data` is empty or every entry was filtered out, for example an Anthropic-route
  // reply that holds only non-"model" entries.
  if (models.empty()) return fallback_models(provider);
  sort_models_by_display_name(models);
  return models;
}

}  // namespace qb::gateway
