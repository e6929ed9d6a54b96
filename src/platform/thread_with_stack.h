#pragma once
// Runs one function on a new thread with a chosen stack size and waits for it.

#include <cstddef>
#include <functional>
#include <string>

#include "core/app_error.h"

namespace qb::platform {

// Starts a thread named `name` with `stack_bytes` of stack, runs `work` on it
// and joins it. Fails (without running `work`) when the thread cannot be
// started; the error's message is the system's reason.
Status run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes, std::function<void()> work);

}  // namespace qb::platform
