/*
 * Exposes the updater to the page as two shell commands that share one table of offers. `check`
 * reads the settings and the running version on the calling thread, then runs check_for_update
 * through run_task; when a newer version is found, it stores the offer under a fresh resource id
 * and returns that id. `download_and_install` takes that id and a channel and looks the offer up.
 * On a worker it then downloads and installs the package, forwarding progress to the channel; on
 * success it resolves the call, passes the new file to on_installed and ends the program with
 * status 0. A download therefore needs an id from an earlier check on the same component.
 */
#include "updater/updater_component.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "text/json_text.h"
#include "updater/updater.h"

namespace qb::updater {

namespace {

// A resource or channel id: a JSON integer that is not negative.
std::optional<std::uint64_t> id_value(const nlohmann::json& value) {
  // nlohmann::json stores non-negative integer literals as unsigned and negative ones as signed,
  // so both branches are needed: 7 gives 7, while -1, 7.0 and "7" all give nullopt.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

class UpdaterComponent final : public shell::Component {
 public:
  explicit UpdaterComponent(UpdaterServices services) : services_(std::move(services)) {}

  std::string name() const override { return "updater"; }

  // Returns false for any other command, telling the caller that this component does not handle
  // it.
  bool handle(shell::ComponentCall& call) override {
    if (call.command == "check") {
      check(call);
      return true;
    }
    if (call.command == "download_and_install") {
      download_and_install(call);
      return true;
    }
    return false;
  }

 private:
  // Settings and version come from the context, which never changes.
  Result<UpdaterSettings, UpdateFailure> settings(const shell::AppContext& context) const {
    auto entry = context.config.component_settings.find("updater");
    // A context without an "updater" entry fails every command with this text; no default settings
    // are used.
    if (entry == context.config.component_settings.end()) return UpdateFailure{"The updater has no settings"};
    return read_updater_settings(entry->second);
  }

  void check(shell::ComponentCall& call) {
    auto reply = call.invocation.reply;
    auto settings = this->settings(call.app.context());
    std::string current_text = call.app.context().package.version.to_string();
    auto current = parse_version(current_text);
    // Both checks run before run_task, so bad settings or a version that is not semantic reject at
    // once on the calling thread, with settings problems reported first.
    if (!settings.ok()) return reply->reject_text(settings.error().message);
    if (!current) return reply->reject_text("The program's version is not a semantic version");
    // The lambda captures `this`, so the component must outlive every task it starts; `reply` is
    // also passed to run_task so that it can be rejected if the task throws.
    services_.run_task(
        [this, reply, settings = std::move(settings).value(), current = *current, current_text] {
          auto client = services_.http_client_factory();
          auto offer = check_for_update(*client, settings, current);
          if (!offer.ok()) return reply->reject_text(offer.error().message);
          if (!offer.value()) return reply->resolve("null");
          const UpdateOffer& found = *offer.value();
          // Only a found offer gets an id, and the page sends it back later as "rid".
          std::uint64_t rid = remember(found);
          reply->resolve(text::json_text(nlohmann::json{{"rid", rid},
                                                        {"currentVersion", current_text},
                                                        {"version", found.version},
                                                        {"notes", found.notes},
                                                        {"pubDate", found.pub_date}}));
        },
        reply);
  }

  void download_and_install(shell::ComponentCall& call) {
    auto reply = call.invocation.reply;
    const auto& args = call.invocation.args;
    auto rid = args.find("rid");
    auto on_event = args.find("onEvent");
    std::optional<std::uint64_t> rid_value = rid == args.end() ? std::nullopt : id_value(*rid);
    std::optional<std::uint64_t> channel_id;
    // The channel id is read from the kChannelMarker member of the onEvent object; any other shape
    // leaves channel_id empty and is rejected below.
    if (on_event != args.end() && on_event->is_object() && on_event->contains(shell::kChannelMarker))
      channel_id = id_value((*on_event)[shell::kChannelMarker]);
    if (!rid_value)
      return reply->reject_text("invalid args `rid` for command `download_and_install`: expected a number");
    if (!channel_id)
      return reply->reject_text("invalid args `onEvent` for command `download_and_install`: expected a channel");
    auto offer = recall(*rid_value);
    if (!offer) return reply->reject_text("No update with this resource id");
    auto channel = call.invocation.claim_channel(*channel_id);
    auto settings = this->settings(call.app.context());
    if (!settings.ok()) return reply->reject_text(settings.error().message);

    shell::AppHandle& app = call.app;  // lives as long as the process
    services_.run_task(
        [this, reply, channel, &app, offer = *offer, pubkey = settings.value().pubkey] {
          auto target = services_.install_target();
          if (!target.ok()) return reply->reject_text(target.error().message);
          auto client = services_.http_client_factory();
          auto installed =
              updater::download_and_install(*client, offer, pubkey, target.value(), [&](const nlohmann::json& message) {
                if (channel) channel->send(text::json_text(message));
              });
          if (!installed.ok()) return reply->reject_text(installed.error().message);
          // Resolving comes before on_installed and exit, so the answer is sent before the program
          // ends.
          reply->resolve("null");
          services_.on_installed(target.value());
          app.exit(0);
        },
        reply);
  }

  std::uint64_t remember(const UpdateOffer& offer) {
    std::lock_guard lock(mutex_);
    // The pre-increment makes the first id 1, so 0 is never handed out, and each check that finds
    // an update gets a new id.
    offers_.emplace(++last_rid_, offer);
    return last_rid_;
  }

  std::optional<UpdateOffer> recall(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto found = offers_.find(rid);
    if (found == offers_.end()) return std::nullopt;
    return found->second;
  }

  UpdaterServices services_;
  std::mutex mutex_;  // offers_ is filled on workers and read on the UI thread
  std::map<std::uint64_t, UpdateOffer> offers_;
  std::uint64_t last_rid_ = 0;
};

}  // namespace

std::unique_ptr<shell::Component> make_updater_component(UpdaterServices services) {
  return std::make_unique<UpdaterComponent>(std::move(services));
}

}  // namespace qb::updater
