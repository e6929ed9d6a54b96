#include "app/task_pool.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>
#include <utility>

namespace qb::app {

TaskPool::TaskPool(std::size_t threads)
    : pool_(std::make_unique<asio::thread_pool>(std::max<std::size_t>(threads, 1))) {}

TaskPool::~TaskPool() { join(); }

void TaskPool::post(std::function<void()> task) { asio::post(*pool_, std::move(task)); }

void TaskPool::join() { pool_->join(); }

std::size_t TaskPool::default_threads() { return std::max<std::size_t>(std::thread::hardware_concurrency(), 2); }

}  // namespace qb::app
