#include "app/task_pool.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

namespace qb::app {

namespace {

// What a task threw: logged, and the rejection of the call it answers unless
// that call was answered already. Nothing here may throw in turn.
void report_failure(const std::shared_ptr<shell::Reply>& call, const char* what) noexcept {
  std::fprintf(stderr, "[tasks] a task failed: %s\n", what);
  if (!call) return;
  try {
    call->reject_text(std::string("the command failed: ") + what);
  } catch (...) {
    std::fprintf(stderr, "[tasks] its call could not be answered\n");
  }
}

}  // namespace

TaskPool::TaskPool(std::size_t threads, std::chrono::milliseconds spare_worker_idle_life)
    : spare_idle_life_(spare_worker_idle_life) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) start_worker(true);
}

TaskPool::~TaskPool() { join(); }

void TaskPool::post(std::function<void()> task, std::shared_ptr<shell::Reply> call) {
  std::lock_guard lock(mutex_);
  if (joining_) return;
  queue_.push_back({std::move(task), std::move(call)});
  // Each idle worker takes one queued task; a task beyond them gets a worker of its own.
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  start_worker(false);
}

void TaskPool::join() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    joining_ = true;
    workers.swap(workers_);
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
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task.run();
    } catch (const std::exception& e) {
      report_failure(task.call, e.what());
    } catch (...) {
      report_failure(task.call, "an exception that is not a std::exception");
    }
    task = {};  // the task's captures go before the lock is taken again
    lock.lock();
  }
  // A spare worker that ran out of work is let go now; once join() has begun,
  // join() waits for it instead.
  if (!kept && !joining_) let_go(std::this_thread::get_id());
}

void TaskPool::let_go(std::thread::id id) {
  const auto worker =
      std::find_if(workers_.begin(), workers_.end(), [id](const std::thread& t) { return t.get_id() == id; });
  if (worker == workers_.end()) return;
  // It touches nothing of the pool after returning from work(), which the
  // caller does right after releasing the lock.
  worker->detach();
  workers_.erase(worker);
}

}  // namespace qb::app
