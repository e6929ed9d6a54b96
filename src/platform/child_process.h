#pragma once
// Runs one external program to completion with piped standard input and
// output: the input is written, standard input is closed, the output is read
// to its end and the exit status collected. No shell is involved.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/result.h"

namespace qb::platform {

struct ChildProcessSpec {
  // Bare program name, found by the system's ordinary PATH search, or a path.
  std::string program;
  // argv[1..]; each element reaches the program as one argument, unparsed.
  std::vector<std::string> arguments;
  // Written to the child's standard input, which is then closed. A failed
  // write (the child exited or closed its input early) is ignored.
  std::string input;
  // Start to exit. Past it the child (and its process group) is killed.
  std::chrono::milliseconds time_limit{5000};
  // More output than this kills the child and fails the run.
  std::size_t output_limit = 1 << 20;
};

// The child exited by itself.
struct ChildExit {
  int exit_status = 0;  // the status passed to exit()
  std::string output;   // everything it wrote to standard output
};

enum class ChildFailureKind {
  kStart,     // the program could not be started (not found, not executable, no pipes)
  kOutput,    // its output could not be read, or passed output_limit
  kWait,      // waiting for it failed
  kSignal,    // it was ended by a signal
  kTimedOut,  // time_limit passed; it was killed
};

struct ChildFailure {
  ChildFailureKind kind = ChildFailureKind::kStart;
  std::string reason;  // one line for diagnostics
};

// Runs the child and waits for it. Standard error, the environment and the
// working directory are the caller's; no other descriptor of the caller is
// inherited. The child is always reaped before this returns. Blocks the
// calling thread for at most about spec.time_limit; any thread.
Result<ChildExit, ChildFailure> run_child_process(const ChildProcessSpec& spec);

}  // namespace qb::platform
