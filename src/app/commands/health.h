#pragma once
// check_connection: whether the vendor's web application answers its health
// check, and how long the answer's head took. Every failure is reported inside
// the ConnectionStatus; the command never rejects once its argument is read.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "net/http_client.h"
#include "net/limits.h"

namespace qb::app::health {

struct ConnectionStatus {
  bool connected = false;
  std::uint64_t latency_ms = 0;
  std::optional<std::string> error;  // nullopt when connected
  bool operator==(const ConnectionStatus&) const = default;
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// {"connected":...,"latency_ms":...,"error":...}: compact, error null when none.
std::string connection_status_to_response(const ConnectionStatus& status);

// Whole milliseconds of `elapsed`: seconds times 1000 plus the remaining
// nanoseconds divided by 1,000,000, remainder dropped (12.9 ms gives 12).
// A negative span (a clock that went backwards) gives 0.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed);

// One HEAD of `app_base` + "/api/health" with no header of its own, through a
// client made by `make_client` (not timed). The latency runs from just before
// sending to the arrival of the final head, or to the failure; a head that
// does not arrive within `time_limit` is a failure. The body is never read.
// Worker thread; calls are independent. Never fails.
ConnectionStatus check_connection(std::string_view app_base, const net::HttpClientFactory& make_client,
                                  const MonotonicClock& clock,
                                  std::chrono::milliseconds time_limit = net::TimeLimits{}.health_check);

// The command table's entry; reads "apiKey" only to satisfy the argument rule.
CommandFn check_connection_command();

}  // namespace qb::app::health
