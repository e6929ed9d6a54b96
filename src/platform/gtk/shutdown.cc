// The orderly end after the event loop: the web views and their context
// go first, WebKit's helper processes get a bounded moment to finish.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/gtk/gtk_shell.h"

namespace qb::shell::gtk {

namespace {

// WebKit's live helper processes below this one, with the sandbox's
// bubblewrap and bus proxy and what runs inside them. Other children (a
// browser the link opener started) are left alone.
std::vector<pid_t> webkit_helper_processes() {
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

// A helper still running after the grace period is stuck (a page whose
// script never returns does not notice its view going away): it must not
// outlive the program.
void end_remaining_helpers() {
  for (pid_t pid : webkit_helper_processes()) ::kill(pid, SIGKILL);
}

}  // namespace

// What the page stored last reaches the disk through WebKit's helper
// processes, which write it out as they shut down. Ending the process right
// after the event loop would lose it, so the web views and their context
// are released first and the helpers get a bounded moment to finish.
void GtkShell::close_web_views() {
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

}  // namespace qb::shell::gtk
