#pragma once
// The shell's "updater" component: `check` and `download_and_install`, run
// on worker threads; nothing here touches the UI. Its settings come from the
// application context (component settings "updater").

#include <functional>
#include <memory>
#include <string>

#include "net/http_client.h"
#include "shell/shell.h"
#include "updater/update_failure.h"

namespace qb::updater {

struct UpdaterServices {
  net::HttpClientFactory http_client_factory;
  // Runs a task off the UI thread; should the task throw, `call` (the call it
  // answers) is rejected. Any thread.
  std::function<void(std::function<void()> task, std::shared_ptr<shell::Reply> call)> run_task;
  // The file to replace: the running program (or the file it was packed in). Worker thread.
  std::function<Result<std::string, UpdateFailure>()> install_target;
  // Told the installed file just before the component ends the program with
  // status 0, so that it is started once the program has ended. Worker thread.
  std::function<void(const std::string& program)> on_installed;
};

// Commands:
//   check {}  -> null when no newer version is published, else
//                {"rid", "currentVersion", "version", "notes", "pubDate"}
//   download_and_install {"rid": the check's rid, "onEvent": a channel}
//             -> progress on the channel; on success the program ends with status 0.
// Failures reject with a plain text.
std::unique_ptr<shell::Component> make_updater_component(UpdaterServices services);

}  // namespace qb::updater
