#pragma once
// Runs one function on a new thread with a chosen stack size and waits for it.

#include <cstddef>
#include <functional>
#include <string>

#include "core/result.h"
#include "platform/system_failure.h"

namespace qb::platform {

// Starts a thread named `name` with `stack_bytes` of stack, runs `work` on it
// and joins it. Fails (without running `work`) when the thread cannot be
// started; the failure's message is the system's reason.
Result<Unit, SystemFailure> run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes,
                                                     std::function<void()> work);

}  // namespace qb::platform
