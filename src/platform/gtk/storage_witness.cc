// The storage witness: how the orderly end learns that the page's last write
// to local storage has landed.
//
// A page's setItem returns at once; its web process sends the value to
// WebKit's network process, whose storage runs it into the origin's SQLite
// database and only then sends a change event to every other document of the
// origin, change by change, in the order it applied them. So the witness, a
// hidden view of our origin, hears a mark that the page wrote after its last
// save only once that save is in the database too.
// The database's open transaction is committed when the network process ends:
// it syncs local storage before it exits.

#include "platform/gtk/gtk_shell.h"

namespace qb::shell::gtk {

namespace {

// Both names appear in the witness's script below as they are here.
constexpr const char* kHandler = "qbWitness";
constexpr const char* kMarkKey = "qb-last-write";
// Reading local storage connects the view to it (and so to its change
// events); then it reports each mark's removal, and that it is listening.
constexpr const char* kWitnessScript = R"(
  localStorage.length;
  addEventListener("storage", (event) => {
    if (event.key === "qb-last-write" && event.newValue === null)
      window.webkit.messageHandlers.qbWitness.postMessage(event.oldValue);
  });
  window.webkit.messageHandlers.qbWitness.postMessage("");
)";

}  // namespace

StorageWitness::StorageWitness(WebKitWebView* page, const std::string& origin) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string pattern = origin + "/*";
  const char* allow_list[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(kWitnessScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);

  // Related to the page's view, so in the page's web process: no process to
  // start. It still hears the page's changes only from the network process:
  // a web process applies a change to its own documents' copy at once but
  // tells none of them; their events come when the storage has applied it.
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", page, "user-content-manager", content, nullptr)));
  g_object_unref(content);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  // An empty document of our origin: nothing is fetched, nothing of the
  // interface runs there.
  webkit_web_view_load_html(view_, "<!doctype html>", (origin + "/").c_str());
}

StorageWitness::~StorageWitness() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  gtk_widget_destroy(GTK_WIDGET(view_));
  g_object_unref(view_);
}

std::string StorageWitness::mark_script(const std::string& token) {
  // A failing write (local storage full) answers false: no event will come.
  const std::string key = std::string("\"") + kMarkKey + "\"";
  return "(() => { try { localStorage.setItem(" + key + ", \"" + token + "\"); localStorage.removeItem(" + key +
         "); return true; } catch { return false; } })()";
}

gboolean StorageWitness::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*,
                                    gpointer self) {
  auto* witness = static_cast<StorageWitness*>(self);
  if (!jsc_value_is_string(value)) return TRUE;
  char* text = jsc_value_to_string(value);
  if (text[0] == '\0')
    witness->listening_ = true;
  else
    witness->heard_ = text;
  g_free(text);
  return TRUE;
}

void StorageWitness::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  static_cast<StorageWitness*>(self)->failed_ = true;
}

gboolean StorageWitness::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
  static_cast<StorageWitness*>(self)->failed_ = true;
  return FALSE;
}

}  // namespace qb::shell::gtk
