#include "fake_platform.h"

#include <sys/socket.h>

#include <chrono>

#include "routes.h"

namespace qb::fake {

FakePlatform::FakePlatform(Options options)
    : state_(options), log_(options.record_file), router_(server_, log_, state_) {
  add_chat_routes(router_);
  add_model_routes(router_);
  add_health_routes(router_);
  add_oauth_routes(router_);
  add_mcp_routes(router_);
  add_foreign_page_routes(router_);
  add_update_routes(router_);
  add_control_routes(router_);
  router_.finish();
  // Streams can pause for seconds between events; keep slow readers alive.
  server_.set_read_timeout(30);
  server_.set_write_timeout(30);
  // SO_REUSEADDR besides httplib's SO_REUSEPORT, so that the port's TIME_WAIT
  // entries keep no other kind of server (a test's own, without SO_REUSEPORT)
  // off the port after this one, nor its entries this one.
  server_.set_socket_options([](socket_t sock) {
    httplib::default_socket_options(sock);
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

FakePlatform::~FakePlatform() { stop(); }

int FakePlatform::bind() {
  const int wanted = state_.options().port;
  if (wanted == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_.bind_to_port("127.0.0.1", wanted) ? wanted : -1;
  }
  return port_;
}

void FakePlatform::serve() { server_.listen_after_bind(); }

int FakePlatform::start() {
  if (bind() < 0) return -1;
  thread_ = std::thread([this] { serve(); });
  // stop() is a no-op until the server runs; wait so that it cannot be missed.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

void FakePlatform::stop() {
  state_.begin_shutdown();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakePlatform::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FakePlatform::api_base() const { return origin() + state_.options().api_prefix; }

}  // namespace qb::fake
