// The harness's own routes: what tests use to inspect and steer the fake.
// Nothing here is recorded in the request list.

#include <nlohmann/json.hpp>

#include "routes.h"

namespace qb::fake {
namespace {

using Json = nlohmann::ordered_json;

void reply(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  // The replace handler substitutes invalid UTF-8 instead of throwing, so logged bodies with odd
  // bytes can still be listed.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

template <typename T>
std::optional<T> member(const Json& body, const char* key) {
  auto it = body.find(key);
  // Absent and null members both give nullopt; a member of another type throws from get<T>, and
  // setter turns that into a 400.
  if (it == body.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

// Wraps a setter route: the body must be a JSON object (empty counts as {}),
// a member of the wrong type answers 400, and `apply` returns the reply.
Router::Handler setter(std::function<Json(const Json&)> apply) {
  return [apply = std::move(apply)](const httplib::Request& req, httplib::Response& res) {
    try {
      // An empty body counts as {}; malformed JSON, a body that is not an object and any exception
      // from `apply` all answer 400 with e.what() as the error.
      Json body = req.body.empty() ? Json::object() : Json::parse(req.body);
      if (!body.is_object()) throw std::invalid_argument("body must be a JSON object");
      reply(res, 200, apply(body));
    } catch (const std::exception& e) {
      reply(res, 400, {{"error", e.what()}});
    }
  };
}

}  // namespace

void add_control_routes(Router& router) {
  PlatformState& state = router.state();
  RequestLog& log = router.log();

  router.control_get("/__fake/requests", [&log](const httplib::Request&, httplib::Response& res) {
    Json list = Json::array();
    for (const auto& r : log.snapshot()) list.push_back(to_json(r));
    reply(res, 200, {{"requests", std::move(list)}});
  });

  router.control_post("/__fake/reset", [&state, &log](const httplib::Request&, httplib::Response& res) {
    log.clear();
    state.reset();
    reply(res, 200, {{"ok", true}});
  });

  router.control_post("/__fake/health", setter([&state](const Json& body) {
                        std::lock_guard lock(state.mutex);
                        // Only members that are present and not null change anything; the reply
                        // shows the values now in force.
                        if (auto s = member<int>(body, "status")) state.health_status = *s;
                        if (auto d = member<int>(body, "delay_ms")) state.health_delay_ms = *d;
                        return Json{{"status", state.health_status}, {"delay_ms", state.health_delay_ms}};
                      }));

  router.control_post(
      "/__fake/models", setter([&state](const Json& body) {
        auto provider = member<std::string>(body, "provider").value_or("");
        // A missing provider becomes "" and fails this check.
        if (provider != "anthropic" && provider != "openai") {
          throw std::invalid_argument("\"provider\" must be \"anthropic\" or \"openai\"");
        }
        // The status defaults to 200 and the body stays nullopt when absent; the override replaces
        // any earlier one for the same provider.
        ModelOverride forced{member<int>(body, "status").value_or(200), member<std::string>(body, "body")};
        std::lock_guard lock(state.mutex);
        state.model_overrides[provider] = forced;
        return Json{{"ok", true}};
      }));

  router.control_post(
      "/__fake/config", setter([&state](const Json& body) {
        // Absent delays are passed on as nullopt, and the reply reads both delays back after the
        // change.
        state.set_delays(member<int>(body, "first_delay_ms"), member<int>(body, "delta_delay_ms"));
        return Json{{"first_delay_ms", state.first_delay_ms()}, {"delta_delay_ms", state.delta_delay_ms()}};
      }));

  router.control_post("/__fake/oauth", setter([&state](const Json& body) {
                        std::lock_guard lock(state.mutex);
                        // Omitting "next" clears it to an empty string.
                        state.next_token_scenario = member<std::string>(body, "next").value_or("");
                        return Json{{"next", state.next_token_scenario}};
                      }));

  router.control_post("/__fake/mcp", setter([&state](const Json& body) {
                        std::lock_guard lock(state.mutex);
                        if (auto v = member<bool>(body, "session_header")) state.mcp.session_header = *v;
                        if (auto v = member<bool>(body, "event_stream")) state.mcp.event_stream = *v;
                        // contains() is tested as well as member, because null must clear the tool
                        // list to nullopt while an absent member leaves it unchanged; {"tools":
                        // null} therefore reports null back.
                        if (body.contains("tools")) state.mcp.tools = member<std::vector<std::string>>(body, "tools");
                        if (auto v = member<std::string>(body, "hang_next")) state.mcp.hang_next = *v;
                        return Json{{"session_header", state.mcp.session_header},
                                    {"event_stream", state.mcp.event_stream},
                                    {"tools", state.mcp.tools ? Json(*state.mcp.tools) : Json(nullptr)},
                                    {"hang_next", state.mcp.hang_next}};
                      }));

  router.control_post("/__fake/reply", setter([&state](const Json& body) {
                        // Absent or null pieces clear the scripted reply, so chat falls back to
                        // keyword-driven text; the answer counts the stored pieces, 0 when they
                        // are cleared.
                        auto pieces = member<std::vector<std::string>>(body, "pieces");
                        std::lock_guard lock(state.mutex);
                        state.reply_pieces = std::move(pieces);
                        return Json{{"pieces", state.reply_pieces ? state.reply_pieces->size() : 0}};
                      }));

  router.control_get("/__fake/last-code", [&state](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    if (!state.last_code) {
      reply(res, 404, {{"error", "no authorization code issued since the last reset"}});
      return;
    }
    const auto& [code, st] = *state.last_code;
    // "pasted" joins the code and the state with '#': code "abc" and state "xyz" give "abc#xyz".
    reply(res, 200, {{"code", code}, {"state", st}, {"pasted", code + "#" + st}});
  });
}

}  // namespace qb::fake
