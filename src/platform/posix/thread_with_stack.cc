/*
 * Runs work on a new thread with the requested stack size and blocks until it finishes, which lets
 * the job live on the caller's stack.
 */
#include "platform/thread_with_stack.h"

#include <pthread.h>

#include <cstring>

namespace qb::platform {

Result<Unit, SystemFailure> run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes,
                                                     std::function<void()> work) {
  struct Job {
    std::string name;
    std::function<void()> work;
  } job{name.substr(0, 15), std::move(work)};  // Linux limits thread names to 15 bytes

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // When the size is refused, no thread is created and the system's reason is returned.
  int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
          auto* job = static_cast<Job*>(data);
          pthread_setname_np(pthread_self(), job->name.c_str());
          job->work();
          return nullptr;
        },
        &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return SystemFailure{std::strerror(rc)};
  // Joining before returning keeps `job` alive for as long as the thread reads it.
  pthread_join(thread, nullptr);
  return Unit{};
}

}  // namespace qb::platform
