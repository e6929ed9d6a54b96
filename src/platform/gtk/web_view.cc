// The window's web view and what it may do: only the own origins load, a
// clicked outside link goes to the link opener, no second view, no download,
// no dropped address, and a context menu without navigation.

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
  return view;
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
