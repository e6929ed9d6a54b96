/*
 * In-memory window, tray and application handles for shell tests. FakeWindow appends each mutating
 * call's name to calls and keeps its title and visibility in plain fields. FakeApp owns one shared
 * main window, which it hands out only for the label "main" while has_window is set. It also
 * records exit codes and opened URLs and builds FakeTray objects that keep a reference back to it.
 * Setting fail_show or fail_tray makes show or tray building return a Failure.
 */
#pragma once
// In-memory stand-ins for the shell's window, tray icon and application
// handle: they record what the handlers asked of them.

#include <string>
#include <vector>

#include "shell/shell.h"

namespace qb::shell::testing {

class FakeWindow final : public Window {
 public:
  std::vector<std::string> calls;
  std::string title_text;
  bool visible = true;
  bool fail_show = false;
  std::function<void(WindowEvent&)> hook;

  std::string label() const override { return "main"; }
  Result<Unit, Failure> show() override { return record("show", fail_show); }
  Result<Unit, Failure> unminimize() override { return record("unminimize"); }
  Result<Unit, Failure> set_focus() override { return record("set_focus"); }
  Result<Unit, Failure> hide() override {
    visible = false;
    return record("hide");
  }
  Result<std::string, Failure> title() const override { return title_text; }
  Result<Unit, Failure> set_title(const std::string& title) override {
    title_text = title;
    return record("set_title");
  }
  Result<bool, Failure> is_visible() const override { return visible; }
  Result<bool, Failure> is_maximized() const override { return false; }
  Result<Unit, Failure> toggle_maximize() override { return record("toggle_maximize"); }
  void on_window_event(std::function<void(WindowEvent&)> h) override { hook = std::move(h); }

 private:
  // The name is recorded even when the call fails; only a show that succeeds sets visible back to
  // true.
  Result<Unit, Failure> record(const char* call, bool fail = false) {
    calls.push_back(call);
    if (fail) return Failure{std::string(call) + " failed"};
    if (call == std::string("show")) visible = true;
    return Unit{};
  }
};

class FakeApp;

class FakeTray final : public TrayIcon {
 public:
  // Keeps a reference to the app; FakeApp owns its trays, so the app outlives them.
  FakeTray(AppHandle& app, TrayIconSettings s) : app_(app), settings(std::move(s)) {}
  const std::string& id() const override { return id_; }
  AppHandle& app_handle() override { return app_; }

 private:
  AppHandle& app_;
  // Every tray reports the same id.
  std::string id_ = "tray-1";

 public:
  TrayIconSettings settings;
};

class FakeApp final : public AppHandle {
 public:
  // Shared, so what a handler changes through get_window is what the test reads back here.
  std::shared_ptr<FakeWindow> main_window = std::make_shared<FakeWindow>();
  bool has_window = true;
  std::vector<int> exits;
  std::vector<std::string> opened_urls;
  std::vector<std::unique_ptr<FakeTray>> trays;
  bool fail_tray = false;
  AppContext app_context;

  // Returns null when has_window is false or for any label but "main".
  std::shared_ptr<Window> get_window(std::string_view label) override {
    if (!has_window || label != "main") return nullptr;
    return main_window;
  }
  void exit(int status) override { exits.push_back(status); }
  Result<Unit, Failure> open_url(const std::string& url) override {
    opened_urls.push_back(url);
    return Unit{};
  }
  Result<Unit, Failure> build_tray_icon(TrayIconSettings settings) override {
    // Nothing is recorded when building fails, so trays stays as it was.
    if (fail_tray) return Failure{"no tray"};
    trays.push_back(std::make_unique<FakeTray>(*this, std::move(settings)));
    return Unit{};
  }
  const AppContext& context() const override { return app_context; }
};

}  // namespace qb::shell::testing
