// The program's windows: the handle the application holds, and making a
// window from its configuration with the web view inside.

#include "platform/gtk/gtk_shell.h"

namespace qb::shell::gtk {

namespace {

// GTK destroys the window when this returns FALSE, so the hook's prevented close (TRUE) keeps it
// open; a window without a hook reports whatever a fresh event holds.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer handle) {
  return static_cast<GtkWindowHandle*>(handle)->emit(WindowEvent::Kind::kCloseRequested);
}

// FALSE lets GTK's own focus handling run after the hook.
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer handle) {
  static_cast<GtkWindowHandle*>(handle)->emit(WindowEvent::Kind::kFocused);
  return FALSE;
}

// A limit set on one side only gets a filler for the other: minimums 0, maximums G_MAXINT16, so
// max_width 800 alone gives 800 by 32767. With no limit at all, no hints are passed.
void apply_size_limits(GtkWindow* window, const WindowConfig& config) {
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
}

}  // namespace

// Rowstride is width * 4 for 8-bit RGBA with alpha, e.g. 32 pixels wide gives 128 bytes per row.
// No destroy callback is passed, so the pixbuf never frees the pixels.
GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
  // The icon's pixels are constants of the program, so the pixbuf may point at them.
  return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width) * 4, nullptr, nullptr);
}

Result<Unit, Failure> GtkWindowHandle::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  return Unit{};
}

Result<Unit, Failure> GtkWindowHandle::unminimize() {
  gtk_window_deiconify(window_);
  return Unit{};
}

Result<Unit, Failure> GtkWindowHandle::set_focus() {
  gtk_window_present(window_);
  return Unit{};
}

Result<Unit, Failure> GtkWindowHandle::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  return Unit{};
}

Result<std::string, Failure> GtkWindowHandle::title() const {
  const char* title = gtk_window_get_title(window_);
  return std::string(title ? title : "");
}

Result<Unit, Failure> GtkWindowHandle::set_title(const std::string& title) {
  gtk_window_set_title(window_, title.c_str());
  return Unit{};
}

Result<bool, Failure> GtkWindowHandle::is_visible() const {
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

Result<bool, Failure> GtkWindowHandle::is_maximized() const {
  return static_cast<bool>(gtk_window_is_maximized(window_));
}

Result<Unit, Failure> GtkWindowHandle::toggle_maximize() {
  if (gtk_window_is_maximized(window_))
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
  return Unit{};
}

// Each call builds a fresh event; the hook may mark the close prevented, which is what the caller
// receives.
bool GtkWindowHandle::emit(WindowEvent::Kind kind) {
  WindowEvent event(kind);
  if (hook_) hook_(event);
  return event.close_prevented();
}

// Assigning into windows_ replaces any earlier window of the same label. The map's shared pointer
// keeps the handle alive, since the signal callbacks only get its raw pointer.
void GtkShell::create_window(const WindowConfig& config) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  auto handle = std::make_shared<GtkWindowHandle>(config.label, window);
  windows_[config.label] = handle;

  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(window, config.resizable);
  apply_size_limits(window, config);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // gtk_window_set_icon takes its own reference, so ours is dropped at once.
  if (GdkPixbuf* icon = pixbuf_from_icon(context_.default_window_icon)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }

  WebKitWebView* view = create_web_view(*handle);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), handle.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), handle.get());

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  handle->page_url = dev_server_ ? context_.config.dev_url : std::string(kOrigin) + "/" + config.url;
  load_page(*handle);
  if (config.visible) gtk_widget_show_all(GTK_WIDGET(window));
  // Focus is asked only for a shown window; on a hidden one it does nothing.
  if (config.focus && config.visible) gtk_window_present(window);
}

}  // namespace qb::shell::gtk
