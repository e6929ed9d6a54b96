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
  Status show() override { return record("show", fail_show); }
  Status unminimize() override { return record("unminimize"); }
  Status set_focus() override { return record("set_focus"); }
  Status hide() override {
    visible = false;
    return record("hide");
  }
  Result<std::string> title() const override { return title_text; }
  Status set_title(const std::string& title) override {
    title_text = title;
    return record("set_title");
  }
  Result<bool> is_visible() const override { return visible; }
  Result<bool> is_maximized() const override { return false; }
  Status toggle_maximize() override { return record("toggle_maximize"); }
  void on_window_event(std::function<void(WindowEvent&)> h) override { hook = std::move(h); }

 private:
  Status record(const char* call, bool fail = false) {
    calls.push_back(call);
    if (fail) return AppError(ValidationError{std::string(call) + " failed"});
    if (call == std::string("show")) visible = true;
    return ok_status();
  }
};

class FakeApp;

class FakeTray final : public TrayIcon {
 public:
  FakeTray(AppHandle& app, TrayIconSettings s) : app_(app), settings(std::move(s)) {}
  const std::string& id() const override { return id_; }
  AppHandle& app_handle() override { return app_; }

 private:
  AppHandle& app_;
  std::string id_ = "tray-1";

 public:
  TrayIconSettings settings;
};

class FakeApp final : public AppHandle {
 public:
  std::shared_ptr<FakeWindow> main_window = std::make_shared<FakeWindow>();
  bool has_window = true;
  std::vector<int> exits;
  std::vector<std::string> opened_urls;
  std::vector<std::unique_ptr<FakeTray>> trays;
  bool fail_tray = false;
  AppContext app_context;

  std::shared_ptr<Window> get_window(std::string_view label) override {
    if (!has_window || label != "main") return nullptr;
    return main_window;
  }
  void exit(int status) override { exits.push_back(status); }
  Status open_url(const std::string& url) override {
    opened_urls.push_back(url);
    return ok_status();
  }
  Status build_tray_icon(TrayIconSettings settings) override {
    if (fail_tray) return AppError(ValidationError{"no tray"});
    trays.push_back(std::make_unique<FakeTray>(*this, std::move(settings)));
    return ok_status();
  }
  const AppContext& context() const override { return app_context; }
};

}  // namespace qb::shell::testing
