#pragma once
// The setup hook and the handlers of the tray icon, its menu and window
// "main". All run on the UI thread.

#include <functional>
#include <memory>
#include <string>

#include "shell/shell.h"

namespace qb::app {

// The tray menu, in order: id and text of each item.
inline constexpr const char* kShowItem = "show";
inline constexpr const char* kDashboardItem = "dashboard";
inline constexpr const char* kQuitItem = "quit";

// Runs once when the event loop is ready and window "main" exists: builds the
// tray menu and icon, and hooks the window's close request. Errors of the
// tray operations are passed on unchanged.
Result<Unit, shell::Failure> setup_app(shell::AppHandle& app);

// The tray icon's pointer events: a released left click brings the window back.
void handle_tray_click(shell::TrayIcon& tray, const shell::TrayIconEvent& event);

// The tray menu's items, by exact id. The dashboard item opens PLATFORM_APP_BASE.
void handle_tray_menu(shell::AppHandle& app, const shell::MenuEvent& event);

// The program started again while it runs: window "main" comes back, as with
// "Show QuillBrook" (the only way back where no tray icon is shown).
void handle_second_launch(shell::AppHandle& app);

// The event hook of window "main": a close request hides the window instead.
void handle_window_event(shell::Window& window, shell::WindowEvent& event);

}  // namespace qb::app
