#pragma once
// command_dispatcher: the one command handler installed in the shell. It owns
// exactly the names of its command table, reads each call's arguments by the
// argument rule, runs immediate commands at once and task commands on its
// TaskPool, and answers by the answer rule.

#include <cstddef>
#include <vector>

#include "app/command_table.h"
#include "app/services.h"
#include "app/task_pool.h"
#include "shell/invocation.h"

namespace qb::app {

class CommandDispatcher {
 public:
  // Owns `services` and starts `worker_threads` workers for task commands.
  explicit CommandDispatcher(Services services, std::vector<CommandEntry> table = command_table(),
                             std::size_t worker_threads = TaskPool::default_threads());
  // Waits for running tasks to answer (see TaskPool::join).
  ~CommandDispatcher() = default;
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;

  // Main thread. False when the name is not in the table (the shell then
  // rejects the call). Otherwise true once the call is answered (immediate
  // commands, argument errors) or its task is queued; the dispatcher keeps no
  // handle to the task. Never throws.
  bool dispatch(shell::Invocation& call);

  // A shell handler that forwards to dispatch(); the dispatcher must outlive it.
  shell::CommandHandler handler();

  // Waits for every queued and running task (see TaskPool::join).
  void join() { pool_.join(); }

 private:
  std::vector<CommandEntry> table_;
  Services services_;
  TaskPool pool_;  // last: joined before the table and services it uses go away
};

}  // namespace qb::app
