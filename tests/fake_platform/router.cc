/*
 * Wraps RecordingServer's route registration so that each proxy route logs its request, with
 * status and request id, after its handler runs. Routes added through control_get and control_post
 * stay out of the log. finish() goes after every other route, because its catch-all patterns would
 * otherwise shadow them.
 */
#include "router.h"

#include <iostream>

#include "route_helpers.h"

namespace qb::fake {

Router::Router(RecordingServer& server, RequestLog& log, PlatformState& state)
    : server_(server), log_(log), state_(state) {}

Router::Handler Router::recorded(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    // The handler runs first, so the status, body and x-request-id read below are the ones it set.
    handler(req, res);
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.target = req.target;
    // Valid here because the wrapper runs inside the request on its worker thread.
    rec.headers = current_header_lines();
    rec.body = req.body;
    // httplib leaves status negative until a handler sets it, and an unset status is logged as
    // 200.
    rec.status = res.status < 0 ? 200 : res.status;
    rec.request_id = res.get_header_value("x-request-id");
    if (!state_.options().quiet) {
      std::cerr << "fake-platform: " << rec.method << ' ' << rec.target << " -> " << rec.status
                << (rec.request_id.empty() ? "" : " (" + rec.request_id + ")") << std::endl;
      // Show why a request was refused; that is usually what the developer is after.
      if (rec.status == 400 && !res.body.empty()) std::cerr << "  " << res.body.substr(0, 500) << std::endl;
    }
    log_.add(std::move(rec));
  };
}

void Router::get(const std::string& pattern, Handler handler) { server_.Get(pattern, recorded(std::move(handler))); }

void Router::post(const std::string& pattern, Handler handler) { server_.Post(pattern, recorded(std::move(handler))); }

void Router::options(const std::string& pattern, Handler handler) {
  server_.Options(pattern, recorded(std::move(handler)));
}

// These routes skip recorded(), so test set-up calls never appear in the request log.
void Router::control_get(const std::string& pattern, Handler handler) { server_.Get(pattern, std::move(handler)); }

void Router::control_post(const std::string& pattern, Handler handler) { server_.Post(pattern, std::move(handler)); }

void Router::finish() {
  // An unknown path answers a loud JSON 404 and is recorded, so a wrongly
  // composed URL shows up in the test's request list.
  auto not_found = recorded([](const httplib::Request& req, httplib::Response& res) {
    send_json_error(res, 404, Shape::kAnthropic, "not_found_error",
                    "fake-platform: no route for " + req.method + " " + req.path);
  });
  // Registered last because httplib tries patterns in registration order; OPTIONS requests are not
  // covered.
  server_.Get(".*", not_found);
  server_.Post(".*", not_found);
  server_.Put(".*", not_found);
  server_.Delete(".*", not_found);
  server_.Patch(".*", not_found);
}

std::string literal_pattern(const std::string& path) {
  // Backslash-escapes regex metacharacters; for example, "/v1/a.b" becomes "/v1/a\.b", while "/"
  // and "-" are left as they are.
  static const std::string special = R"(\^$.|?*+()[]{})";
  std::string out;
  for (char c : path) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace qb::fake
