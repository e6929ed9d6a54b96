#pragma once
// The program's own file, and starting a program in its place (the updater's
// restart).

#include <string>

#include "core/result.h"
#include "platform/system_failure.h"

namespace qb::platform {

// The file the running program was started from: the file named by APPIMAGE
// when the program runs unpacked from it (its executable lies under APPDIR),
// else the executable itself. APPIMAGE alone proves nothing: it is passed on
// to everything started from another packed program. Any thread.
Result<std::string, SystemFailure> running_program_file();

// Starts `program` with this process's arguments (argv[1..]) and environment,
// in a session of its own, and does not wait for it. Any thread.
Result<Unit, SystemFailure> start_program(const std::string& program);

}  // namespace qb::platform
