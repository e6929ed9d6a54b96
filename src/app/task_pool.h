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
// near the number of commands in flight.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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
  // free. Any thread. The task must not throw: an exception escaping a
  // worker ends the program.
  void post(std::function<void()> task);

  // Waits until every queued and running task has finished; tasks posted
  // afterwards never run. Call from a thread that is not a worker.
  void join();

  // Workers kept for this machine: its hardware threads, at least two.
  static std::size_t default_threads();

 private:
  void start_worker(bool kept);  // with mutex_ held
  void work(bool kept);
  void join_ended_workers();  // with mutex_ held

  const std::chrono::milliseconds spare_idle_life_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;    // running, or ended and not yet joined
  std::vector<std::thread::id> ended_;  // spare workers that have ended
  std::size_t idle_ = 0;                // workers waiting for a task
  bool joining_ = false;
};

}  // namespace qb::app
