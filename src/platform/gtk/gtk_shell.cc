// The shell on GTK 3 + WebKitGTK 4.1: the window "main" with its web view,
// the embedded page under our own URI scheme, the page <-> core bridge over a
// script message handler with reply, tray icons through AppIndicator, and
// the URL opener through GIO.
//
// Everything here runs on the GTK main thread, except AppHandle::exit() and
// the bridge's queue, which hop onto it with an idle source.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/private_directory.h"
#include "platform/url_opener.h"
#include "shell/bridge.h"
#include "shell/mail_link.h"
#include "shell/navigation.h"
#include "shell/shell.h"

namespace qb::shell {

namespace {

constexpr const char* kScheme = "qb-app";
constexpr const char* kOrigin = "qb-app://localhost";

std::vector<std::string>& process_arguments() {
  static std::vector<std::string> args;
  return args;
}

bool has_flag(const char* flag) {
  for (const auto& arg : process_arguments())
    if (arg == flag) return true;
  return false;
}

// Runs `task` on the GTK main loop (from any thread).
void post_to_main(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The page calls the MCP server with fetch from its own origin, so our scheme
// is declared a real origin: secure (no mixed-content treatment) and allowed
// to make CORS requests, whose answers the server admits by origin. Declared
// rather than left to how a WebKit version treats an unregistered scheme.
void register_page_scheme_security(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

std::string take_gerror(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
  // The icon's pixels are constants of the program, so the pixbuf may point at them.
  return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width) * 4, nullptr, nullptr);
}

class GtkShell;

class GtkWindowHandle final : public Window {
 public:
  GtkWindowHandle(std::string label, GtkWindow* window) : label_(std::move(label)), window_(window) {}

  std::string label() const override { return label_; }
  Status show() override {
    gtk_widget_show(GTK_WIDGET(window_));
    return ok_status();
  }
  Status unminimize() override {
    gtk_window_deiconify(window_);
    return ok_status();
  }
  Status set_focus() override {
    gtk_window_present(window_);
    return ok_status();
  }
  Status hide() override {
    gtk_widget_hide(GTK_WIDGET(window_));
    return ok_status();
  }
  Result<std::string> title() const override {
    const char* title = gtk_window_get_title(window_);
    return std::string(title ? title : "");
  }
  Status set_title(const std::string& title) override {
    gtk_window_set_title(window_, title.c_str());
    return ok_status();
  }
  Result<bool> is_visible() const override { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_))); }
  Result<bool> is_maximized() const override { return static_cast<bool>(gtk_window_is_maximized(window_)); }
  Status toggle_maximize() override {
    if (gtk_window_is_maximized(window_))
      gtk_window_unmaximize(window_);
    else
      gtk_window_maximize(window_);
    return ok_status();
  }
  void on_window_event(std::function<void(WindowEvent&)> hook) override { hook_ = std::move(hook); }

  // Returns true when the close was prevented.
  bool emit(WindowEvent::Kind kind) {
    WindowEvent event(kind);
    if (hook_) hook_(event);
    return event.close_prevented();
  }

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view = nullptr;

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

class GtkShell final : public AppHandle {
 public:
  GtkShell(ShellBuilder builder, AppContext context)
      : builder_(std::move(builder)),
        context_(std::move(context)),
        bridge_(BridgeBackend{post_to_main,
                              [this](const std::string& script, std::function<void()> done) {
                                auto* view = main_web_view();
                                if (!view) return done();
                                webkit_web_view_evaluate_javascript(
                                    view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                    nullptr,
                                    +[](GObject* view, GAsyncResult* result, gpointer data) {
                                      std::unique_ptr<std::function<void()>> done(
                                          static_cast<std::function<void()>*>(data));
                                      if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                                              WEBKIT_WEB_VIEW(view), result, nullptr))
                                        g_object_unref(value);
                                      (*done)();
                                    },
                                    new std::function<void()>(std::move(done)));
                              }},
                builder_.components, builder_.command_handler, context_.grant) {}

  Result<int> run() {
    if (!gtk_init_check(nullptr, nullptr)) return AppError(NetworkError{"cannot open the display"});
    automation_ = has_flag("--automation");
    dev_server_ = context_.config.use_dev_url;
    own_origins_ = {kOrigin};
    if (dev_server_) own_origins_.push_back(origin_of(context_.config.dev_url));
    if (auto error = create_web_context()) return AppError(ValidationError{*error});

    // Ended by the session (logout, kill): leave like "Quit", so what the page
    // stored last is kept.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
      g_unix_signal_add(
          signal,
          +[](gpointer data) -> gboolean {
            static_cast<GtkShell*>(data)->exit(0);
            return G_SOURCE_CONTINUE;
          },
          this);

    // The event loop is ready once it runs its first idle callback.
    post_to_main([this] { on_loop_ready(); });
    gtk_main();
    // The loop's status is final: what runs while the views are torn down
    // (their "close" signals, a late Quit) changes nothing.
    loop_ended_ = true;
    close_web_views();
    return exit_status_;
  }

  // ---- AppHandle
  std::shared_ptr<Window> get_window(std::string_view label) override {
    auto found = windows_.find(std::string(label));
    return found == windows_.end() ? nullptr : found->second;
  }

  void exit(int status) override {
    post_to_main([this, status] { end_loop(status); });
  }

  // Both roads out (the opener command and a clicked link) pass here, so mail
  // links lose their attachment fields whichever way they come.
  Status open_url(const std::string& url) override {
    return platform::open_url_with_default_handler(without_mail_attachments(url));
  }

  Status build_tray_icon(TrayIconSettings settings) override {
    std::string id = context_.package.crate_name + "-tray-" + std::to_string(tray_icons_.size() + 1);
    auto icon_dir = write_tray_icon(id, settings.icon);
    if (!icon_dir.ok()) return std::move(icon_dir).error();

    // AppIndicator looks the session bus up asynchronously and, when that races
    // with a busy start-up, gives up without exporting the item; holding the
    // shared connection first makes its lookup immediate.
    if (!session_bus_) session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);

    auto tray = std::make_unique<GtkTrayIcon>(id, *this, std::move(settings));
    tray->indicator = app_indicator_new_with_path(id.c_str(), id.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                  icon_dir.value().c_str());
    if (!tray->indicator) return AppError(ValidationError{"the tray icon could not be created"});
    app_indicator_set_title(tray->indicator, tray->settings().tooltip.c_str());

    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : tray->settings().menu.items) {
      GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      g_object_set_data_full(G_OBJECT(widget), "qb-item-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer data) {
                         auto* tray = static_cast<GtkTrayIcon*>(data);
                         MenuEvent event{static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "qb-item-id"))};
                         if (tray->settings().on_menu_event) tray->settings().on_menu_event(tray->app_handle(), event);
                       }),
                       tray.get());
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
    app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
    // AppIndicator reports no pointer events on the icon itself (the menu opens
    // on any click), so on_icon_event is never called on this platform.
    tray_icons_.push_back(std::move(tray));
    return ok_status();
  }

  const AppContext& context() const override { return context_; }

 private:
  void end_loop(int status) {
    if (loop_ended_) return;
    loop_ended_ = true;
    exit_status_ = status;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  std::optional<std::string> create_web_context() {
    const std::string& id = context_.config.identifier;
    std::string data_dir = (std::filesystem::path(g_get_user_data_dir()) / id).string();
    std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / id).string();
    // The data folder holds every conversation in plain text: other accounts
    // must not read it, nor the cache. Made private before WebKit writes there.
    for (const auto& dir : {data_dir, cache_dir})
      if (auto made = platform::make_private_directory(dir); !made.ok()) return error_message(made.error());
    if (auto unusable = check_sandbox_runtime_dir()) return *unusable;

    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
    // Nothing is ever saved from the program's window.
    g_signal_connect(web_context_, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                       webkit_download_cancel(download);
                     }),
                     nullptr);
    webkit_web_context_register_uri_scheme(
        web_context_, kScheme,
        +[](WebKitURISchemeRequest* request, gpointer data) { static_cast<GtkShell*>(data)->serve(request); }, this,
        nullptr);
    register_page_scheme_security(web_context_);

    if (automation_) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                         auto* self = static_cast<GtkShell*>(data);
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, self->context_.package.crate_name.c_str());
                         const auto& v = self->context_.package.version;
                         webkit_application_info_set_version(info, v.major, v.minor, v.patch);
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                            return static_cast<GtkShell*>(data)->main_web_view();
                                          }),
                                          data);
                       }),
                       this);
    }
    return std::nullopt;
  }

  void serve(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = serve_asset(context_.assets, path ? path : "/", context_.config.security_policy);
    if (!asset) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the interface is not embedded");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    gsize size = asset->body.size();
    GBytes* bytes = g_bytes_new_take(g_memdup2(asset->body.data(), size), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (asset->content_security_policy)
      soup_message_headers_append(headers, "Content-Security-Policy", asset->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  void on_loop_ready() {
    for (const auto& config : context_.config.windows)
      if (config.create) create_window(config);
    if (builder_.setup) {
      auto status = builder_.setup(*this);
      if (!status.ok()) {
        std::fprintf(stderr, "error while setting up QuillBrook Desktop: %s\n", error_message(status.error()).c_str());
        end_loop(101);
      }
    }
  }

  WebKitWebView* main_web_view() const {
    for (const auto& [label, window] : windows_)
      if (window->web_view) return window->web_view;
    return nullptr;
  }

  // The page scripts (the command door among them) go into the top frame of
  // the window's own origins only. The 4.1 API says nothing about the frame
  // that sent a script message, so the door's key is what tells the bridge
  // that a call came from there.
  WebKitUserContentManager* make_content_manager(GtkWindowHandle& window) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    std::vector<std::string> patterns;
    for (const auto& origin : own_origins_) patterns.push_back(origin + "/*");
    std::vector<const char*> allow_list;
    for (const auto& pattern : patterns) allow_list.push_back(pattern.c_str());
    allow_list.push_back(nullptr);
    auto add_script = [&](const std::string& source) {
      if (source.empty()) return;
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list.data(), nullptr);
      webkit_user_content_manager_add_script(manager, script);
      webkit_user_script_unref(script);
    };
    add_script(bridge_.page_script());
    for (const auto& component : builder_.components) add_script(component->page_script());

    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "qb", nullptr);
    g_object_set_data_full(G_OBJECT(manager), "qb-window-label", g_strdup(window.label().c_str()), g_free);
    g_signal_connect(manager, "script-message-with-reply-received::qb",
                     G_CALLBACK(+[](WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                       const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(manager), "qb-window-label"));
                       static_cast<GtkShell*>(data)->on_page_call(label ? label : "", value, reply);
                       return TRUE;
                     }),
                     this);
    return manager;
  }

  void on_page_call(const std::string& window_label, JSCValue* value, WebKitScriptMessageReply* reply) {
    // The door posts text; anything else is not ours and is not converted
    // (a deeply nested object would be walked recursively).
    std::string message;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      message = text ? text : "";
      g_free(text);
    }

    // Answers are built in the context of the incoming value; keep it alive until then.
    JSCContext* js_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);

    bridge_.handle_call(message, CallOrigin{window_label}, *this,
                        [js_context, reply](std::optional<std::string> envelope) {
                          if (envelope) {
                            // As text: an object built here reaches the page
                            // with its members in reverse order.
                            JSCValue* answer = jsc_value_new_string(js_context, envelope->c_str());
                            webkit_script_message_reply_return_value(reply, answer);
                            g_object_unref(answer);
                          }
                          webkit_script_message_reply_unref(reply);
                          g_object_unref(js_context);
                        });
  }

  // Every navigation of the view, of any frame: only the own origins load;
  // a link the user clicked to an outside address goes to the link opener.
  gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // A response the view would not show is a download: refused.
      if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Never a second view; the link opener's page script handles such links.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                         webkit_navigation_action_is_user_gesture(action);
    switch (decide_navigation(url, clicked, own_origins_)) {
      case NavigationVerdict::Load:
        webkit_policy_decision_use(decision);
        break;
      case NavigationVerdict::OpenOutside:
        webkit_policy_decision_ignore(decision);
        (void)open_url(url);
        break;
      case NavigationVerdict::Refuse:
        webkit_policy_decision_ignore(decision);
        break;
    }
    return TRUE;
  }

  // The view's own menu keeps editing and copying; it loses what navigates
  // the window, opens another one or saves a file.
  static gboolean trim_context_menu(WebKitContextMenu* menu) {
    static constexpr WebKitContextMenuAction kRemoved[] = {
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
    };
    std::vector<WebKitContextMenuItem*> doomed;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
      auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
      for (auto action : kRemoved)
        if (webkit_context_menu_item_get_stock_action(entry) == action) doomed.push_back(entry);
    }
    for (auto* entry : doomed) webkit_context_menu_remove(menu, entry);
    // No separator at either end or twice in a row.
    bool previous_was_separator = true;
    doomed.clear();
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
      auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
      const bool separator = webkit_context_menu_item_is_separator(entry);
      if (separator && (previous_was_separator || !item->next)) doomed.push_back(entry);
      previous_was_separator = separator;
    }
    for (auto* entry : doomed) webkit_context_menu_remove(menu, entry);
    // TRUE keeps an empty menu from showing.
    return webkit_context_menu_get_n_items(menu) == 0;
  }

  // Files and links dragged in from other programs are refused by the shell
  // before WebKit sees them (it would load a dropped address in the view).
  static bool carries_address_from_outside(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context)) return false;  // a drag within the page
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
      gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(target->data));
      const bool address = g_strcmp0(name, "text/uri-list") == 0 || g_strcmp0(name, "_NETSCAPE_URL") == 0 ||
                           g_strcmp0(name, "text/x-moz-url") == 0;
      g_free(name);
      if (address) return true;
    }
    return false;
  }

  static void refuse_dropped_addresses(WebKitWebView* view) {
    g_signal_connect(view, "drag-motion",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) -> gboolean {
                       if (!carries_address_from_outside(context)) return FALSE;
                       gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "drag-drop",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) -> gboolean {
                       if (!carries_address_from_outside(context)) return FALSE;
                       gtk_drag_finish(context, FALSE, FALSE, time);
                       return TRUE;
                     }),
                     nullptr);
  }

  // The web process's sandbox binds folders under the runtime folder and
  // keeps its bus proxy there; when it cannot, the web process never starts
  // and WebKit aborts the whole program. Check first and fail with a message.
  static std::optional<std::string> check_sandbox_runtime_dir() {
    const std::string dir = g_get_user_runtime_dir();
    struct stat info {};
    const std::string webkit_dir = dir + "/webkitgtk";
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        g_mkdir_with_parents(webkit_dir.c_str(), 0700) != 0)
      return "the web view's sandbox cannot start: the runtime folder XDG_RUNTIME_DIR (" + dir +
             ") is not a folder the program can write in";
    return std::nullopt;
  }

  void create_window(const WindowConfig& config) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    auto handle = std::make_shared<GtkWindowHandle>(config.label, window);
    windows_[config.label] = handle;

    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_window_set_resizable(window, config.resizable);
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_width || config.min_height) {
      geometry.min_width = static_cast<int>(config.min_width.value_or(0));
      geometry.min_height = static_cast<int>(config.min_height.value_or(0));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT16));
      geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT16));
      hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = pixbuf_from_icon(context_.default_window_icon)) {
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }

    WebKitSettings* settings = webkit_settings_new();
    disable_hidden_page_throttling(settings);
    webkit_settings_set_enable_developer_extras(settings, has_flag("--devtools"));
    WebKitUserContentManager* content = make_content_manager(*handle);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings", settings,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    handle->web_view = view;

    // A new window is never a second web view: qualifying links go to the
    // system browser through the link opener's page script instead.
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) -> gboolean {
                       return static_cast<GtkShell*>(data)->on_decide_policy(decision, type);
                     }),
                     this);
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return trim_context_menu(menu); }),
                     nullptr);
    refuse_dropped_addresses(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(data)->bridge_.page_loaded();
                     }),
                     this);
    // WebDriver closes the browsing context at the end of a session: end the
    // program then. Otherwise nothing the page does (window.close()) ends it.
    if (automation_)
      g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         static_cast<GtkShell*>(data)->exit(0);
                       }),
                       this);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       return static_cast<GtkWindowHandle*>(data)->emit(WindowEvent::Kind::CloseRequested);
                     }),
                     handle.get());
    g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       static_cast<GtkWindowHandle*>(data)->emit(WindowEvent::Kind::Focused);
                       return FALSE;
                     }),
                     handle.get());

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    std::string url = dev_server_ ? context_.config.dev_url : std::string(kOrigin) + "/" + config.url;
    webkit_web_view_load_uri(view, url.c_str());
    if (config.visible) gtk_widget_show_all(GTK_WIDGET(window));
    if (config.focus && config.visible) gtk_window_present(window);
  }

  // What the page stored last reaches the disk through WebKit's helper
  // processes, which write it out as they shut down. Ending the process right
  // after the event loop would lose it, so the web views and their context
  // are released first and the helpers get a bounded moment to finish.
  void close_web_views() {
    // Handles go first, so that nothing reaching a window by its label from
    // here on (a tray click, a late command) meets a destroyed widget.
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [label, window] : windows) {
      if (window->web_view) webkit_web_view_try_close(window->web_view);
      gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
      window->web_view = nullptr;
    }
    g_clear_object(&web_context_);
    const gint64 deadline = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < deadline && !webkit_helper_processes().empty()) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(5000);
    }
    end_remaining_helpers();
  }

  // A helper still running after the grace period is stuck (a page whose
  // script never returns does not notice its view going away): it must not
  // outlive the program.
  static void end_remaining_helpers() {
    for (pid_t pid : webkit_helper_processes()) ::kill(pid, SIGKILL);
  }

  // WebKit's live helper processes below this one, with the sandbox's
  // bubblewrap and bus proxy and what runs inside them. Other children (a
  // browser the link opener started) are left alone.
  static std::vector<pid_t> webkit_helper_processes() {
    struct Process {
      pid_t pid;
      bool helper;
    };
    std::map<pid_t, std::vector<Process>> children;
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    if (!proc) return {};
    while (const char* name = g_dir_read_name(proc)) {
      if (!g_ascii_isdigit(name[0])) continue;
      gchar* stat = nullptr;
      if (!g_file_get_contents((std::string("/proc/") + name + "/stat").c_str(), &stat, nullptr, nullptr)) continue;
      // "pid (comm) state ppid ...": comm may hold spaces, so read after the last ')'.
      const char* close = std::strrchr(stat, ')');
      char state = 0;
      long parent = 0;
      if (close && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2 && state != 'Z') {
        const char* open = std::strchr(stat, '(');
        std::string_view comm = open ? std::string_view(open + 1, static_cast<size_t>(close - open - 1)) : "";
        const bool helper = comm.starts_with("WebKit") || comm == "bwrap" || comm == "xdg-dbus-proxy";
        children[static_cast<pid_t>(parent)].push_back({static_cast<pid_t>(std::atol(name)), helper});
      }
      g_free(stat);
    }
    g_dir_close(proc);
    std::vector<pid_t> found;
    std::vector<pid_t> pending{getpid()};
    while (!pending.empty()) {
      pid_t pid = pending.back();
      pending.pop_back();
      for (const Process& child : children[pid]) {
        // Below a helper everything belongs to it (the sandbox names its own processes).
        if (!child.helper && pid == getpid()) continue;
        found.push_back(child.pid);
        pending.push_back(child.pid);
      }
    }
    return found;
  }

  static void disable_hidden_page_throttling(WebKitSettings* settings) {
    // A page hidden in the tray must keep its timers (retries, periodic checks).
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0)
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
  }

  // AppIndicator takes icons by file: write the pixels as a PNG into a private runtime folder.
  Result<std::string> write_tray_icon(const std::string& name, const Icon& icon) {
    auto dir = std::filesystem::path(g_get_user_runtime_dir()) / context_.config.identifier;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    GdkPixbuf* pixbuf = pixbuf_from_icon(icon);
    if (!pixbuf) return AppError(ValidationError{"the tray icon image is invalid"});
    GError* error = nullptr;
    std::string file = (dir / (name + ".png")).string();
    bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) return AppError(ValidationError{"cannot write the tray icon: " + take_gerror(error)});
    return dir.string();
  }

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
  int exit_status_ = 0;
};

}  // namespace

void set_process_arguments(int argc, char** argv) {
  process_arguments().assign(argv, argv + argc);
}

Result<int> run_shell(ShellBuilder builder, AppContext context) {
  // The shell lives until the process ends: worker threads may still hold
  // answers for it while the process is exiting.
  auto* shell = new GtkShell(std::move(builder), std::move(context));
  return shell->run();
}

}  // namespace qb::shell
