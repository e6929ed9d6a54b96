#pragma once
// The application's compiled-in configuration and its permission grant.

#include "shell/app_context.h"

namespace qb::config {

// The configured window "main".
inline constexpr const char* kMainWindowLabel = "main";

// The window's content security policy, before the shell adds script hashes.
std::string security_policy();

// The permission grant of window "main" (see grant.cc for the table).
shell::CapabilityGrant window_grant();

// Builds the complete application context around the embedded assets (moved in).
// Called once, on the context-creation thread.
shell::AppContext build_app_context(shell::AssetTable assets);

}  // namespace qb::config
