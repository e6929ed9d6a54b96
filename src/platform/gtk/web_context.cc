// The web context the window's view runs in: private data folders, the
// sandbox, no downloads, the embedded page under our own URI scheme, and
// WebDriver's automation when the program was started for it.

#include <sys/stat.h>

#include <filesystem>

#include "platform/gtk/gtk_shell.h"
#include "platform/private_directory.h"

namespace qb::shell::gtk {

namespace {

// The page calls the MCP server with fetch from its own origin, so our scheme
// is declared a real origin: secure (no mixed-content treatment) and allowed
// to make CORS requests, whose answers the server admits by origin. Declared
// rather than left to how a WebKit version treats an unregistered scheme.
void register_page_scheme_security(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

// The web process's sandbox binds folders under the runtime folder and
// keeps its bus proxy there; when it cannot, the web process never starts
// and WebKit aborts the whole program. Check first and fail with a message.
Result<Unit, Failure> check_sandbox_runtime_dir() {
  const std::string dir = g_get_user_runtime_dir();
  struct stat info {};
  const std::string webkit_dir = dir + "/webkitgtk";
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || g_mkdir_with_parents(webkit_dir.c_str(), 0700) != 0)
    return Failure{"the web view's sandbox cannot start: the runtime folder XDG_RUNTIME_DIR (" + dir +
                   ") is not a folder the program can write in"};
  return Unit{};
}

// Nothing is ever saved from the program's window.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

void on_scheme_request(WebKitURISchemeRequest* request, gpointer shell) {
  static_cast<GtkShell*>(shell)->serve(request);
}

// WebDriver's sessions drive the window's own view, never one of their own.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer shell) {
  return static_cast<GtkShell*>(shell)->main_web_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer shell) {
  const auto& package = static_cast<GtkShell*>(shell)->context().package;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, package.crate_name.c_str());
  webkit_application_info_set_version(info, package.version.major, package.version.minor, package.version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
}

}  // namespace

Result<Unit, Failure> GtkShell::create_web_context() {
  const std::string& id = context_.config.identifier;
  std::string data_dir = (std::filesystem::path(g_get_user_data_dir()) / id).string();
  std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / id).string();
  // The data folder holds every conversation in plain text: other accounts
  // must not read it, nor the cache. Made private before WebKit writes there.
  for (const auto& dir : {data_dir, cache_dir})
    if (auto made = platform::make_private_directory(dir); !made.ok()) return Failure{std::move(made).error().message};
  if (auto usable = check_sandbox_runtime_dir(); !usable.ok()) return usable;

  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  g_signal_connect(web_context_, "download-started", G_CALLBACK(on_download_started), nullptr);
  webkit_web_context_register_uri_scheme(web_context_, kScheme, on_scheme_request, this, nullptr);
  register_page_scheme_security(web_context_);
  if (automation_) enable_automation();
  return Unit{};
}

void GtkShell::enable_automation() {
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
}

// Answers a request under our scheme with the embedded file and its headers.
void GtkShell::serve(WebKitURISchemeRequest* request) {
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

}  // namespace qb::shell::gtk
