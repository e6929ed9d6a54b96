#pragma once
// The GTK backend's shell, shared by its parts: the loop and the application
// handle (gtk_shell.cc), the web context and our URI scheme (web_context.cc),
// windows (gtk_window.cc), the web view and what it may navigate to
// (web_view.cc), the page <-> core bridge (page_bridge.cc), tray icons
// (tray_icon.cc), the orderly end (shutdown.cc) and how it learns that the
// page's last write to local storage has landed (storage_witness.cc).
//
// Everything here runs on the GTK main thread, except AppHandle::exit(),
// post_to_main() and the bridge's queue, which hop onto it with an idle source.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.h"
#include "shell/shell.h"

namespace qb::shell::gtk {

inline constexpr const char* kScheme = "qb-app";
inline constexpr const char* kOrigin = "qb-app://localhost";

// The session claim (single_instance.cc): later launches are answered by
// `show` from now on, and told to wait once the program is ending.
void serve_later_launches(std::function<void()> show);
void refuse_later_launches();

// Whether the program was started with `flag` (e.g. "--automation").
bool has_flag(const char* flag);

// Runs `task` on the GTK main loop (from any thread).
void post_to_main(std::function<void()> task);

// The error's message (or "unknown error"); frees the error.
std::string take_gerror(GError* error);

// A pixbuf over the icon's pixels (constants of the program); the caller unrefs it.
GdkPixbuf* pixbuf_from_icon(const Icon& icon);

class GtkWindowHandle final : public Window {
 public:
  GtkWindowHandle(std::string label, GtkWindow* window) : label_(std::move(label)), window_(window) {}

  std::string label() const override { return label_; }
  Result<Unit, Failure> show() override;
  Result<Unit, Failure> unminimize() override;
  Result<Unit, Failure> set_focus() override;
  Result<Unit, Failure> hide() override;
  Result<std::string, Failure> title() const override;
  Result<Unit, Failure> set_title(const std::string& title) override;
  Result<bool, Failure> is_visible() const override;
  Result<bool, Failure> is_maximized() const override;
  Result<Unit, Failure> toggle_maximize() override;
  void on_window_event(std::function<void(WindowEvent&)> hook) override { hook_ = std::move(hook); }

  // Returns true when the close was prevented.
  bool emit(WindowEvent::Kind kind);

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view = nullptr;
  std::string page_url;             // what the view loads at start and after its process ended
  gint64 page_loaded_at = 0;        // monotonic time of the last load
  int page_failures = 0;            // process ends in a row, each soon after its load
  GtkWidget* page_error = nullptr;  // shown in the view's place once it kept failing

 private:
  std::string label_;
  GtkWindow* window_;
  std::function<void(WindowEvent&)> hook_;
};

class GtkTrayIcon final : public TrayIcon {
 public:
  GtkTrayIcon(std::string id, AppHandle& app, TrayIconSettings settings)
      : id_(std::move(id)), app_(app), settings_(std::move(settings)) {}
  const std::string& id() const override { return id_; }
  AppHandle& app_handle() override { return app_; }
  const TrayIconSettings& settings() const { return settings_; }
  AppIndicator* indicator = nullptr;

 private:
  std::string id_;
  AppHandle& app_;
  TrayIconSettings settings_;
};

// A hidden view of the page's origin, beside the page in its web process,
// that hears local storage's change events. WebKit's
// storage sends them only after it has applied a change to its database, in
// the order it applied them; so hearing a mark the page wrote after its last
// save tells that the save has landed. Main thread; the view goes with it.
class StorageWitness {
 public:
  StorageWitness(WebKitWebView* page, const std::string& origin);
  ~StorageWitness();
  StorageWitness(const StorageWitness&) = delete;
  StorageWitness& operator=(const StorageWitness&) = delete;

  // It hears changes from now on.
  bool listening() const { return listening_; }
  // Its page could not load or its process ended: it will hear nothing.
  bool failed() const { return failed_; }
  // It heard the storage remove the mark `token`.
  bool heard(const std::string& token) const { return heard_ == token; }
  // A script expression for the page: writes the mark `token` and removes
  // it again; true, or false when local storage refused it (full).
  static std::string mark_script(const std::string& token);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer self);
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);

  WebKitWebView* view_ = nullptr;
  bool listening_ = false;
  bool failed_ = false;
  std::string heard_;
};

class GtkShell final : public AppHandle {
 public:
  GtkShell(ShellBuilder builder, AppContext context);

  // Runs the event loop until Quit, a signal or a failed setup; the exit status.
  Result<int, Failure> run();

  // ---- AppHandle
  std::shared_ptr<Window> get_window(std::string_view label) override;
  void exit(int status) override;
  Result<Unit, Failure> open_url(const std::string& url) override;
  Result<Unit, Failure> build_tray_icon(TrayIconSettings settings) override;
  const AppContext& context() const override { return context_; }

  // ---- Entries for the GTK and WebKit signal callbacks
  void serve(WebKitURISchemeRequest* request);
  WebKitWebView* main_web_view() const;
  void on_page_call(const std::string& window_label, JSCValue* value, WebKitScriptMessageReply* reply);
  gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void on_page_committed() { bridge_.page_loaded(); }
  // The view's web process ended: unless the program is ending, the page is
  // loaded again, or an error takes its place when it keeps ending at once.
  void on_page_process_ended(GtkWindowHandle& window, WebKitWebProcessTerminationReason reason);
  // Loads the window's page (at start, after its process ended, on "Try again").
  void load_page(GtkWindowHandle& window);
  // The page was closed under the program (WebDriver ends its session so):
  // the program ends without asking the closed page anything more.
  void on_page_closed() {
    page_closed_ = true;
    exit(0);
  }

 private:
  void on_loop_ready();
  void end_loop(int status);
  Result<Unit, Failure> create_web_context();
  void enable_automation();
  void create_window(const WindowConfig& config);
  WebKitWebView* create_web_view(GtkWindowHandle& window);
  void show_page_error(GtkWindowHandle& window);
  WebKitUserContentManager* make_content_manager(GtkWindowHandle& window);
  // Runs the script expression in the window's page; `done` learns whether it
  // ran and answered true (after the promise it may answer with settled).
  void evaluate_script(const std::string& script, std::function<void(bool answered_true)> done);
  void confirm_last_save(gint64 deadline);
  Result<std::string, Failure> write_tray_icon(const std::string& name, const Icon& icon);
  void close_web_views();

  ShellBuilder builder_;
  AppContext context_;
  Bridge bridge_;
  WebKitWebContext* web_context_ = nullptr;
  GDBusConnection* session_bus_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkWindowHandle>> windows_;
  std::vector<std::unique_ptr<GtkTrayIcon>> tray_icons_;
  std::vector<std::string> own_origins_;  // what the window may show
  bool automation_ = false;
  bool dev_server_ = false;
  bool loop_ended_ = false;  // the exit status is final
  bool page_closed_ = false;
  int exit_status_ = 0;
};

}  // namespace qb::shell::gtk
