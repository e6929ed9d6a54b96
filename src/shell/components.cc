/*
 * Builds the shell's three components as tables of command name to function, each run at once on
 * the UI thread. The bridge hands a call to handle(), which runs the named function and turns its
 * Result into the page's answer through answer_component_call. Window commands go through
 * on_window, which finds the calling window by its label before the command runs and turns a Unit
 * result into JSON null. The opener checks each URL against the grant's patterns before opening it
 * and also supplies a page script.
 */
#include "shell/components.h"

#include <algorithm>
#include <functional>
#include <map>

#include "shell/grant_check.h"
#include "text/json_text.h"

namespace qb::generated {
// Embedded bytes that become the opener component's page script text.
extern const std::span<const std::uint8_t> link_opener_page_script;
}

namespace qb::shell {

// A success is sent as its JSON text. A failure is rejected with its message as a JSON string, so
// the page sees plain text rather than an object.
void answer_component_call(Reply& reply, const Result<nlohmann::json, Failure>& outcome) {
  if (outcome.ok())
    reply.resolve(text::json_text(outcome.value()));
  else
    reply.reject_text(outcome.error().message);
}

namespace {

using Command = std::function<Result<nlohmann::json, Failure>(ComponentCall&)>;

// A component whose commands are a table of name -> function, answered at once.
class TableComponent final : public Component {
 public:
  TableComponent(std::string name, std::map<std::string, Command> commands, std::string script = {})
      : name_(std::move(name)), commands_(std::move(commands)), script_(std::move(script)) {}
  std::string name() const override { return name_; }
  std::string page_script() const override { return script_; }
  // Returning false for an unknown name lets the bridge try any other component of the same name,
  // then reject with "command … not found". Returning true means the call has already been
  // answered.
  bool handle(ComponentCall& call) override {
    auto command = commands_.find(call.command);
    if (command == commands_.end()) return false;
    answer_component_call(*call.invocation.reply, command->second(call));
    return true;
  }

 private:
  std::string name_;
  std::map<std::string, Command> commands_;
  std::string script_;
};

// Uses the label of the window whose view received the call. If that window has since closed, the
// command fails instead of acting on another window.
Result<std::shared_ptr<Window>, Failure> calling_window(ComponentCall& call) {
  if (auto window = call.app.get_window(call.window_label)) return window;
  return Failure{"window not found"};
}

template <typename T>
Result<nlohmann::json, Failure> to_json(Result<T, Failure> result) {
  if (!result.ok()) return std::move(result).error();
  // A command with no value still answers: a successful set_title resolves with null, which the
  // reply wraps as {"ok":true,"value":null}.
  if constexpr (std::is_same_v<T, Unit>)
    return nlohmann::json(nullptr);
  else
    return nlohmann::json(std::move(result).value());
}

// Runs `op` on the calling window and answers its outcome as JSON.
template <typename Op>
Command on_window(Op op) {
  // The window is looked up afresh on every call rather than captured once.
  return [op](ComponentCall& call) -> Result<nlohmann::json, Failure> {
    auto window = calling_window(call);
    if (!window.ok()) return std::move(window).error();
    return to_json(op(*window.value(), call));
  };
}

// A missing key or a non-text value fails with the key and command named. For example, {"value":
// 5} sent to set_title gives "invalid args `value` for command `set_title`: expected a text".
Result<std::string, Failure> text_argument(const ComponentCall& call, const char* key) {
  auto value = call.invocation.args.find(key);
  if (value == call.invocation.args.end() || !value->is_string())
    return Failure{"invalid args `" + std::string(key) + "` for command `" + call.command + "`: expected a text"};
  return value->get<std::string>();
}

}  // namespace

std::unique_ptr<Component> make_app_component() {
  return std::make_unique<TableComponent>("app",
                                          std::map<std::string, Command>{
                                              {"name",
                                               [](ComponentCall& c) -> Result<nlohmann::json, Failure> {
                                                 return nlohmann::json(c.app.context().package.name);
                                               }},
                                              {"version",
                                               [](ComponentCall& c) -> Result<nlohmann::json, Failure> {
                                                 return nlohmann::json(c.app.context().package.version.to_string());
                                               }},
                                              {"identifier",
                                               [](ComponentCall& c) -> Result<nlohmann::json, Failure> {
                                                 return nlohmann::json(c.app.context().config.identifier);
                                               }},
                                          });
}

// Every command acts only on the window that made the call.
std::unique_ptr<Component> make_window_component() {
  return std::make_unique<TableComponent>(
      "window", std::map<std::string, Command>{
                    {"title", on_window([](Window& w, ComponentCall&) { return w.title(); })},
                    {"is_visible", on_window([](Window& w, ComponentCall&) { return w.is_visible(); })},
                    {"is_maximized", on_window([](Window& w, ComponentCall&) { return w.is_maximized(); })},
                    {"toggle_maximize", on_window([](Window& w, ComponentCall&) { return w.toggle_maximize(); })},
                    {"set_title", on_window([](Window& w, ComponentCall& c) -> Result<Unit, Failure> {
                       auto title = text_argument(c, "value");
                       if (!title.ok()) return std::move(title).error();
                       return w.set_title(title.value());
                     })},
                });
}

std::unique_ptr<Component> make_opener_component() {
  const auto& script = generated::link_opener_page_script;
  return std::make_unique<TableComponent>("opener",
                                          std::map<std::string, Command>{
                                              {"open_url",
                                               [](ComponentCall& c) -> Result<nlohmann::json, Failure> {
                                                 auto url = text_argument(c, "url");
                                                 if (!url.ok()) return std::move(url).error();
                                                 // The patterns come from the application's grant.
                                                 // When the list is empty, any_of is false and every
                                                 // URL is refused.
                                                 const auto& patterns = c.app.context().grant.opener_url_patterns;
                                                 bool allowed = std::any_of(
                                                     patterns.begin(), patterns.end(),
                                                     [&](const std::string& p) { return glob_match(p, url.value()); });
                                                 if (!allowed) return Failure{"Not allowed to open url " + url.value()};
                                                 // The URL is opened only after it has matched a
                                                 // pattern, and the opening's outcome is answered
                                                 // through to_json.
                                                 return to_json(c.app.open_url(url.value()));
                                               }},
                                          },
                                          std::string(script.begin(), script.end()));
}

}  // namespace qb::shell
