// The shell on GTK 3 + WebKitGTK 4.1: its event loop, how the session's
// signals end it, and the application handle's entries.

#include "platform/gtk/gtk_shell.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "platform/url_opener.h"
#include "shell/mail_link.h"
#include "shell/navigation.h"

namespace qb::shell {

namespace gtk {

namespace {

std::vector<std::string>& process_arguments() {
  static std::vector<std::string> args;
  return args;
}

gboolean run_posted_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Ended by the session (logout, kill): leave like "Quit", so what the page
// stored last is kept.
gboolean on_session_signal(gpointer data) {
  static_cast<GtkShell*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool has_flag(const char* flag) {
  for (const auto& arg : process_arguments())
    if (arg == flag) return true;
  return false;
}

void post_to_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_task, new std::function<void()>(std::move(task)), free_posted_task);
}

std::string take_gerror(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

GtkShell::GtkShell(ShellBuilder builder, AppContext context)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      bridge_(BridgeBackend{post_to_main,
                            [this](const std::string& script, std::function<void()> done) {
                              evaluate_script(script, [done = std::move(done)](bool) { done(); });
                            }},
              builder_.components, builder_.command_handler, context_.grant) {}

Result<int, Failure> GtkShell::run() {
  if (!gtk_init_check(nullptr, nullptr)) return Failure{"cannot open the display"};
  automation_ = has_flag("--automation");
  dev_server_ = context_.config.use_dev_url;
  own_origins_ = {kOrigin};
  if (dev_server_) own_origins_.push_back(origin_of(context_.config.dev_url));
  if (auto created = create_web_context(); !created.ok()) return std::move(created).error();

  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_session_signal, this);

  // The event loop is ready once it runs its first idle callback.
  post_to_main([this] { on_loop_ready(); });
  gtk_main();
  // The loop's status is final: what runs while the views are torn down
  // (their "close" signals, a late Quit) changes nothing.
  loop_ended_ = true;
  refuse_later_launches();
  close_web_views();
  return exit_status_;
}

std::shared_ptr<Window> GtkShell::get_window(std::string_view label) {
  auto found = windows_.find(std::string(label));
  return found == windows_.end() ? nullptr : found->second;
}

void GtkShell::exit(int status) {
  post_to_main([this, status] { end_loop(status); });
}

// Both roads out (the opener command and a clicked link) pass here, so mail
// links lose their attachment fields whichever way they come.
Result<Unit, Failure> GtkShell::open_url(const std::string& url) {
  auto opened = platform::open_url_with_default_handler(without_mail_attachments(url));
  if (!opened.ok()) return Failure{std::move(opened).error().message};
  return Unit{};
}

void GtkShell::end_loop(int status) {
  if (loop_ended_) return;
  loop_ended_ = true;
  exit_status_ = status;
  // A launch from now on waits for this program's end instead of handing over.
  refuse_later_launches();
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkShell::on_loop_ready() {
  for (const auto& config : context_.config.windows)
    if (config.create) create_window(config);
  if (builder_.setup) {
    auto status = builder_.setup(*this);
    if (!status.ok()) {
      std::fprintf(stderr, "error while setting up QuillBrook Desktop: %s\n", status.error().message.c_str());
      end_loop(101);
      return;
    }
  }
  serve_later_launches([this] {
    if (builder_.second_launch && !loop_ended_) builder_.second_launch(*this);
  });
}

}  // namespace gtk

void set_process_arguments(int argc, char** argv) { gtk::process_arguments().assign(argv, argv + argc); }

Result<int, Failure> run_shell(ShellBuilder builder, AppContext context) {
  // The shell lives until the process ends: worker threads may still hold
  // answers for it while the process is exiting.
  auto* shell = new gtk::GtkShell(std::move(builder), std::move(context));
  return shell->run();
}

}  // namespace qb::shell
