/*
 * Implements PlatformState. Pacing values and counters live in atomics, scenario state sits behind
 * the public mutex, and a condition variable lets pause() end early. reset() restores everything
 * except the shutdown flag.
 */
#include "platform_state.h"

#include <algorithm>
#include <cstdio>

namespace qb::fake {

PlatformState::PlatformState(Options options)
    : options_(std::move(options)),
      first_delay_ms_(options_.first_delay_ms),
      delta_delay_ms_(options_.delta_delay_ms) {}

void PlatformState::set_delays(std::optional<int> first_ms, std::optional<int> delta_ms) {
  // Negative values clamp to zero, and an absent optional leaves that delay as it was.
  if (first_ms) first_delay_ms_ = std::max(0, *first_ms);
  if (delta_ms) delta_delay_ms_ = std::max(0, *delta_ms);
}

std::string PlatformState::next_request_id() {
  char buf[32];
  // Pre-increment makes the first id "req_fake_000001". Counts past six digits simply widen the
  // number.
  std::snprintf(buf, sizeof buf, "req_fake_%06llu", static_cast<unsigned long long>(++request_counter_));
  return buf;
}

int PlatformState::consume_rate_limit() {
  int used = ++rate_used_;
  // rate_used_ keeps growing past kRateLimit, but the result stays at 0; for example, the 101st
  // call returns 0.
  return std::max(0, kRateLimit - used);
}

int PlatformState::count_attempt(const std::string& key) {
  std::lock_guard lock(mutex);
  return ++attempts_[key];
}

void PlatformState::reset() {
  {
    std::lock_guard lock(mutex);
    health_status = 200;
    health_delay_ms = 0;
    model_overrides.clear();
    codes.clear();
    last_code.reset();
    next_token_scenario.clear();
    access_tokens.clear();
    token_counter = 0;
    mcp = {};
    mcp_sessions.clear();
    mcp_unnamed.clear();
    mcp_session_counter = 0;
    reply_pieces.reset();
    attempts_.clear();
  }
  first_delay_ms_ = options_.first_delay_ms;
  delta_delay_ms_ = options_.delta_delay_ms;
  request_counter_ = 0;
  rate_used_ = 0;
}

bool PlatformState::pause(int ms) {
  std::unique_lock lock(sleep_mutex_);
  if (ms > 0) {
    // The predicate ends the wait as soon as begin_shutdown sets the flag. A ms of zero or less
    // skips waiting and only reports the flag.
    sleep_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return shutting_down_; });
  }
  return !shutting_down_;
}

void PlatformState::begin_shutdown() {
  {
    std::lock_guard lock(sleep_mutex_);
    shutting_down_ = true;
  }
  sleep_cv_.notify_all();
}

}  // namespace qb::fake
