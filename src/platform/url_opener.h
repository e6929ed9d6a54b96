#pragma once
// Opens an address with the desktop's default handler for its scheme (the
// browser for http and https). Used by the shell's link opener, the tray's
// "Open Dashboard" and the OAuth sign-in.

#include <string>

#include "core/result.h"
#include "platform/system_failure.h"

namespace qb::platform {

// Any thread. Fails with the desktop's reason when no handler could be started.
Result<Unit, SystemFailure> open_url_with_default_handler(const std::string& url);

}  // namespace qb::platform
