#pragma once
// Replaces a file atomically: the new contents go to a new file in the same
// folder, which is flushed, given the old file's mode and renamed over it, so
// the old file stays whole until the rename and readers see one or the other.
// A target that is a symbolic link has the file it leads to replaced; the
// link stays. Any thread; one replacement is used from one thread at a time.

#include <chrono>
#include <string>
#include <string_view>

#include "updater/update_failure.h"

namespace qb::updater {

class FileReplacement {
 public:
  // A new file that no replacement has written for this long was left by a
  // program that ended during its download (downloads that stall fail sooner).
  static constexpr std::chrono::minutes kStaleAfter{2};

  // Creates the new, empty file beside `target` (which must exist). Fails,
  // changing nothing, when the target's folder is not writable.
  static Result<FileReplacement, UpdateFailure> begin(const std::string& target);

  // Removes the new files of every replacement not yet committed or
  // discarded: for the end of the program, which does not wait for the
  // download writing one. Any thread.
  static void discard_unfinished();

  // Removes the new files that programs which ended during a download left
  // beside `target` (the stale ones, see kStaleAfter). Any thread.
  static void remove_stale(const std::string& target);

  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  // Removes the new file unless commit() succeeded.
  ~FileReplacement();

  Result<Unit, UpdateFailure> write(std::string_view bytes);
  // The new file, for reading it back before committing.
  const std::string& new_path() const { return new_path_; }
  // Flushes the new file, gives it the target's mode and renames it over the target.
  Result<Unit, UpdateFailure> commit();

 private:
  FileReplacement(std::string target, std::string new_path, int fd)
      : target_(std::move(target)), new_path_(std::move(new_path)), fd_(fd) {}
  void discard();

  std::string target_;
  std::string new_path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace qb::updater
