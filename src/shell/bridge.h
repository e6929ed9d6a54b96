#pragma once
// The platform-neutral half of the page <-> core bridge: routing of calls
// (component commands through the grant, the rest to the command handler),
// answers carried back to the UI thread, and channels whose messages are
// queued and delivered in batches, in send order.
//
// A platform backend feeds calls in with handle_call() on the UI thread and
// provides two primitives: posting a task to the UI thread (from any thread)
// and evaluating a script in the page (UI thread).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace qb::shell {

class Outbox;

struct BridgeBackend {
  // Runs `task` on the UI thread soon. Callable from any thread.
  std::function<void(std::function<void()> task)> post_to_ui;
  // Evaluates the script expression in the page and calls `done` on the UI
  // thread once the page has run it and, when it yields a promise, once that
  // has settled (or could not). UI thread only.
  std::function<void(const std::string& script, std::function<void()> done)> evaluate_script;
};

struct CallOrigin {
  std::string window_label;  // the window whose view received the call
};

// Receives the answer envelope of one call on the UI thread:
// {"ok":true,"value":...} or {"ok":false,"error":...}; nullopt when the page
// that made the call is gone (the answer is dropped).
using FinishCall = std::function<void(std::optional<std::string> envelope)>;

class Bridge {
 public:
  // Calls are bounded before they are read: at most kMaxCallBytes of text,
  // nested at most kMaxCallDepth deep.
  static constexpr size_t kMaxCallBytes = 16 * 1024 * 1024;
  static constexpr size_t kMaxCallDepth = 64;

  // `door_key` is the secret that page_script() hands to the page's door; a
  // fresh random one unless a test chooses it.
  Bridge(BridgeBackend backend, std::vector<std::unique_ptr<Component>>& components, CommandHandler handler,
         const CapabilityGrant& grant, std::string door_key = new_door_key());
  ~Bridge();

  // UI thread. `message` is what the page's door posted: the door key, one
  // blank, then the call's JSON text {"cmd": name, "args": {...}}. A message
  // without the key did not come through the door, so not from the program's
  // own page (the shell injects the door there only): its call is refused,
  // application commands included (component commands with the grant's text).
  void handle_call(std::string_view message, const CallOrigin& origin, AppHandle& app, FinishCall finish);

  // UI thread. A new page was loaded: answers and channel messages meant for
  // earlier pages are dropped from now on.
  void page_loaded();

  // The page script that defines window.__QB_IPC__ (run before the page's
  // own scripts). It holds the door key: inject it into the program's own
  // origin only.
  std::string page_script() const;

  static std::string new_door_key();

 private:
  std::string door_key_;
  std::shared_ptr<Outbox> outbox_;
  std::vector<std::unique_ptr<Component>>& components_;
  CommandHandler handler_;
  const CapabilityGrant& grant_;
};

}  // namespace qb::shell
