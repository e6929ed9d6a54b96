#pragma once
// The nine credential commands, built from the credential name they serve.
// They run on the main thread (CommandMode::kImmediate) and answer the stored
// text, or null.

#include <string_view>

#include "app/command_table.h"
#include "core/app_error.h"

namespace qb::app {

// get_*: the stored text as a JSON string, or null when there is no entry.
CommandFn get_credential_command(std::string_view credential);

// set_*: checks the text argument `key` with `rule`, then stores it unchanged; answers null.
using CredentialRule = Status (*)(std::string_view value);
CommandFn set_credential_command(std::string_view credential, std::string_view key, CredentialRule rule);

// delete_*: removes the entry (none is fine); answers null.
CommandFn delete_credential_command(std::string_view credential);

}  // namespace qb::app
