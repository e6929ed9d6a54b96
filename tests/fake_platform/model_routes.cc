// The provider-shaped model lists. Both lists are deliberately unsorted and
// hold entries a client must drop or rename, so its filter and sort show.

#include <nlohmann/json.hpp>

#include "route_helpers.h"
#include "routes.h"

namespace qb::fake {
namespace {

// Anthropic-shaped list. It mixes types "model", "embedding" and "Model", has one entry with no
// type and one with no display_name, is out of date order, and says has_more false, so this one
// page is the whole list.
const char* const kAnthropicModels = R"json({"data":[
{"type":"model","id":"claude-sonnet-4-5-20250929","display_name":"Claude Sonnet 4.5","created_at":"2025-09-29T00:00:00Z"},
{"type":"model","id":"claude-haiku-4-5-20251001","display_name":"Claude Haiku 4.5","created_at":"2025-10-01T00:00:00Z"},
{"type":"embedding","id":"quill-embed-1","display_name":"Quill Embed 1","created_at":"2025-01-01T00:00:00Z"},
{"type":"model","id":"claude-opus-4-5-20250929","display_name":"Claude Opus 4.5","created_at":"2025-09-29T00:00:00Z"},
{"type":"Model","id":"claude-legacy-typecase","display_name":"Claude Legacy (type spelt Model)"},
{"id":"claude-untyped","display_name":"Claude Untyped"},
{"type":"model","id":"claude-3-5-haiku-20241022","display_name":"claude 3.5 haiku (lower case)","created_at":"2024-10-22T00:00:00Z"},
{"type":"model","id":"claude-no-display-name"}
],"has_more":false,"first_id":"claude-sonnet-4-5-20250929","last_id":"claude-no-display-name"})json";

// OpenAI-shaped list. Its created times are out of order, one entry also carries type "embedding",
// and a fine-tuned id with a colon has its own display_name.
const char* const kOpenAiModels = R"json({"object":"list","data":[
{"id":"gpt-4o-mini","object":"model","created":1721172741,"owned_by":"system"},
{"id":"o3-mini","object":"model","created":1737146383,"owned_by":"system"},
{"id":"gpt-4o","object":"model","created":1715367049,"owned_by":"system"},
{"id":"text-embedding-3-small","object":"model","type":"embedding","created":1705948997,"owned_by":"system"},
{"id":"gpt-4-turbo","object":"model","created":1712361441,"owned_by":"system"},
{"id":"ft:gpt-4o:acme","object":"model","display_name":"Acme Tuned GPT-4o","created":1730000000,"owned_by":"acme"}
]})json";

// Serves both shapes. Header and body checks come before the credential check, so a malformed
// request gets 400 even when its key is bad.
void handle_models(PlatformState& state, Shape shape, const httplib::Request& req, httplib::Response& res) {
  const bool anthropic = shape == Shape::kAnthropic;
  HeaderCheck check(req);
  if (anthropic) {
    // Sent only for the provider word "anthropic"; other words share this route.
    check.allow("anthropic-version", "2023-06-01");
  } else {
    check.forbid("anthropic-version", "not sent on the OpenAI route");
  }
  check.forbid("anthropic-beta", "not sent for model lists");
  check.forbid("Content-Type", "a model-list request has no body");
  check.expect_bearer();
  if (!req.body.empty()) check.add("a model-list request has no body");

  // Set before any outcome, so a 400, a credential rejection and a list all carry a request id.
  res.set_header("x-request-id", state.next_request_id());
  if (!check.ok()) {
    send_json_error(res, 400, shape, "invalid_request_error", check.message());
    return;
  }
  if (reject_bad_credentials(credentials_of(req), shape, res)) return;

  // With no override for this shape, forced keeps its default status and has no body, so the
  // built-in list below is served.
  ModelOverride forced;
  {
    std::lock_guard lock(state.mutex);
    // Overrides are looked up only under the provider words "anthropic" and "openai", chosen by
    // shape.
    if (auto it = state.model_overrides.find(anthropic ? "anthropic" : "openai"); it != state.model_overrides.end()) {
      forced = it->second;
    }
  }
  res.status = forced.status;
  // An override may change the status alone, in which case the built-in list still goes out with
  // that status, or it may also replace the body.
  res.set_content(forced.body.value_or(anthropic ? kAnthropicModels : kOpenAiModels), "application/json");
}

}  // namespace

void add_model_routes(Router& router) {
  add_shaped_routes(router, false, "/anthropic/v1/models", "/openai/v1/models", handle_models);
}

}  // namespace qb::fake
