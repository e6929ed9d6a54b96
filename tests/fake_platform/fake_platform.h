#pragma once
// A local stand-in for the vendor's compliance platform: the provider-shaped
// proxy (chat and model lists), the web application's health check and the
// OAuth authorization server, all on one 127.0.0.1 port, plus /__fake/...
// routes through which tests inspect and steer it.

#include <memory>
#include <string>
#include <thread>

#include "platform_state.h"
#include "recording_server.h"
#include "request_log.h"
#include "router.h"

namespace qb::fake {

// Owns the server, its state and its request log. Not copyable. start()/stop()
// from one thread; handlers run on the server's own worker threads.
class FakePlatform {
 public:
  // Throws std::runtime_error when options.record_file cannot be opened.
  explicit FakePlatform(Options options);
  ~FakePlatform();  // stops the server if it is running
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // Binds 127.0.0.1 on options.port (0 picks a free port). Returns the port,
  // or -1 when the port cannot be bound.
  int bind();
  // Serves until stop(); call after bind(). Blocks the calling thread.
  void serve();
  // bind() and serve() on a background thread; returns the port or -1.
  int start();
  // Ends streams in progress and the server; safe to call more than once.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT": the web application base and OAuth server origin.
  std::string origin() const;
  // origin() + the proxy prefix ("/v1"): the proxy base address.
  std::string api_base() const;

  PlatformState& state() { return state_; }
  RequestLog& log() { return log_; }

 private:
  PlatformState state_;
  RequestLog log_;
  RecordingServer server_;
  Router router_;
  std::thread thread_;
  int port_ = -1;
};

}  // namespace qb::fake
