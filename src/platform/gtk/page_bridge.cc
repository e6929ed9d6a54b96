// The page <-> core bridge on WebKit: the page scripts go into the window's
// own origins, calls arrive through a script message handler with reply,
// and the core's messages reach the page as evaluated script.

#include <memory>
#include <vector>

#include "platform/gtk/gtk_shell.h"

namespace qb::shell::gtk {

namespace {

void on_script_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
  bool answered_true = false;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    answered_true = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    g_object_unref(value);
  }
  (*done)(answered_true);
}

gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer shell) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(manager), "qb-window-label"));
  static_cast<GtkShell*>(shell)->on_page_call(label ? label : "", value, reply);
  return TRUE;
}

}  // namespace

void GtkShell::evaluate_script(const std::string& script, std::function<void(bool)> done) {
  auto* view = main_web_view();
  if (!view) return done(false);
  // Run as the body of an async function, so that the callback waits for the
  // promise a delivery may answer with.
  const std::string body = "return (" + script + ");";
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr,
                                                 nullptr, nullptr, on_script_evaluated,
                                                 new std::function<void(bool)>(std::move(done)));
}

WebKitWebView* GtkShell::main_web_view() const {
  for (const auto& [label, window] : windows_)
    if (window->web_view) return window->web_view;
  return nullptr;
}

// The page scripts (the command door among them) go into the top frame of
// the window's own origins only. The 4.1 API says nothing about the frame
// that sent a script message, so the door's key is what tells the bridge
// that a call came from there.
WebKitUserContentManager* GtkShell::make_content_manager(GtkWindowHandle& window) {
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
  g_signal_connect(manager, "script-message-with-reply-received::qb", G_CALLBACK(on_script_message), this);
  return manager;
}

void GtkShell::on_page_call(const std::string& window_label, JSCValue* value, WebKitScriptMessageReply* reply) {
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

}  // namespace qb::shell::gtk
