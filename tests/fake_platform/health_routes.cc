// The web application's health check. It must be asked without credentials;
// its status and latency are switchable through /__fake/health.

#include "route_helpers.h"
#include "routes.h"

namespace qb::fake {

void add_health_routes(Router& router) {
  PlatformState& state = router.state();
  router.get(literal_pattern("/api/health"), [&state](const httplib::Request& req, httplib::Response& res) {
    res.set_header("x-request-id", state.next_request_id());
    HeaderCheck check(req);
    if (req.method != "HEAD") check.add("the health check is a HEAD request");
    check.forbid("Authorization", "the health check carries no credentials");
    check.forbid("x-api-key", "the health check carries no credentials");
    if (!check.ok()) {
      send_json_error(res, 400, Shape::kAnthropic, "invalid_request_error", check.message());
      return;
    }
    int status, delay_ms;
    {
      std::lock_guard lock(state.mutex);
      status = state.health_status;
      delay_ms = state.health_delay_ms;
    }
    state.pause(delay_ms);
    res.status = status;
    res.set_content(status < 400 ? "ok" : "unavailable", "text/plain");
  });
}

}  // namespace qb::fake
