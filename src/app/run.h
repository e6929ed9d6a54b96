#pragma once

namespace qb::app {

// Assembles the shell (components, command handler, setup hook), builds the
// application context on its own 8 MiB thread and runs the event loop. Never
// returns: the process ends with the shell's exit status, or 101 when
// start-up fails.
[[noreturn]] void run();

// The program's main function: calls run.
[[noreturn]] void app_main();

}  // namespace qb::app
