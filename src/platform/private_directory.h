#pragma once
// Folders only the program's own account may enter.

#include <string>

#include "core/result.h"
#include "platform/system_failure.h"

namespace qb::platform {

// Creates `path` (and missing parents, with the usual permissions) and makes
// the folder itself readable, writable and enterable by its owner only (0700),
// tightening it when it already exists. Fails with the system's reason when
// the folder cannot be made or its mode cannot be set.
Result<Unit, SystemFailure> make_private_directory(const std::string& path);

}  // namespace qb::platform
