#include "shell/bridge.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <variant>

#include "shell/grant_check.h"

namespace qb::shell {

// Everything that travels from native code to the page, in one ordered queue,
// so a call's answer never overtakes the channel messages sent before it.
class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  // The page hands a delivery over in time slices and draws in between, so
  // a script may carry many messages; these bound its size all the same.
  static constexpr size_t kMaxMessagesPerScript = 1024;
  static constexpr size_t kMaxScriptBytes = 4 * 1024 * 1024;

  struct ChannelMessage {
    std::uint64_t channel;
    std::string json;
  };
  struct ChannelClose {
    std::uint64_t channel;
  };
  struct Finish {
    std::string envelope;
    FinishCall finish;
  };
  using Item = std::variant<ChannelMessage, ChannelClose, Finish>;

  explicit Outbox(BridgeBackend backend) : backend_(std::move(backend)) {}

  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // UI thread. A new page: what was queued for the old one is dropped as it
  // comes up, and a delivery the old page never finished holds nothing back.
  void next_generation() {
    generation_.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard lock(mutex_);
    if (!in_flight_) return;
    in_flight_ = false;
    ++delivery_;
    if (!queue_.empty()) schedule_locked();
  }

  // Any thread.
  void push(std::uint64_t generation, Item item) {
    std::lock_guard lock(mutex_);
    queue_.push_back({generation, std::move(item)});
    schedule_locked();
  }

 private:
  void schedule_locked() {
    if (drain_scheduled_ || in_flight_) return;
    drain_scheduled_ = true;
    backend_.post_to_ui([self = shared_from_this()] { self->drain(); });
  }

  // UI thread: delivers what is queued, in order. A run of channel messages
  // becomes one script; while the page is still running the previous one,
  // nothing more is sent, so messages that arrive meanwhile are delivered
  // together in the next script instead of piling up one script each.
  void drain() {
    std::vector<std::pair<std::uint64_t, Item>> batch;
    {
      std::lock_guard lock(mutex_);
      drain_scheduled_ = false;
      // A push from another thread may have scheduled this drain just before
      // the previous one sent its script; that script's end drains again.
      if (in_flight_) return;
      batch.swap(queue_);
    }
    const std::uint64_t current = generation();
    std::string script;
    size_t messages = 0;
    size_t next = 0;
    for (; next < batch.size(); ++next) {
      auto& [generation, item] = batch[next];
      bool live = generation == current;
      if (auto* finish = std::get_if<Finish>(&item)) {
        // An answer must not overtake the messages sent before it.
        if (!script.empty()) break;
        finish->finish(live ? std::optional<std::string>(std::move(finish->envelope)) : std::nullopt);
        continue;
      }
      if (!live) continue;
      if (++messages > kMaxMessagesPerScript || script.size() > kMaxScriptBytes) break;
      script += script.empty() ? "window.__QB_IPC__&&window.__QB_IPC__.deliver([" : ",";
      if (auto* message = std::get_if<ChannelMessage>(&item)) {
        script += "[" + std::to_string(message->channel) + "," + message->json + "]";
      } else {
        script += "[" + std::to_string(std::get<ChannelClose>(item).channel) + "]";
      }
    }
    if (next < batch.size() || !script.empty()) {
      // Keep what follows the script for after it has run.
      std::lock_guard lock(mutex_);
      queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(next)),
                    std::make_move_iterator(batch.end()));
    }
    if (script.empty()) return;
    script += "])";
    std::uint64_t delivery;
    {
      std::lock_guard lock(mutex_);
      in_flight_ = true;
      delivery = ++delivery_;
    }
    backend_.evaluate_script(script, [self = shared_from_this(), delivery] {
      std::lock_guard lock(self->mutex_);
      if (delivery != self->delivery_) return;  // the page it went to is gone
      self->in_flight_ = false;
      if (!self->queue_.empty()) self->schedule_locked();
    });
  }

  BridgeBackend backend_;
  std::atomic<std::uint64_t> generation_{1};
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, Item>> queue_;
  bool drain_scheduled_ = false;
  bool in_flight_ = false;  // the page has not yet handled the last delivery
  std::uint64_t delivery_ = 0;
};

namespace {

class BridgeChannel final : public Channel {
 public:
  BridgeChannel(std::shared_ptr<Outbox> outbox, std::uint64_t generation, std::uint64_t id)
      : outbox_(std::move(outbox)), generation_(generation), id_(id) {}
  ~BridgeChannel() override { outbox_->push(generation_, Outbox::ChannelClose{id_}); }
  void send(std::string json) override { outbox_->push(generation_, Outbox::ChannelMessage{id_, std::move(json)}); }

 private:
  std::shared_ptr<Outbox> outbox_;
  std::uint64_t generation_;
  std::uint64_t id_;
};

// Channel ids the page passed as top-level argument values.
std::set<std::uint64_t> channel_ids_in(const nlohmann::json& args) {
  std::set<std::uint64_t> ids;
  for (const auto& value : args) {
    if (!value.is_object() || value.size() != 1) continue;
    auto marker = value.find(kChannelMarker);
    if (marker != value.end() && marker->is_number_unsigned()) ids.insert(marker->get<std::uint64_t>());
  }
  return ids;
}

class BridgeReply final : public Reply {
 public:
  BridgeReply(std::shared_ptr<Outbox> outbox, std::uint64_t generation, FinishCall finish,
              std::set<std::uint64_t> unclaimed_channels)
      : outbox_(std::move(outbox)),
        generation_(generation),
        finish_(std::move(finish)),
        unclaimed_(std::move(unclaimed_channels)) {}

  ~BridgeReply() override {
    // A handler that dropped its reply must not leave the page waiting forever.
    if (!answered_.load()) reject_text("the command ended without an answer");
  }

  void resolve(std::string json) override { answer("{\"ok\":true,\"value\":" + json + "}"); }
  void reject(std::string json) override { answer("{\"ok\":false,\"error\":" + json + "}"); }

  // Any thread (task commands claim their channel on a worker).
  void mark_claimed(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    unclaimed_.erase(id);
  }

 private:
  void answer(std::string envelope) {
    if (answered_.exchange(true)) return;
    // Channels the native side never took are freed with the answer.
    std::set<std::uint64_t> unclaimed;
    {
      std::lock_guard lock(mutex_);
      unclaimed.swap(unclaimed_);
    }
    for (auto id : unclaimed) outbox_->push(generation_, Outbox::ChannelClose{id});
    outbox_->push(generation_, Outbox::Finish{std::move(envelope), std::move(finish_)});
  }

  std::shared_ptr<Outbox> outbox_;
  std::uint64_t generation_;
  FinishCall finish_;
  std::mutex mutex_;
  std::set<std::uint64_t> unclaimed_;
  std::atomic<bool> answered_{false};
};

// True when the JSON text nests arrays and objects deeper than `limit`;
// counted without parsing, so that no reader ever sees such a text.
bool nests_deeper_than(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

Bridge::Bridge(BridgeBackend backend, std::vector<std::unique_ptr<Component>>& components, CommandHandler handler,
               const CapabilityGrant& grant, std::string door_key)
    : door_key_(std::move(door_key)),
      outbox_(std::make_shared<Outbox>(std::move(backend))),
      components_(components),
      handler_(std::move(handler)),
      grant_(grant) {}

Bridge::~Bridge() = default;

void Bridge::page_loaded() { outbox_->next_generation(); }

void Bridge::handle_call(std::string_view message, const CallOrigin& origin, AppHandle& app, FinishCall finish) {
  const std::uint64_t generation = outbox_->generation();
  auto refuse = [&](const std::string& text) {
    BridgeReply(outbox_, generation, std::move(finish), {}).reject_text(text);
  };
  const bool through_door =
      message.size() > door_key_.size() && message.starts_with(door_key_) && message[door_key_.size()] == ' ';
  if (through_door) message.remove_prefix(door_key_.size() + 1);
  if (message.size() > kMaxCallBytes)
    return refuse("invalid call: longer than " + std::to_string(kMaxCallBytes) + " bytes");
  if (nests_deeper_than(message, kMaxCallDepth))
    return refuse("invalid call: nested deeper than " + std::to_string(kMaxCallDepth) + " levels");

  nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  bool well_formed = call.is_object() && call.contains("cmd") && call["cmd"].is_string();
  if (well_formed) {
    command = call["cmd"].get<std::string>();
    if (auto found = call.find("args"); found != call.end() && !found->is_null()) args = std::move(*found);
    well_formed = args.is_object();
  }
  if (!well_formed) return refuse("invalid call: expected {\"cmd\": text, \"args\": object}");
  if (!through_door) {
    if (command.starts_with(kComponentPrefix)) return refuse("Command " + command + " not allowed by ACL");
    return refuse("calls are accepted from the application's own page only");
  }

  auto reply = std::make_shared<BridgeReply>(outbox_, generation, std::move(finish), channel_ids_in(args));

  Invocation invocation{command, std::move(args), reply,
                        [outbox = outbox_, generation, weak = std::weak_ptr<BridgeReply>(reply)](std::uint64_t id) {
                          if (auto owner = weak.lock()) owner->mark_claimed(id);
                          return std::make_shared<BridgeChannel>(outbox, generation, id);
                        }};

  if (command.starts_with(kComponentPrefix)) {
    if (auto admitted = check_grant(grant_, command, origin.window_label, through_door); !admitted.ok()) {
      reply->reject_text(admitted.error().message);
      return;
    }
    std::string_view rest = std::string_view(command).substr(kComponentPrefix.size());
    size_t bar = rest.find('|');
    std::string component = std::string(rest.substr(0, bar));
    std::string name = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
    for (auto& c : components_) {
      if (c->name() != component) continue;
      ComponentCall component_call{name, invocation, app, origin.window_label};
      if (c->handle(component_call)) return;
    }
    reply->reject_text("command " + command + " not found");
    return;
  }

  if (!handler_ || !handler_(invocation)) reply->reject_text("command " + command + " not found");
}

}  // namespace qb::shell

namespace qb::generated {
extern const std::span<const std::uint8_t> ipc_page_script;
}

std::string qb::shell::Bridge::page_script() const {
  const auto& bytes = qb::generated::ipc_page_script;
  std::string script(bytes.begin(), bytes.end());
  static constexpr std::string_view kPlaceholder = "__QB_DOOR_KEY__";
  if (auto at = script.find(kPlaceholder); at != std::string::npos) script.replace(at, kPlaceholder.size(), door_key_);
  return script;
}

std::string qb::shell::Bridge::new_door_key() {
  // 128 bits from the system's random source, as 32 hexadecimal digits.
  std::random_device random;
  std::string key;
  for (int i = 0; i < 4; ++i) {
    char word[9];
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(random()));
    key += word;
  }
  return key;
}
