#pragma once
// The desktop shell as the application sees it: a builder with components,
// one command handler and a setup hook; windows, a tray icon and the URL
// opener behind small interfaces. A platform backend (src/platform/gtk)
// implements them; tests use fakes.
//
// Threading: unless a function says otherwise it must be called on the UI
// thread (the thread that runs the event loop).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "shell/app_context.h"
#include "shell/failure.h"
#include "shell/invocation.h"

namespace qb::shell {

enum class MouseButton { kLeft, kRight, kMiddle };
enum class MouseButtonState { kUp, kDown };

struct TrayIconEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  Kind kind = Kind::kClick;
  MouseButton button = MouseButton::kLeft;
  MouseButtonState button_state = MouseButtonState::kUp;
};

struct MenuEvent {
  std::string id;
};

class WindowEvent {
 public:
  enum class Kind { kCloseRequested, kResized, kMoved, kFocused, kDestroyed, kOther };
  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // Only meaningful for kCloseRequested: keeps the window open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};

// A handle to one window. Operations are requests; their failures are values.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result<Unit, Failure> show() = 0;
  virtual Result<Unit, Failure> unminimize() = 0;
  virtual Result<Unit, Failure> set_focus() = 0;
  virtual Result<Unit, Failure> hide() = 0;
  virtual Result<std::string, Failure> title() const = 0;
  virtual Result<Unit, Failure> set_title(const std::string& title) = 0;
  virtual Result<bool, Failure> is_visible() const = 0;
  virtual Result<bool, Failure> is_maximized() const = 0;
  virtual Result<Unit, Failure> toggle_maximize() = 0;
  // Replaces the window's event hook.
  virtual void on_window_event(std::function<void(WindowEvent&)> hook) = 0;
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct Menu {
  std::vector<MenuItem> items;
};

class AppHandle;

// A tray icon registered with the shell; it lives until the program ends.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  virtual AppHandle& app_handle() = 0;
};

struct TrayIconSettings {
  Icon icon;
  std::string tooltip;
  Menu menu;
  std::function<void(AppHandle&, const MenuEvent&)> on_menu_event;
  std::function<void(TrayIcon&, const TrayIconEvent&)> on_icon_event;
  bool menu_on_left_click = true;
};

// The running application as handlers see it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Ends the event loop; the process exits with `status`. May be called from any thread.
  virtual void exit(int status) = 0;
  // Opens the address with the system's default handler for its scheme.
  virtual Result<Unit, Failure> open_url(const std::string& url) = 0;
  // Builds and registers a tray icon; the shell keeps it for the life of the program.
  virtual Result<Unit, Failure> build_tray_icon(TrayIconSettings settings) = 0;
  virtual const AppContext& context() const = 0;
};

// One call of a component command, after the grant admitted it.
struct ComponentCall {
  std::string command;  // the command's own name, without prefix and component
  Invocation& invocation;
  AppHandle& app;
  std::string window_label;
};

// A shell component: a named set of commands plus an optional page script.
class Component {
 public:
  virtual ~Component() = default;
  virtual std::string name() const = 0;
  // Script run in the page before its own scripts (not subject to the page's CSP).
  virtual std::string page_script() const { return {}; }
  // Returns false when the component has no such command.
  virtual bool handle(ComponentCall& call) = 0;
};

// The prefix of component commands: "shell:<component>|<command>".
inline constexpr std::string_view kComponentPrefix = "shell:";

using SetupHook = std::function<Result<Unit, Failure>(AppHandle&)>;
// Called on the UI thread when the program is started again in the same
// session while it runs (the later launch ends without a window).
using SecondLaunchHook = std::function<void(AppHandle&)>;

struct ShellBuilder {
  std::vector<std::unique_ptr<Component>> components;
  CommandHandler command_handler;
  SetupHook setup;
  SecondLaunchHook second_launch;

  ShellBuilder& component(std::unique_ptr<Component> c) {
    components.push_back(std::move(c));
    return *this;
  }
  ShellBuilder& invoke_handler(CommandHandler handler) {
    command_handler = std::move(handler);
    return *this;
  }
  ShellBuilder& setup_hook(SetupHook hook) {
    setup = std::move(hook);
    return *this;
  }
  ShellBuilder& second_launch_hook(SecondLaunchHook hook) {
    second_launch = std::move(hook);
    return *this;
  }
};

// Whether this launch is the program that runs in the user's session.
enum class Launch {
  kRun,         // the only one: go on and run the shell
  kHandedOver,  // the running program was asked to show itself: end with status 0
};

// One program per user session (two would each rewrite the stored
// conversations whole, deleting the other's work). Call first, on the main
// thread, before anything else starts; the claim holds until the process
// ends, a crash included. When the program already runs it is asked to show
// its window (its second-launch hook). When it is still ending, this waits
// until it has ended, then runs; past a bound the failure says so.
// Defined by the platform backend.
Result<Launch, Failure> claim_session(const std::string& identifier);

// Runs the shell's event loop until the program is asked to exit; returns the
// exit status, or an error when the shell cannot run. Defined by the platform backend.
Result<int, Failure> run_shell(ShellBuilder builder, AppContext context);

// Records the process arguments for the backend (test flags such as --automation).
void set_process_arguments(int argc, char** argv);

}  // namespace qb::shell
