/*
 * Replaces a target file by writing a hidden sibling that mkostemp creates, flushing it and
 * renaming it over the target. A process-wide set guarded by one mutex holds the sibling names
 * that are still pending. begin() creates and registers the sibling and write() appends to it.
 * commit() renames the sibling only while its name is still registered, and the destructor unlinks
 * it otherwise. discard_unfinished() unlinks and unregisters every pending name, so later commits
 * and discards of those replacements find their names gone and touch nothing on disk.
 */
#include "updater/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

namespace qb::updater {

namespace {

// Appends the text of the current errno, so it must be built directly after the failed system
// call.
UpdateFailure failure(const std::string& what) { return UpdateFailure{what + ": " + std::strerror(errno)}; }

// The new files of the replacements in progress, for discard_unfinished().
std::mutex unfinished_mutex;
std::set<std::string>& unfinished() {
  // A function-local static, so the set exists before its first use. Every access to it holds
  // unfinished_mutex.
  static std::set<std::string> paths;
  return paths;
}

// The file that `target` leads to, through any symbolic links; empty when it does not exist.
std::filesystem::path real_file(const std::string& target) {
  std::error_code error;
  // canonical fails when any part of the path does not exist, so a missing target gives an empty
  // path.
  std::filesystem::path real = std::filesystem::canonical(target, error);
  return error ? std::filesystem::path() : real;
}

// The name a new file beside `file` takes before its six random characters.
std::string new_file_prefix(const std::filesystem::path& file) { return "." + file.filename().string() + ".update-"; }

}  // namespace

void FileReplacement::discard_unfinished() {
  std::lock_guard lock(unfinished_mutex);
  for (const std::string& path : unfinished()) ::unlink(path.c_str());
  unfinished().clear();
}

void FileReplacement::remove_stale(const std::string& target) {
  const std::filesystem::path real = real_file(target);
  if (real.empty()) return;
  const std::string prefix = new_file_prefix(real);
  const auto stale_before = std::filesystem::file_time_type::clock::now() - kStaleAfter;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(real.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    // Only names of exactly the prefix plus the six characters mkostemp fills in count. For
    // /opt/app the prefix is ".app.update-" (12 characters), so only 18-character names match.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    std::error_code ignored;
    // A file whose type or time cannot be read is kept. So is one written within kStaleAfter,
    // since a running download may still own it.
    if (!entry.is_regular_file(ignored) || entry.last_write_time(ignored) >= stale_before || ignored) continue;
    std::filesystem::remove(entry.path(), ignored);
  }
}

Result<FileReplacement, UpdateFailure> FileReplacement::begin(const std::string& link_or_file) {
  // A link stays a link: the file it leads to is the one replaced, beside itself.
  const std::filesystem::path real = real_file(link_or_file);
  // A missing target keeps the given path, so the stat below reports it by that name.
  const std::string target = real.empty() ? link_or_file : real.string();
  std::filesystem::path path(target);
  std::string folder = path.parent_path().empty() ? "." : path.parent_path().string();
  // Write permission on the folder is needed both to create the sibling and to rename it over the
  // target.
  if (::access(folder.c_str(), W_OK) != 0)
    return UpdateFailure{"Cannot install the update: the folder " + folder +
                         " is not writable (a copy installed by the system's package manager is updated by it)"};
  struct stat target_stat {};
  if (::stat(target.c_str(), &target_stat) != 0) return failure("Cannot install the update: " + target);

  std::string pattern = folder + "/" + new_file_prefix(path) + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // The lock is held across mkostemp and the insert, so discard_unfinished() cannot run between
  // creation and registration and miss the new file.
  std::lock_guard lock(unfinished_mutex);
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return failure("Cannot install the update: cannot create a file in " + folder);
  unfinished().insert(name.data());
  return FileReplacement(target, name.data(), fd);
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      new_path_(std::move(other.new_path_)),
      fd_(other.fd_),
      committed_(other.committed_) {
  other.fd_ = -1;
  // With committed_ set, the moved-from object's destructor does not unlink the file that the new
  // object now owns.
  other.committed_ = true;  // nothing left for the moved-from object to remove
}

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!committed_) {
    std::lock_guard lock(unfinished_mutex);
    // Not when discard_unfinished() has removed it: the name may be another's by now.
    if (unfinished().erase(new_path_) > 0) ::unlink(new_path_.c_str());
  }
  committed_ = true;
}

Result<Unit, UpdateFailure> FileReplacement::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    // An interrupted write is retried. A partial write continues with the bytes that remain.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("Cannot write the update");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Unit{};
}

Result<Unit, UpdateFailure> FileReplacement::commit() {
  struct stat target_stat {};
  if (::stat(target_.c_str(), &target_stat) != 0) return failure("Cannot install the update: " + target_);
  // Only the target's permission bits are copied; mkostemp creates the file with mode 0600. If
  // this step or fsync fails, fd_ stays open, and the destructor closes it and unlinks the file.
  if (::fchmod(fd_, target_stat.st_mode & 07777) != 0) return failure("Cannot install the update");
  if (::fsync(fd_) != 0) return failure("Cannot install the update");
  if (::close(fd_) != 0) {
    fd_ = -1;
    return failure("Cannot install the update");
  }
  fd_ = -1;
  {
    std::lock_guard lock(unfinished_mutex);
    // If discard_unfinished() has removed the file, the rename is refused, because the name may
    // belong to another file by now.
    if (unfinished().count(new_path_) == 0) return UpdateFailure{"Cannot install the update: the program is ending"};
    if (::rename(new_path_.c_str(), target_.c_str()) != 0) return failure("Cannot install the update");
    unfinished().erase(new_path_);
  }
  // Set only after the rename succeeds. When the rename fails, the name is still registered and
  // the destructor unlinks the new file.
  committed_ = true;
  // Make the rename itself durable.
  std::string folder = std::filesystem::path(target_).parent_path().string();
  // The directory is fsynced so that the rename survives a crash. Errors here are ignored, because
  // the rename has already happened.
  if (int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Unit{};
}

}  // namespace qb::updater
