// The orderly end after the event loop: the window and tray go at once, the
// page saves what it holds back, the program waits until WebKit's storage
// has taken that last save, the web views and their context are released,
// and WebKit's helper processes get a bounded time to finish.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gtk/gtk_shell.h"

namespace qb::shell::gtk {

namespace {

// How long the page may take to save what it holds back before its view
// closes. A page that has not answered by then is stuck in a script.
constexpr gint64 kPageFlushBound = 2 * G_USEC_PER_SEC;
// How long the page's last save may take to land in WebKit's storage and
// WebKit's helper processes to write local storage out and end on their own,
// together. A long history written once more takes a few seconds on a busy
// machine; past this they are stuck.
constexpr gint64 kHelpersBound = 30 * G_USEC_PER_SEC;
// Tells the page that it is about to close: the interface saves what it was
// holding back (its listener runs synchronously within the dispatch).
constexpr const char* kBeforeCloseScript = R"(window.dispatchEvent(new Event("qb-before-close")))";

struct Helper {
  pid_t pid;
  bool web_process;  // runs the page's scripts
};

// WebKit's live helper processes below this one, with the sandbox's
// bubblewrap and bus proxy and what runs inside them. Other children (a
// browser the link opener started) are left alone.
std::vector<Helper> webkit_helper_processes() {
  struct Process {
    Helper helper;
    bool webkit;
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
      const bool webkit = comm.starts_with("WebKit") || comm == "bwrap" || comm == "xdg-dbus-proxy";
      // The kernel keeps 15 characters of a name: "WebKitWebProces".
      const bool web_process = comm.starts_with("WebKitWebProces");
      children[static_cast<pid_t>(parent)].push_back({{static_cast<pid_t>(std::atol(name)), web_process}, webkit});
    }
    g_free(stat);
  }
  g_dir_close(proc);
  std::vector<Helper> found;
  std::vector<pid_t> pending{getpid()};
  while (!pending.empty()) {
    pid_t pid = pending.back();
    pending.pop_back();
    for (const Process& child : children[pid]) {
      // Below a helper everything belongs to it (the sandbox names its own processes).
      if (!child.webkit && pid == getpid()) continue;
      found.push_back(child.helper);
      pending.push_back(child.helper.pid);
    }
  }
  return found;
}

// Runs what the event loop has ready until `finished` says so or the
// deadline passes; whether it finished.
template <typename Finished>
bool run_loop_until(gint64 deadline, Finished finished) {
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (finished()) return true;
    if (g_get_monotonic_time() >= deadline) return false;
    g_usleep(5000);
  }
}

void end_helpers(bool web_processes_only) {
  for (const Helper& helper : webkit_helper_processes())
    if (helper.web_process || !web_processes_only) ::kill(helper.pid, SIGKILL);
}

}  // namespace

// What the page stored last reaches the disk through WebKit's helper
// processes: the page's call returns at once, its web process hands the value
// to the network process, and that one writes it into its database behind the
// page; releasing the views at once may drop a value still on its way (a
// large one more likely than not). So: off the screen at once, the page saves
// what it holds back, the storage witness confirms that the save has landed,
// then the views and their context are released and the helpers get what is
// left of a generous bound to commit and end on their own.
void GtkShell::close_web_views() {
  for (auto& [label, window] : windows_) gtk_widget_hide(GTK_WIDGET(window->gtk_window()));
  for (auto& tray : tray_icons_)
    if (tray->indicator) app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_PASSIVE);
  gdk_display_flush(gdk_display_get_default());

  const gint64 deadline = g_get_monotonic_time() + kHelpersBound;
  // A page closed under the program (WebDriver's session end), or one that
  // stopped working, is not asked.
  bool page_running = !page_closed_ && main_web_view();
  for (auto& [label, window] : windows_) page_running = page_running && !window->page_error;
  if (page_running) confirm_last_save(deadline);

  // Handles go first, so that nothing reaching a window by its label from
  // here on (a tray click, a late command) meets a destroyed widget.
  auto windows = std::move(windows_);
  windows_.clear();
  for (auto& [label, window] : windows) {
    if (window->web_view) webkit_web_view_try_close(window->web_view);
    gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
    // A view put aside for an error is not the window's to destroy.
    if (window->page_error) {
      gtk_widget_destroy(GTK_WIDGET(window->web_view));
      g_object_unref(window->web_view);
    }
    window->web_view = nullptr;
  }
  g_clear_object(&web_context_);
  run_loop_until(deadline, [] { return webkit_helper_processes().empty(); });
  // Still running after the bound: stuck, and they must not outlive the program.
  end_helpers(false);
}

// The page saves what it holds back; then it writes a mark, and once the
// witness hears the storage remove it, everything the page wrote before has
// landed: the storage applies one page's changes in the order it made them.
void GtkShell::confirm_last_save(gint64 deadline) {
  struct Answers {
    std::optional<bool> saved;
    std::optional<bool> marked;
  };
  // Shared with the callbacks, which may come after this returns.
  auto answers = std::make_shared<Answers>();
  // First, before the witness loads: what the page holds back is saved as it
  // stands when the end began.
  evaluate_script(kBeforeCloseScript, [answers](bool) { answers->saved = true; });
  // The page's origin: ours, or the development server's.
  StorageWitness witness(main_web_view(), own_origins_.back());
  // A page stuck in a script never answers, and its web process does not end
  // with its view; what it stored before is already on its way.
  if (!run_loop_until(g_get_monotonic_time() + kPageFlushBound, [&] { return answers->saved.has_value(); })) {
    std::fprintf(stderr, "the page did not save before closing: it is stuck in a script\n");
    end_helpers(true);
    return;
  }
  const char* unconfirmed = nullptr;
  if (!run_loop_until(deadline, [&] { return witness.listening() || witness.failed(); }) || witness.failed()) {
    unconfirmed = "the view that hears local storage did not start";
  } else {
    gchar* token = g_uuid_string_random();
    const std::string mark = token;
    g_free(token);
    evaluate_script(StorageWitness::mark_script(mark), [answers](bool written) { answers->marked = written; });
    if (!run_loop_until(deadline, [&] {
          return (answers->marked.has_value() && !*answers->marked) || witness.heard(mark) || witness.failed();
        }))
      unconfirmed = "local storage did not take it in time";
    else if (!witness.heard(mark))
      unconfirmed = answers->marked.value_or(true) ? "the view that hears local storage ended"
                                                   : "the page could not write its mark (local storage full?)";
  }
  // The helpers still get the rest of the bound to write out what they hold.
  if (unconfirmed) std::fprintf(stderr, "the page's last save was not confirmed: %s\n", unconfirmed);
}

}  // namespace qb::shell::gtk
