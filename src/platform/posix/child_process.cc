/*
 * Runs a program with the given arguments, feeds it input over a pipe, collects its standard
 * output up to a limit and waits for its exit, all within one time limit. run_child_process makes
 * two close-on-exec pipes, spawns the child as leader of a new process group with a reset signal
 * state, then drives a single poll loop that writes input and reads output until the child closes
 * its output. Spawned owns the child's pid: its destructor kills and reaps the whole group on
 * every early return, and only a reported exit from wait_until clears it. Fd closes each pipe end
 * when reset or destroyed.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

extern char** environ;

namespace qb::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string system_reason(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// Owns one descriptor, -1 meaning none; reset closes the old descriptor before taking the new one,
// so reusing an Fd never leaks.
class Fd {
 public:
  Fd() = default;
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A pipe whose both ends are close-on-exec; the child's ends get their
// standard descriptor numbers through dup2, which clears the flag on the copy.
bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  // pipe2 sets close-on-exec atomically, so a spawn on another thread cannot inherit these ends
  // between creation and flagging.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

bool set_nonblocking(int fd) {
  // Adds O_NONBLOCK to the existing status flags instead of replacing them.
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// write() that cannot raise SIGPIPE in this process when the child has
// already closed its input: SIGPIPE is blocked for this thread during the
// call and a SIGPIPE the write itself raised is consumed before unblocking.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only, previous, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  // A SIGPIPE already pending before the write is not ours to consume, so it is left for normal
  // delivery.
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  const ssize_t written = ::write(fd, data, size);
  const int error = errno;
  // Only a write failing with EPIPE raises SIGPIPE; a zero timeout takes it off the pending set
  // without waiting, retrying only when interrupted.
  if (written < 0 && error == EPIPE && !was_pending) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Restored last because sigtimedwait and pthread_sigmask may change errno, and the caller checks
  // write's error.
  errno = error;
  return written;
}

// Owns the spawned pid until it is reaped; pid_ becomes -1 afterwards, so the destructor does
// nothing.
class Spawned {
 public:
  explicit Spawned(pid_t pid) : pid_(pid) {}
  ~Spawned() {
    if (pid_ > 0) kill_and_reap();
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  // The child leads its own process group, so this also ends anything it started.
  void kill_and_reap() {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this blocking wait ends; it is retried only when interrupted.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  // Polls for the exit until `deadline`: the exit status, or nullopt when
  // the child is still running then.
  Result<std::optional<int>, ChildFailure> wait_until(Clock::time_point deadline) {
    // The sleep doubles from 200 µs up to a 5 ms cap: 200, 400, 800, 1600, 3200, 5000, 5000 µs and
    // so on.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        if (WIFEXITED(status)) return std::optional<int>(WEXITSTATUS(status));
        // A child not ended by a signal (nor by exit) is reported with signal 0.
        return ChildFailure{ChildFailureKind::kSignal,
                            "ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0)};
      }
      if (done < 0 && errno != EINTR) return ChildFailure{ChildFailureKind::kWait, system_reason("waitpid", errno)};
      // Checked after waitpid, so an exit that lands right at the deadline is still seen.
      if (Clock::now() >= deadline) return std::optional<int>();
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
  }

 private:
  pid_t pid_;
};

ChildFailure timed_out(const ChildProcessSpec& spec) {
  return ChildFailure{ChildFailureKind::kTimedOut,
                      "no exit within " + std::to_string(spec.time_limit.count()) + " ms; killed"};
}

}  // namespace

Result<ChildExit, ChildFailure> run_child_process(const ChildProcessSpec& spec) {
  // One deadline covers the spawn, the input/output loop and the final wait.
  const Clock::time_point deadline = Clock::now() + spec.time_limit;

  Fd child_in, to_child, from_child, child_out;
  if (!make_pipe(child_in, to_child) || !make_pipe(from_child, child_out)) {
    return ChildFailure{ChildFailureKind::kStart, system_reason("pipe", errno)};
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 in the child clears close-on-exec on descriptors 0 and 1; standard error is inherited
  // unchanged.
  posix_spawn_file_actions_adddup2(&actions, child_in.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, child_out.get(), STDOUT_FILENO);
  // Descriptors other threads opened without close-on-exec must not leak either.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, pipe_only;
  // The child starts with an empty signal mask and SIGPIPE at its default action, whatever this
  // thread has blocked or ignored; process group 0 makes the child lead a group numbered by its
  // own pid, which kill_and_reap's kill(-pid) relies on.
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipe_only);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  // posix_spawnp takes char* const[]; the strings in spec outlive the call, so the casts only
  // satisfy the signature.
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const std::string& argument : spec.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp searches PATH and returns its error number instead of setting errno.
  const int spawn_error = ::posix_spawnp(&pid, spec.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawn_error != 0) {
    return ChildFailure{ChildFailureKind::kStart, system_reason(spec.program.c_str(), spawn_error)};
  }
  // From here every return kills and reaps the child through ~Spawned unless wait_until saw it
  // exit.
  Spawned child(pid);
  // The parent must drop the child's ends: while it holds child_out, reading from_child can never
  // return 0.
  child_in.reset();
  child_out.reset();

  if (!set_nonblocking(to_child.get()) || !set_nonblocking(from_child.get())) {
    return ChildFailure{ChildFailureKind::kOutput, system_reason("fcntl", errno)};
  }

  std::size_t written = 0;
  // With no input the child sees end of input at once.
  if (spec.input.empty()) to_child.reset();
  ChildExit exit;
  bool output_open = true;
  while (output_open) {
    // Rounded up so that 0.3 ms left becomes 1 ms and poll still waits, rather than truncating to
    // 0 and timing out early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return timed_out(spec);

    pollfd fds[2];
    nfds_t count = 0;
    fds[count++] = pollfd{from_child.get(), POLLIN, 0};
    if (to_child.open()) fds[count++] = pollfd{to_child.get(), POLLOUT, 0};
    // The timeout is clamped to 2^30 ms so it fits poll's int.
    const int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ChildFailure{ChildFailureKind::kOutput, system_reason("poll", errno)};
    }

    // fds[1] exists only while to_child is open; POLLERR or POLLHUP also count, and the write then
    // reports the failure.
    if (count == 2 && fds[1].revents != 0) {
      const ssize_t n = write_without_sigpipe(to_child.get(), spec.input.data() + written, spec.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // Done, or the write failed (ignored): either way the child sees the end of its input.
      const bool retry = n < 0 && (errno == EAGAIN || errno == EINTR);
      if (written == spec.input.size() || (n < 0 && !retry)) to_child.reset();
    }

    if (fds[0].revents != 0) {
      char buffer[4096];
      const ssize_t n = ::read(from_child.get(), buffer, sizeof buffer);
      if (n > 0) {
        exit.output.append(buffer, static_cast<std::size_t>(n));
        // Fails once output passes output_limit, so at most one 4096-byte read beyond the limit is
        // ever buffered.
        if (exit.output.size() > spec.output_limit) {
          return ChildFailure{ChildFailureKind::kOutput,
                              "more than " + std::to_string(spec.output_limit) + " bytes of output"};
        }
      } else if (n == 0) {
        // End of output ends the loop even if not all input was written.
        output_open = false;
      } else if (errno != EAGAIN && errno != EINTR) {
        return ChildFailure{ChildFailureKind::kOutput, system_reason("read", errno)};
      }
    }
  }
  // Closes the input end when the loop ended before all input was written.
  to_child.reset();
  from_child.reset();

  auto waited = child.wait_until(deadline);
  if (!waited.ok()) return std::move(waited).error();
  // nullopt means the child was still running at the deadline.
  if (!waited.value()) return timed_out(spec);  // ~Spawned kills and reaps it
  exit.exit_status = *waited.value();
  return exit;
}

}  // namespace qb::platform
