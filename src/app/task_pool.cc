#include "app/task_pool.h"

#include <algorithm>
#include <utility>

namespace qb::app {

TaskPool::TaskPool(std::size_t threads, std::chrono::milliseconds spare_worker_idle_life)
    : spare_idle_life_(spare_worker_idle_life) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) start_worker(true);
}

TaskPool::~TaskPool() { join(); }

void TaskPool::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (joining_) return;
  queue_.push_back(std::move(task));
  // Each idle worker takes one queued task; a task beyond them gets a worker of its own.
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  join_ended_workers();
  start_worker(false);
}

void TaskPool::join() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    joining_ = true;
    workers.swap(workers_);
    ended_.clear();
  }
  wake_.notify_all();
  for (std::thread& worker : workers) {
    if (worker.joinable()) worker.join();
  }
}

std::size_t TaskPool::default_threads() { return std::max<std::size_t>(std::thread::hardware_concurrency(), 2); }

void TaskPool::start_worker(bool kept) {
  workers_.emplace_back([this, kept] { work(kept); });
}

void TaskPool::work(bool kept) {
  std::unique_lock lock(mutex_);
  const auto has_work = [this] { return !queue_.empty() || joining_; };
  for (;;) {
    ++idle_;
    const bool woken = kept ? (wake_.wait(lock, has_work), true) : wake_.wait_for(lock, spare_idle_life_, has_work);
    --idle_;
    if (queue_.empty()) {
      if (joining_ || !woken) break;
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // the task's captures go before the lock is taken again
    lock.lock();
  }
  // A spare worker that ran out of work is joined by the next post() or by join().
  if (!kept && !joining_) ended_.push_back(std::this_thread::get_id());
}

void TaskPool::join_ended_workers() {
  for (const std::thread::id id : ended_) {
    const auto worker =
        std::find_if(workers_.begin(), workers_.end(), [id](const std::thread& t) { return t.get_id() == id; });
    if (worker == workers_.end()) continue;
    worker->join();  // it has left work(): nothing more to wait for
    workers_.erase(worker);
  }
  ended_.clear();
}

}  // namespace qb::app
