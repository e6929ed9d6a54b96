#pragma once
// The answer rule: how a command's outcome answers the page's call.

#include <string>

#include "core/app_error.h"
#include "shell/invocation.h"

namespace qb::app {

// The JSON text a command with nothing to return (or an absent text) answers.
inline constexpr const char* kNullAnswer = "null";

// A value (the answer's JSON text, written by the command's own writer)
// resolves the call; an AppError rejects it with its object (app_error_to_text).
// Never throws: the error is written lossily. Any thread.
void answer_with(shell::Reply& reply, Result<std::string> answer);

}  // namespace qb::app
