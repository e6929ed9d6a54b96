#pragma once
// The async run time's worker threads: task commands run here, off the main
// thread, so the event loop never waits for the network.
//
// A task command blocks its worker for its whole transfer, so a fixed set of
// workers would let a few slow or silent servers hold every later command in
// the queue. The pool therefore starts another worker whenever a task arrives
// while every worker is busy: no task ever waits behind another. The workers
// beyond the first `threads` end after a while without work. Every network
// command is bounded in time (net/limits.h), so the number of workers stays
// near the number of commands in flight. A spare worker that ends is let go
// at once (its thread detached), so its stack does not outlive it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/invocation.h"

namespace qb::app {

class TaskPool {
 public:
  // How long a worker beyond the first `threads` waits for work before it ends.
  static constexpr std::chrono::seconds kSpareWorkerIdleLife{60};

  // Starts `threads` workers (at least one), which live until join().
  explicit TaskPool(std::size_t threads, std::chrono::milliseconds spare_worker_idle_life = kSpareWorkerIdleLife);
  // Waits for every queued and running task (see join).
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task` to run once on a worker, starting a worker when none is
  // free. Any thread. An exception that escapes the task is logged on
  // standard error and, when the task answers `call`, rejects the call (an
  // answer given before the exception stands); the worker goes on.
  void post(std::function<void()> task, std::shared_ptr<shell::Reply> call = nullptr);

  // Waits until every queued and running task has finished; tasks posted
  // afterwards never run. Call from a thread that is not a worker.
  void join();

  // Workers kept for this machine: its hardware threads, at least two.
  static std::size_t default_threads();

 private:
  struct Task {
    std::function<void()> run;
    std::shared_ptr<shell::Reply> call;
  };

  void start_worker(bool kept);  // with mutex_ held
  void work(bool kept);
  void let_go(std::thread::id worker);  // with mutex_ held

  const std::chrono::milliseconds spare_idle_life_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::vector<std::thread> workers_;  // the workers that have not ended
  std::size_t idle_ = 0;              // workers waiting for a task
  bool joining_ = false;
};

}  // namespace qb::app
