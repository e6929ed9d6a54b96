// Tray icons through AppIndicator: the icon as a file, a menu of the
// configured items, and their clicks handed to the application.

#include <filesystem>

#include "platform/gtk/gtk_shell.h"

namespace qb::shell::gtk {

namespace {

void on_tray_item_activated(GtkMenuItem* widget, gpointer data) {
  auto* tray = static_cast<GtkTrayIcon*>(data);
  MenuEvent event{static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "qb-item-id"))};
  if (tray->settings().on_menu_event) tray->settings().on_menu_event(tray->app_handle(), event);
}

GtkWidget* make_tray_menu(GtkTrayIcon& tray) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : tray.settings().menu.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    g_object_set_data_full(G_OBJECT(widget), "qb-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(on_tray_item_activated), &tray);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace

Result<Unit, Failure> GtkShell::build_tray_icon(TrayIconSettings settings) {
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
  if (!tray->indicator) return Failure{"the tray icon could not be created"};
  app_indicator_set_title(tray->indicator, tray->settings().tooltip.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(make_tray_menu(*tray)));
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  // AppIndicator reports no pointer events on the icon itself (the menu opens
  // on any click), so on_icon_event is never called on this platform.
  tray_icons_.push_back(std::move(tray));
  return Unit{};
}

// AppIndicator takes icons by file: write the pixels as a PNG into a private runtime folder.
Result<std::string, Failure> GtkShell::write_tray_icon(const std::string& name, const Icon& icon) {
  auto dir = std::filesystem::path(g_get_user_runtime_dir()) / context_.config.identifier;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  GdkPixbuf* pixbuf = pixbuf_from_icon(icon);
  if (!pixbuf) return Failure{"the tray icon image is invalid"};
  GError* error = nullptr;
  std::string file = (dir / (name + ".png")).string();
  bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return Failure{"cannot write the tray icon: " + take_gerror(error)};
  return dir.string();
}

}  // namespace qb::shell::gtk
