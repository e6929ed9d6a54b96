// The child-process runner: piping in both directions, exit statuses, start
// failures, the time limit (a hung child and its own children are killed)
// and descriptor hygiene.

#include "platform/child_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace qb::platform {
namespace {

using namespace std::chrono_literals;

ChildExit expect_exit(const Result<ChildExit, ChildFailure>& run) {
  if (!run.ok()) {
    ADD_FAILURE() << "child failed: " << run.error().reason;
    return {};
  }
  return run.value();
}

ChildFailureKind expect_failure(const Result<ChildExit, ChildFailure>& run) {
  if (run.ok()) {
    ADD_FAILURE() << "child exited with " << run.value().exit_status;
    return ChildFailureKind::kStart;
  }
  return run.error().kind;
}

TEST(ChildProcess, PipesInputThroughAndReportsTheExitStatus) {
  // More than a pipe buffer each way: input and output must be pumped together.
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ChildExit echoed = expect_exit(run_child_process({"cat", {}, big}));
  EXPECT_EQ(echoed.exit_status, 0);
  EXPECT_TRUE(echoed.output == big);

  // Arguments reach the program as they are: no shell splits or expands them.
  ChildExit printed = expect_exit(run_child_process({"printf", {"%s|", "a b", "$HOME", "*"}, ""}));
  EXPECT_EQ(printed.output, "a b|$HOME|*|");

  EXPECT_EQ(expect_exit(run_child_process({"sh", {"-c", "exit 3"}, ""})).exit_status, 3);
}

TEST(ChildProcess, InputTheChildNeverReadsIsDroppedQuietly) {
  // The child exits without reading: the write fails with EPIPE, which must
  // neither raise SIGPIPE here nor turn into a failure.
  ChildExit exit = expect_exit(run_child_process({"sh", {"-c", "exec 0<&-; echo done"}, std::string(1 << 20, 'x')}));
  EXPECT_EQ(exit.output, "done\n");
  EXPECT_EQ(exit.exit_status, 0);
}

TEST(ChildProcess, FailuresAreValues) {
  EXPECT_EQ(expect_failure(run_child_process({"qb-no-such-program-here", {}, "x"})), ChildFailureKind::kStart);
  EXPECT_EQ(expect_failure(run_child_process({"sh", {"-c", "kill -TERM $$"}, ""})), ChildFailureKind::kSignal);

  ChildProcessSpec chatty{"sh", {"-c", "head -c 10000 /dev/zero"}, ""};
  chatty.output_limit = 100;
  EXPECT_EQ(expect_failure(run_child_process(chatty)), ChildFailureKind::kOutput);
}

TEST(ChildProcess, AHungChildAndWhatItStartedAreKilledAtTheTimeLimit) {
  // The shell's own child keeps the output pipe open; killing only the shell
  // would leave it running.
  ChildProcessSpec hung{"sh", {"-c", "sleep 30; echo late"}, "", 300ms};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(expect_failure(run_child_process(hung)), ChildFailureKind::kTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // One that closes its output and then lingers is bounded too.
  ChildProcessSpec lingering{"sh", {"-c", "exec >&-; sleep 30"}, "", 300ms};
  EXPECT_EQ(expect_failure(run_child_process(lingering)), ChildFailureKind::kTimedOut);
}

TEST(ChildProcess, InheritsOnlyTheStandardDescriptors) {
  // A descriptor opened without close-on-exec, as another thread might.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  ChildExit listed = expect_exit(run_child_process({"ls", {"/proc/self/fd"}, ""}));
  ::close(stray);
  // 0, 1, 2 and the directory ls itself has open.
  EXPECT_EQ(listed.output, "0\n1\n2\n3\n");
}

}  // namespace
}  // namespace qb::platform
