#pragma once
// What the shell hands to the application's command handler for one call
// from the page, and the means to answer it. Platform-neutral: no GTK here.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "text/json_text.h"

namespace qb::shell {

// Answers one call, exactly once. May be called from any thread: the shell
// carries the answer to the UI thread. Later answers after the first are ignored.
class Reply {
 public:
  virtual ~Reply() = default;
  // `json` is the JSON text of the answer.
  virtual void resolve(std::string json) = 0;
  // `json` is the JSON text of the rejection value: an object for an AppError,
  // a JSON string for the shell's plain-text rejections.
  virtual void reject(std::string json) = 0;
  // Rejects with a plain text (encodes it as a JSON string; bytes that are not
  // UTF-8 become U+FFFD).
  void reject_text(const std::string& text) { reject(text::json_text(nlohmann::json(text))); }
};

// A per-call channel created by the page. send() may be called from any
// thread; messages reach the page's handler once each, in send order. The
// shell frees the page side once the last reference here is gone and every
// message has been delivered.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(std::string json) = 0;
};

// How the page passes a channel as an argument value: {"__qbChannel": <id>}.
inline constexpr const char* kChannelMarker = "__qbChannel";

struct Invocation {
  std::string command;
  nlohmann::json args;  // always an object
  std::shared_ptr<Reply> reply;
  // Claims the channel with this id for the native side (the page created it).
  // Returns null when the page holds no such channel.
  std::function<std::shared_ptr<Channel>(std::uint64_t id)> claim_channel;
};

// Returns true when the handler owns the command (it has answered or will
// answer); false leaves the call to the shell, which rejects it by name.
// Called on the UI thread.
using CommandHandler = std::function<bool(Invocation&)>;

}  // namespace qb::shell
