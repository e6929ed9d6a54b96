#pragma once
// The shell's components: its core areas (application, window) and the link
// opener. Each command named here must also be listed in the grant table
// (config/) for the page to reach it.

#include <memory>

#include "shell/shell.h"

namespace qb::shell {

// "app": name, version, identifier.
std::unique_ptr<Component> make_app_component();
// "window": queries of the calling window (title, is_visible, is_maximized),
// toggle_maximize, and set_title (which the default grant does not admit).
std::unique_ptr<Component> make_window_component();
// "opener": open_url within the grant's URL patterns (a mail link without
// the fields that would attach files, see mail_link.h); its page script turns
// qualifying link clicks into open_url calls.
std::unique_ptr<Component> make_opener_component();

// Answers a call with a command's outcome: a value as JSON, a failure as its plain message.
void answer_component_call(Reply& reply, const Result<nlohmann::json, Failure>& outcome);

}  // namespace qb::shell
