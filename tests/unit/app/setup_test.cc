/*
 * Tests setup_app on a FakeApp. It must create one tray with a three-item menu and install a
 * window hook that turns every close request into a hide; if the tray fails, the error is returned
 * before the hook is installed. click_installed_handler runs the setup and then calls the tray's
 * icon handler directly. Only a released left click brings the window back, through show,
 * unminimize and set_focus in that order, and handle_tray_menu acts only on exact item ids.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "tests/unit/shell/fake_shell.h"

namespace qb::app {
namespace {

using shell::MouseButton;
using shell::MouseButtonState;
using shell::TrayIconEvent;
using shell::WindowEvent;
using shell::testing::FakeApp;
using shell::testing::FakeTray;

// The calls that bringing the window back makes, compared as a whole list, so their order matters.
const std::vector<std::string> kBroughtBack{"show", "unminimize", "set_focus"};

TEST(Setup, BuildsTheTrayMenuAndHooksTheWindow) {
  FakeApp app;
  ASSERT_TRUE(setup_app(app).ok());
  ASSERT_EQ(app.trays.size(), 1u);
  const auto& tray = app.trays[0]->settings;
  EXPECT_EQ(tray.tooltip, "QuillBrook");
  EXPECT_TRUE(tray.menu_on_left_click);
  ASSERT_EQ(tray.menu.items.size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {"show", "Show QuillBrook"}, {"dashboard", "Open Dashboard"}, {"quit", "Quit"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tray.menu.items[i].id, expected[i].first);
    EXPECT_EQ(tray.menu.items[i].text, expected[i].second);
    EXPECT_TRUE(tray.menu.items[i].enabled);
  }
  ASSERT_TRUE(app.main_window->hook);

  // Closing, again and again, only hides the window.
  for (int i = 0; i < 3; ++i) {
    // A fresh event each round shows that every close request is stopped, not just the first, and
    // that each one adds a hide.
    WindowEvent close(WindowEvent::Kind::kCloseRequested);
    app.main_window->hook(close);
    EXPECT_TRUE(close.close_prevented());
  }
  EXPECT_FALSE(app.main_window->visible);
  EXPECT_TRUE(app.exits.empty());

  WindowEvent focus(WindowEvent::Kind::kFocused);
  app.main_window->hook(focus);
  EXPECT_FALSE(focus.close_prevented());
  // The focus event adds no call, so the three hides are all that is recorded.
  EXPECT_EQ(app.main_window->calls, (std::vector<std::string>{"hide", "hide", "hide"}));
}

TEST(Setup, ATrayFailureEndsTheHookBeforeTheWindowIsHooked) {
  FakeApp app;
  app.fail_tray = true;
  auto status = setup_app(app);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "no tray");
  // An empty hook proves setup_app returned at the tray step, before the window step.
  EXPECT_FALSE(app.main_window->hook);
}

// Clicks on the tray icon itself. The AppIndicator tray of the Linux shell
// reports none (any click opens the menu), so there the shell never calls this
// handler; it runs where a shell reports icon events. The tests drive the
// handler that the setup installs, as such a shell would.
void click_installed_handler(FakeApp& app, const TrayIconEvent& event) {
  // An ASSERT inside a void helper returns only from the helper, so the caller's checks still run
  // after a setup failure.
  ASSERT_TRUE(setup_app(app).ok());
  auto& tray = *app.trays.at(0);
  ASSERT_TRUE(tray.settings.on_icon_event);
  tray.settings.on_icon_event(tray, event);
}

TEST(TrayClick, OnlyAReleasedLeftClickBringsTheWindowBack) {
  struct Case {
    TrayIconEvent::Kind kind;
    MouseButton button;
    MouseButtonState state;
    bool acts;
  } cases[] = {
      {TrayIconEvent::Kind::kClick, MouseButton::kLeft, MouseButtonState::kUp, true},
      {TrayIconEvent::Kind::kClick, MouseButton::kLeft, MouseButtonState::kDown, false},
      {TrayIconEvent::Kind::kClick, MouseButton::kRight, MouseButtonState::kUp, false},
      {TrayIconEvent::Kind::kClick, MouseButton::kMiddle, MouseButtonState::kUp, false},
      {TrayIconEvent::Kind::kDoubleClick, MouseButton::kLeft, MouseButtonState::kUp, false},
      {TrayIconEvent::Kind::kEnter, MouseButton::kLeft, MouseButtonState::kUp, false},
      {TrayIconEvent::Kind::kMove, MouseButton::kLeft, MouseButtonState::kUp, false},
      {TrayIconEvent::Kind::kLeave, MouseButton::kLeft, MouseButtonState::kUp, false},
  };
  for (const auto& c : cases) {
    FakeApp app;
    click_installed_handler(app, TrayIconEvent{c.kind, c.button, c.state});
    EXPECT_EQ(app.main_window->calls, c.acts ? kBroughtBack : std::vector<std::string>{});
  }
}

TEST(TrayClick, FailuresAreIgnoredAndAMissingWindowIsNothing) {
  FakeApp app;
  app.main_window->fail_show = true;
  // A default TrayIconEvent must count as the acting click. All three calls are still made even
  // though show fails.
  click_installed_handler(app, TrayIconEvent{});
  EXPECT_EQ(app.main_window->calls, kBroughtBack);

  FakeApp windowless;
  windowless.has_window = false;
  click_installed_handler(windowless, TrayIconEvent{});
  // Without a window the handler makes no call at all.
  EXPECT_TRUE(windowless.main_window->calls.empty());
}

TEST(TrayMenu, ItemsByExactId) {
  FakeApp app;
  handle_tray_menu(app, {"show"});
  EXPECT_EQ(app.main_window->calls, kBroughtBack);

  app.main_window->calls.clear();
  app.main_window->visible = false;
  handle_tray_menu(app, {"dashboard"});
  // "dashboard" opens the configured base URL and leaves the window alone.
  EXPECT_EQ(app.opened_urls, std::vector<std::string>{settings::kPlatformAppBase});
  EXPECT_TRUE(app.main_window->calls.empty());  // hidden stays hidden
  EXPECT_FALSE(app.main_window->visible);

  // Near misses (a longer id, a different case, empty text, a trailing space) neither touch the
  // window nor exit.
  for (const char* other : {"show-all", "Show", "", "quit "}) handle_tray_menu(app, {other});
  EXPECT_TRUE(app.main_window->calls.empty());
  EXPECT_TRUE(app.exits.empty());

  handle_tray_menu(app, {"quit"});
  // "quit" exits once, with code 0.
  EXPECT_EQ(app.exits, std::vector<int>{0});
}

}  // namespace
}  // namespace qb::app
