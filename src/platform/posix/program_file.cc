/*
 * Finds the program's own file through /proc/self/exe, preferring the APPIMAGE file when the
 * executable lies under APPDIR, and restarts by spawning a given program file with this process's
 * arguments in a new session.
 */
#include "platform/program_file.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace qb::platform {

namespace {

// Whether `file` (a path without links) lies under the folder `folder` names.
bool lies_under(const std::string& file, const char* folder) {
  std::error_code error;
  // The folder is resolved through its links to match the link-free executable path; the trailing
  // slash keeps "/tmp/app" from matching "/tmp/apple/x".
  const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
  if (error) return false;
  const std::string prefix = resolved.string() + (resolved.string().ends_with('/') ? "" : "/");
  return file.starts_with(prefix);
}

}  // namespace

Result<std::string, SystemFailure> running_program_file() {
  std::vector<char> path(4096);
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink does not NUL-terminate, and a result filling the whole buffer may be truncated, so
  // both count as failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return SystemFailure{"Cannot find the program's own file"};
  std::string executable(path.data(), static_cast<std::size_t>(n));
  const char* appimage = std::getenv("APPIMAGE");
  const char* appdir = std::getenv("APPDIR");
  if (appimage && *appimage && appdir && *appdir && lies_under(executable, appdir)) return std::string(appimage);
  return executable;
}

Result<Unit, SystemFailure> start_program(const std::string& program) {
  // The arguments as the kernel holds them: NUL-terminated, one after another.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  // `program` takes argv[0]'s place; the loop below skips the original first argument.
  std::vector<std::string> arguments{program};
  bool first = true;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    // A last argument without a terminating NUL is still taken up to the end.
    if (end == std::string::npos) end = all.size();
    if (!first) arguments.push_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp: `program` is used as a path without a PATH search; SETSID puts
  // the child in its own session.
  int error = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return SystemFailure{"Cannot start " + program + ": " + std::strerror(error)};
  return Unit{};
}

}  // namespace qb::platform
