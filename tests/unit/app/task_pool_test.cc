// The task pool: spare workers that come with a burst of work and go once
// idle, taking their stacks with them, and tasks that throw.

#include "app/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "fakes.h"

namespace qb::app {
namespace {

using testing::FakeReply;
using State = FakeReply::State;

// Runs `count` tasks side by side on `pool`, all held until every one has started.
void burst(TaskPool& pool, int count) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool release = false;
  for (int i = 0; i < count; ++i) {
    pool.post([&] {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      --running;
      changed.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return running == count; }));
  release = true;
  changed.notify_all();
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return running == 0; }));
}

// This process's address space, in KiB.
long address_space_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) return std::stol(line.substr(7));
  }
  return -1;
}

// Spare workers end when idle and are replaced when work comes again.
TEST(TaskPool, SpareWorkersComeAndGo) {
  TaskPool pool(1, std::chrono::milliseconds(20));
  for (int round = 0; round < 3; ++round) {
    burst(pool, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the spares end
  }
  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  pool.join();
  EXPECT_TRUE(ran);
}

// After a burst of hung checks the spares' stacks (8 MiB of address space
// each) must go when the spares end, not wait for the next burst.
TEST(TaskPool, AnEndedSpareWorkerLeavesNoStackBehind) {
  constexpr int kBurst = 41;
  TaskPool pool(1, std::chrono::milliseconds(20));
  // A first burst, so that what the C library keeps of its threads for good
  // (a malloc arena each) is there before the measure.
  burst(pool, kBurst);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pool.post([] {});
  const long before = address_space_kib();
  ASSERT_GT(before, 0);
  burst(pool, kBurst);
  // The C library keeps up to 40 MiB of ended threads' stacks for reuse.
  const long allowance = 100 << 10;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (address_space_kib() - before > allowance && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(address_space_kib() - before, allowance);
}

// A task that throws ends neither the process nor its worker: the failure is
// logged and rejects the call the task answers, unless it was answered already.
TEST(TaskPool, AThrowingTaskIsLoggedAndRejectsItsCall) {
  TaskPool pool(1);
  auto unanswered = std::make_shared<FakeReply>();
  auto answered = std::make_shared<FakeReply>();
  ::testing::internal::CaptureStderr();
  pool.post([] { throw std::runtime_error("boom"); }, unanswered);
  pool.post(
      [answered] {
        answered->resolve("1");
        throw std::runtime_error("late");
      },
      answered);
  pool.post([] { throw 42; });
  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  pool.join();
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(ran);
  EXPECT_EQ(unanswered->state(), State::kRejected);
  EXPECT_EQ(unanswered->json(), R"("the command failed: boom")");
  EXPECT_EQ(answered->state(), State::kResolved);
  EXPECT_EQ(answered->json(), "1");
  // The tasks may run side by side, so their lines come in any order.
  std::multiset<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  EXPECT_EQ(lines, (std::multiset<std::string>{"[tasks] a task failed: boom", "[tasks] a task failed: late",
                                               "[tasks] a task failed: an exception that is not a std::exception"}));
}

}  // namespace
}  // namespace qb::app
