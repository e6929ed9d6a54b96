#pragma once
// The async run time's worker threads: task commands run here, off the main
// thread, so the event loop never waits for the network.

#include <cstddef>
#include <functional>
#include <memory>

namespace asio {
class thread_pool;
}

namespace qb::app {

class TaskPool {
 public:
  // Starts `threads` workers (at least one).
  explicit TaskPool(std::size_t threads);
  // Waits for every queued and running task (see join).
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task` to run once on a worker. Any thread. The task must not
  // throw: an exception escaping a worker ends the program.
  void post(std::function<void()> task);

  // Waits until every queued and running task has finished; tasks posted
  // afterwards never run. Call from a thread that is not a worker.
  void join();

  // Workers for this machine: its hardware threads, at least two.
  static std::size_t default_threads();

 private:
  std::unique_ptr<asio::thread_pool> pool_;
};

}  // namespace qb::app
