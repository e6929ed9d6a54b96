#include "updater/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace qb::updater {

namespace {

UpdateFailure failure(const std::string& what) { return UpdateFailure{what + ": " + std::strerror(errno)}; }

}  // namespace

Result<FileReplacement, UpdateFailure> FileReplacement::begin(const std::string& target) {
  std::filesystem::path path(target);
  std::string folder = path.parent_path().empty() ? "." : path.parent_path().string();
  if (::access(folder.c_str(), W_OK) != 0)
    return UpdateFailure{"Cannot install the update: the folder " + folder +
                         " is not writable (a copy installed by the system's package manager is updated by it)"};
  struct stat target_stat {};
  if (::stat(target.c_str(), &target_stat) != 0) return failure("Cannot install the update: " + target);

  std::string pattern = folder + "/." + path.filename().string() + ".update-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return failure("Cannot install the update: cannot create a file in " + folder);
  return FileReplacement(target, name.data(), fd);
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      new_path_(std::move(other.new_path_)),
      fd_(other.fd_),
      committed_(other.committed_) {
  other.fd_ = -1;
  other.committed_ = true;  // nothing left for the moved-from object to remove
}

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!committed_) ::unlink(new_path_.c_str());
  committed_ = true;
}

Result<Unit, UpdateFailure> FileReplacement::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("Cannot write the update");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Unit{};
}

Result<Unit, UpdateFailure> FileReplacement::commit() {
  struct stat target_stat {};
  if (::stat(target_.c_str(), &target_stat) != 0) return failure("Cannot install the update: " + target_);
  if (::fchmod(fd_, target_stat.st_mode & 07777) != 0) return failure("Cannot install the update");
  if (::fsync(fd_) != 0) return failure("Cannot install the update");
  if (::close(fd_) != 0) {
    fd_ = -1;
    return failure("Cannot install the update");
  }
  fd_ = -1;
  if (::rename(new_path_.c_str(), target_.c_str()) != 0) return failure("Cannot install the update");
  committed_ = true;
  // Make the rename itself durable.
  std::string folder = std::filesystem::path(target_).parent_path().string();
  if (int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Unit{};
}

}  // namespace qb::updater
