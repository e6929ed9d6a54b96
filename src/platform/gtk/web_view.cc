// The window's web view and what it may do: only the own origins load, a
// clicked outside link goes to the link opener, no second view, no download,
// no dropped address, and a context menu without navigation. When its web
// process ends under it, the page is loaded again.

#include <cstdio>
#include <vector>

#include "platform/gtk/gtk_shell.h"
#include "shell/navigation.h"

namespace qb::shell::gtk {

namespace {

void disable_hidden_page_throttling(WebKitSettings* settings) {
  // A page hidden in the tray must keep its timers (retries, periodic checks).
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

// The view's own menu keeps editing and copying; it loses what navigates
// the window, opens another one or saves a file.
gboolean trim_context_menu(WebKitContextMenu* menu) {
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
bool carries_address_from_outside(GdkDragContext* context) {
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

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_address_from_outside(context)) return FALSE;
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_address_from_outside(context)) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

// A new window is never a second web view: qualifying links go to the
// system browser through the link opener's page script instead.
GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_policy_decision(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer shell) {
  return static_cast<GtkShell*>(shell)->on_decide_policy(decision, type);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return trim_context_menu(menu);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer shell) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(shell)->on_page_committed();
}

// WebDriver closes the browsing context at the end of a session: end the
// program then. Otherwise nothing the page does (window.close()) ends it.
void on_automation_view_close(WebKitWebView*, gpointer shell) { static_cast<GtkShell*>(shell)->on_page_closed(); }

// A page whose process ended this soon after its load ended "at once": this
// many such ends in a row and it is not loaded again.
constexpr gint64 kSteadyAfter = 15 * G_USEC_PER_SEC;
constexpr int kFailuresShown = 3;

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      break;
  }
  return "was ended";
}

constexpr const char* kProcessEndedHook = "qb-process-ended-hook";

struct ProcessEndedHook {
  GtkShell* shell;
  GtkWindowHandle* window;
};

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* hook = static_cast<ProcessEndedHook*>(data);
  hook->shell->on_page_process_ended(*hook->window, reason);
}

void on_try_again(GtkButton*, gpointer data) {
  auto* hook = static_cast<ProcessEndedHook*>(data);
  GtkWindowHandle& window = *hook->window;
  if (!window.page_error) return;
  gtk_widget_destroy(window.page_error);
  window.page_error = nullptr;
  gtk_container_add(GTK_CONTAINER(window.gtk_window()), GTK_WIDGET(window.web_view));
  g_object_unref(window.web_view);  // the window holds it again
  window.page_failures = 0;
  hook->shell->load_page(window);
}

}  // namespace

WebKitWebView* GtkShell::create_web_view(GtkWindowHandle& window) {
  WebKitSettings* settings = webkit_settings_new();
  disable_hidden_page_throttling(settings);
  webkit_settings_set_enable_developer_extras(settings, has_flag("--devtools"));
  WebKitUserContentManager* content = make_content_manager(window);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings", settings,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  window.web_view = view;

  g_signal_connect(view, "create", G_CALLBACK(on_create_view), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy_decision), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  if (automation_) g_signal_connect(view, "close", G_CALLBACK(on_automation_view_close), this);
  // The view owns the hook; the error view's button uses it too.
  auto* hook = new ProcessEndedHook{this, &window};
  g_object_set_data_full(G_OBJECT(view), kProcessEndedHook, hook,
                         [](gpointer data) { delete static_cast<ProcessEndedHook*>(data); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), hook);
  return view;
}

void GtkShell::load_page(GtkWindowHandle& window) {
  window.page_loaded_at = g_get_monotonic_time();
  webkit_web_view_load_uri(window.web_view, window.page_url.c_str());
}

// A crash, the kernel's out-of-memory killer or a kill from outside: what the
// page had stored is with WebKit's storage, so a fresh page restores it as
// at start (a streaming reply is cut where it was last saved).
void GtkShell::on_page_process_ended(GtkWindowHandle& window, WebKitWebProcessTerminationReason reason) {
  if (loop_ended_ || !window.web_view || window.page_error) return;  // the program's own end
  const gint64 now = g_get_monotonic_time();
  window.page_failures = now - window.page_loaded_at < kSteadyAfter ? window.page_failures + 1 : 1;
  if (window.page_failures >= kFailuresShown) {
    std::fprintf(stderr, "the page's web process %s, %d times in a row soon after loading; not loading it again\n",
                 termination_text(reason), window.page_failures);
    show_page_error(window);
    return;
  }
  std::fprintf(stderr, "the page's web process %s; loading the page again\n", termination_text(reason));
  load_page(window);
}

// In the view's place, so that a page that cannot run is not loaded again
// and again; the view is kept for "Try again".
void GtkShell::show_page_error(GtkWindowHandle& window) {
  GtkContainer* frame = GTK_CONTAINER(window.gtk_window());
  g_object_ref(window.web_view);
  gtk_container_remove(frame, GTK_WIDGET(window.web_view));

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  GtkWidget* label = gtk_label_new(
      "The window's page stopped working each time it was loaded, so it is not loaded again for now.\n"
      "Your conversations are kept.");
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  GtkWidget* again = gtk_button_new_with_label("Try again");
  gtk_widget_set_halign(again, GTK_ALIGN_CENTER);
  // The view, which owns the hook, outlives the button.
  g_signal_connect(again, "clicked", G_CALLBACK(on_try_again),
                   g_object_get_data(G_OBJECT(window.web_view), kProcessEndedHook));
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), again, FALSE, FALSE, 0);
  gtk_container_add(frame, box);
  gtk_widget_show_all(box);
  window.page_error = box;
}

// Every navigation of the view, of any frame: only the own origins load;
// a link the user clicked to an outside address goes to the link opener.
gboolean GtkShell::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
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
    case NavigationVerdict::kLoad:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::kOpenOutside:
      webkit_policy_decision_ignore(decision);
      (void)open_url(url);
      break;
    case NavigationVerdict::kRefuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

}  // namespace qb::shell::gtk
