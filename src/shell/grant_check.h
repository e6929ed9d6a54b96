#pragma once
// The check the shell makes before a component command runs.

#include <string_view>

#include "core/result.h"
#include "shell/app_context.h"
#include "shell/failure.h"

namespace qb::shell {

// Glob match where '*' stands for any run of characters (including none).
bool glob_match(std::string_view pattern, std::string_view text);

// Succeeds when the grant admits `full_name` from this window and origin;
// otherwise fails with the rejection text "Command {cmd} not allowed by ACL".
Result<Unit, Failure> check_grant(const CapabilityGrant& grant, std::string_view full_name,
                                  std::string_view window_label, bool local_origin);

}  // namespace qb::shell
