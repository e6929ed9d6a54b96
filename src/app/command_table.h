#pragma once
// The fourteen application commands: one table that names each command, says
// where it runs, lists its arguments in reading order and points at its
// implementation. The dispatcher is driven by this table alone.
//
// Adding a command is one change: its entry in command_table.cc.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/arguments.h"
#include "app/services.h"
#include "core/app_error.h"

namespace qb::app {

enum class CommandMode {
  kImmediate,  // runs on the thread that delivered the call (the main thread) and answers before returning
  kTask,       // runs on a TaskPool worker; the call is answered when it completes
};

// A command's work once its arguments are read: the answer's JSON text, or an
// AppError. Task commands run on worker threads, several at once, and must
// touch only the thread-safe members of Services. Should not throw; the
// dispatcher turns an escaped exception into a plain-text rejection.
using CommandFn = std::function<Result<std::string>(const Args& args, const Services& services)>;

struct CommandEntry {
  std::string_view name;  // matched exactly: case-sensitive, no trimming
  CommandMode mode;
  std::vector<ArgSpec> args;  // read in this order before `run`
  CommandFn run;
};

// The application's fourteen commands, in a fresh vector.
std::vector<CommandEntry> command_table();

// Stand-in for a command this build does not implement yet: rejects with the
// validation error "The command {name} is not available in this build.".
CommandFn not_available(std::string_view name);

}  // namespace qb::app
