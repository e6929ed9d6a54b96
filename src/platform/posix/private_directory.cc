/*
 * Creates a folder with its parents, then sets the folder alone to mode 0700; an existing
 * non-folder at the path fails as not_a_directory.
 */
#include "platform/private_directory.h"

#include <filesystem>
#include <system_error>

namespace qb::platform {

Result<Unit, SystemFailure> make_private_directory(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(path, error);
  // An error from is_directory itself is kept.
  if (!error && !fs::is_directory(path, error) && !error) error = std::make_error_code(std::errc::not_a_directory);
  if (!error) fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return SystemFailure{"cannot make the private folder " + path + ": " + error.message()};
  return Unit{};
}

}  // namespace qb::platform
