#pragma once
// Route registration for the fake platform. Every route family (proxy chat,
// models, health, OAuth, MCP later) registers through a Router, which records
// each request for /__fake/requests before handing it on.

#include <functional>
#include <string>

#include <httplib.h>

#include "platform_state.h"
#include "recording_server.h"
#include "request_log.h"

namespace qb::fake {

// Not thread-safe during registration (do it before listening); the handlers
// it installs run on any worker thread. References must outlive the server.
class Router {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  Router(RecordingServer& server, RequestLog& log, PlatformState& state);

  // Recorded routes. `pattern` is an httplib (ECMAScript) regex over the
  // path; get() also answers HEAD.
  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);
  void options(const std::string& pattern, Handler handler);

  // The test harness's own routes (/__fake/...): not recorded.
  void control_get(const std::string& pattern, Handler handler);
  void control_post(const std::string& pattern, Handler handler);

  // Installs the recorded 404 catch-all; call after every family registered.
  void finish();

  PlatformState& state() { return state_; }
  RequestLog& log() { return log_; }

 private:
  Handler recorded(Handler handler);

  RecordingServer& server_;
  RequestLog& log_;
  PlatformState& state_;
};

// Escapes regex metacharacters so that a literal path can be used as a pattern.
std::string literal_pattern(const std::string& path);

}  // namespace qb::fake
