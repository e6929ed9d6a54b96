#pragma once
// Settings and mutable state of the fake platform, shared by every route family.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qb::fake {

// Start-up settings (command line or test fixture).
struct Options {
  int port = 8787;                 // 0 picks a free port
  std::string api_prefix = "/v1";  // path part of the proxy base address
  int first_delay_ms = 300;        // pause before the first streamed event
  int delta_delay_ms = 40;         // pause between streamed text pieces
  int slow_delay_ms = 1000;        // pause between pieces of the "!slow" reply
  std::string record_file;         // JSON-lines copy of every request; empty = none
  bool quiet = false;              // no per-request line on stderr

  // For in-process tests: a free port, no pauses, no request lines.
  static Options for_tests() {
    Options options;
    options.port = 0;
    options.first_delay_ms = options.delta_delay_ms = options.slow_delay_ms = 0;
    options.quiet = true;
    return options;
  }
};

// A forced answer for one model-list route (set through /__fake/models).
struct ModelOverride {
  int status = 200;
  std::optional<std::string> body;  // nullopt: the built-in list
};

// An authorization code handed out by /authorize and not yet redeemed.
struct IssuedCode {
  std::string state;
  std::string code_challenge;
};

// How the MCP server answers its handshake (set through /__fake/mcp).
struct McpSettings {
  bool session_header = true;                     // "initialize" answers with Mcp-Session-Id
  bool event_stream = false;                      // every answer framed as one event
  std::optional<std::vector<std::string>> tools;  // nullopt: one tool per provider
  std::string hang_next;                          // the next request of this method gets no answer
};

// Everything a test can change at run time, plus counters. All members behind
// the mutex except the atomics; every route family locks it briefly and never
// while streaming.
class PlatformState {
 public:
  explicit PlatformState(Options options);

  // Current pacing (start-up values until changed through /__fake/config).
  int first_delay_ms() const { return first_delay_ms_; }
  int delta_delay_ms() const { return delta_delay_ms_; }
  void set_delays(std::optional<int> first_ms, std::optional<int> delta_ms);

  const Options& options() const { return options_; }

  // "req_fake_000001", ... ; unique until the next reset.
  std::string next_request_id();
  // Counts a chat request against the advertised limit and returns what is left.
  int consume_rate_limit();
  static constexpr int kRateLimit = 100;

  // Calls seen so far for a retry scenario keyed by its message; the first
  // call returns 1.
  int count_attempt(const std::string& key);

  std::mutex mutex;
  int health_status = 200;                                       // guarded by mutex
  int health_delay_ms = 0;                                       // guarded by mutex
  std::map<std::string, ModelOverride> model_overrides;          // key "anthropic"/"openai"
  std::map<std::string, IssuedCode> codes;                       // unredeemed authorization codes
  std::optional<std::pair<std::string, std::string>> last_code;  // code, state
  std::string next_token_scenario;                               // one-shot, set via /__fake/oauth
  std::set<std::string> access_tokens;                           // issued by /oauth/token
  std::uint64_t token_counter = 0;
  McpSettings mcp;                                  // MCP server behaviour
  std::map<std::string, std::string> mcp_sessions;  // session id -> the token that opened it
  std::set<std::string> mcp_unnamed;                // tokens whose session the client names itself
  std::uint64_t mcp_session_counter = 0;
  std::optional<std::vector<std::string>> reply_pieces;  // set: every chat reply streams these

  // Restores the start-up state (log excluded: it belongs to the router).
  void reset();

  // Sleeps for ms unless the server is stopping; returns false if stopping.
  bool pause(int ms);
  // Wakes every pause() and makes later ones return false at once.
  void begin_shutdown();

 private:
  Options options_;
  std::atomic<int> first_delay_ms_;
  std::atomic<int> delta_delay_ms_;
  std::atomic<std::uint64_t> request_counter_{0};
  std::atomic<int> rate_used_{0};
  std::map<std::string, int> attempts_;  // guarded by mutex
  std::mutex sleep_mutex_;
  std::condition_variable sleep_cv_;
  bool shutting_down_ = false;  // guarded by sleep_mutex_
};

}  // namespace qb::fake
