/*
 * Builds the tray icon with its three-item menu and hooks the close request of window "main", then
 * routes tray clicks, menu picks and second launches to one of three actions: bring the window
 * back, open the dashboard address, or exit. A close request is vetoed and the window hidden
 * instead. bring_back is the shared path back to the window.
 */
#include "app/setup.h"

#include "build_settings.h"
#include "config/app_configuration.h"

namespace qb::app {

namespace {

// Show, unminimize, focus, in this order; each failure is ignored.
void bring_back(shell::AppHandle& app) {
  // The window is looked up by label each time; when it is absent, nothing happens.
  auto window = app.get_window(config::kMainWindowLabel);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace

Result<Unit, shell::Failure> setup_app(shell::AppHandle& app) {
  shell::Menu menu{{
      {kShowItem, "Show QuillBrook", true},
      {kDashboardItem, "Open Dashboard", true},
      {kQuitItem, "Quit", true},
  }};

  shell::TrayIconSettings tray;
  tray.icon = app.context().default_window_icon;
  tray.tooltip = "QuillBrook";
  tray.menu = std::move(menu);
  tray.on_menu_event = handle_tray_menu;
  tray.on_icon_event = handle_tray_click;
  tray.menu_on_left_click = true;
  // A tray failure returns here, before the close hook below is installed.
  if (auto status = app.build_tray_icon(std::move(tray)); !status.ok()) return status;

  if (auto window = app.get_window(config::kMainWindowLabel)) {
    // The hook holds its own handle to the window.
    window->on_window_event([window](shell::WindowEvent& event) { handle_window_event(*window, event); });
  }
  return Unit{};
}

void handle_tray_click(shell::TrayIcon& tray, const shell::TrayIconEvent& event) {
  // Only a released left click counts, so one click brings the window back once rather than on
  // both press and release.
  if (event.kind != shell::TrayIconEvent::Kind::kClick || event.button != shell::MouseButton::kLeft ||
      event.button_state != shell::MouseButtonState::kUp)
    return;
  bring_back(tray.app_handle());
}

void handle_tray_menu(shell::AppHandle& app, const shell::MenuEvent& event) {
  if (event.id == kShowItem) {
    bring_back(app);
  } else if (event.id == kDashboardItem) {
    (void)app.open_url(settings::kPlatformAppBase);
  } else if (event.id == kQuitItem) {
    app.exit(0);
  }
}

void handle_second_launch(shell::AppHandle& app) { bring_back(app); }

void handle_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEvent::Kind::kCloseRequested) return;
  // The close must be vetoed before hiding so that the window object survives and bring_back can
  // find it again.
  event.prevent_close();
  (void)window.hide();
}

}  // namespace qb::app
