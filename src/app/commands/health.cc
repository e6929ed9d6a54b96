/*
 * Measures one health-check HEAD request against the platform's web application and shapes the
 * result as JSON for the check_connection command. The command reads its inputs from Services,
 * check_connection times the exchange, and whole_milliseconds turns the span into the reported
 * latency.
 */
#include "app/commands/health.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "text/json_text.h"

namespace qb::app::health {

namespace {

constexpr std::string_view kHealthPath = "/api/health";

}  // namespace

std::string connection_status_to_response(const ConnectionStatus& status) {
  // ordered_json keeps insertion order, so the answer always lists connected, latency_ms, then
  // error.
  return text::json_text(
      nlohmann::ordered_json{{"connected", status.connected},
                             {"latency_ms", status.latency_ms},
                             {"error", status.error ? nlohmann::ordered_json(*status.error) : nullptr}});
}

std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // The span is split into whole seconds first: 2,003,400,000 ns gives 2 s plus 3,400,000 ns, so
  // 2000 + 3 = 2003.
  const auto rest = elapsed - seconds;
  return static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(rest.count()) / 1'000'000;
}

ConnectionStatus check_connection(std::string_view app_base, const net::HttpClientFactory& make_client,
                                  const MonotonicClock& clock, std::chrono::milliseconds time_limit) {
  net::Request request{"HEAD", std::string(app_base) + std::string(kHealthPath), {}, {}};
  request.time_limit = time_limit;
  // With no injected clock the steady clock is used, so wall-clock changes do not affect the span.
  auto now = [&clock] { return clock ? clock() : std::chrono::steady_clock::now(); };

  std::optional<int> status;
  std::optional<std::chrono::steady_clock::time_point> answered;
  const auto start = now();
  const auto sent = net::exchange(make_client, request,
                                  [&](const net::ResponseHead& head) {
                                    answered = now();
                                    status = head.status;
                                    return false;  // the head is all that counts
                                  },
                                  {});
  // When no head arrived, the span ends when exchange returns.
  const auto end = answered ? *answered : now();
  const std::uint64_t latency = whole_milliseconds(end - start);

  if (!sent.ok()) return ConnectionStatus{false, latency, "Connection failed: " + net::describe(sent.error())};
  // Both 2xx and 3xx count as connected; a 404, for instance, gives Platform returned HTTP 404.
  if (*status < 200 || *status > 399) {
    return ConnectionStatus{false, latency, "Platform returned HTTP " + std::to_string(*status)};
  }
  return ConnectionStatus{true, latency, std::nullopt};
}

CommandFn check_connection_command() {
  return [](const Args&, const Services& services) -> Result<std::string> {
    return connection_status_to_response(check_connection(services.platform_app_base, services.http_client_factory,
                                                          services.monotonic_clock, services.time_limits.health_check));
  };
}

}  // namespace qb::app::health
