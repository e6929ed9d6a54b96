/*
 * Checks FileReplacement, which writes a program's new contents to a separate file beside it and
 * puts them in place only on commit. The tests cover keeping the file's mode, leaving the old file
 * whole when a replacement is dropped or discarded, and following a symbolic link to the real
 * file. They also cover removing stale new files by name and age, and refusing a folder that
 * cannot be written. Each test works in its own TempFolder and compares the folder's listing, so
 * any leftover new file shows up as an extra name.
 */
#include "updater/file_replacement.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "signing.h"

namespace qb::updater {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Keeps only the permission and special bits (07777) and drops the file-type bits, so results
// compare with octal modes such as 0751.
mode_t mode_of(const std::string& path) {
  struct stat s {};
  ::stat(path.c_str(), &s);
  return s.st_mode & 07777;
}

TEST(FileReplacement, ReplacesTheFileAndKeepsItsMode) {
  TempFolder folder;
  std::string program = folder.file("quillbrook-desktop");
  write_file(program, "old program", 0751);
  auto replacement = FileReplacement::begin(program);
  ASSERT_TRUE(replacement.ok()) << replacement.error().message;
  // Writes append in order, so these two calls give "new program".
  ASSERT_TRUE(replacement.value().write("new ").ok());
  ASSERT_TRUE(replacement.value().write("program").ok());
  EXPECT_EQ(read_file(program), "old program");  // untouched until the commit
  ASSERT_TRUE(replacement.value().commit().ok());
  EXPECT_EQ(read_file(program), "new program");
  EXPECT_EQ(mode_of(program), 0751u);
  // After the commit, the folder holds only the program; the new file no longer appears under a
  // name of its own.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"quillbrook-desktop"});
}

TEST(FileReplacement, AnUnfinishedReplacementLeavesTheOldFileWhole) {
  TempFolder folder;
  std::string program = folder.file("quillbrook-desktop");
  write_file(program, "old program", 0755);
  {
    auto replacement = FileReplacement::begin(program);
    ASSERT_TRUE(replacement.ok());
    ASSERT_TRUE(replacement.value().write(std::string(100000, 'n')).ok());
    EXPECT_EQ(folder.names().size(), 2u);  // the new file sits beside the old one
  }                                        // dropped mid-write, as after a failed download
  // Destroying the replacement without a commit removes the new file and leaves the old contents
  // and mode as they were.
  EXPECT_EQ(read_file(program), "old program");
  EXPECT_EQ(mode_of(program), 0755u);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"quillbrook-desktop"});
}

// A program started through a link: the link stays, the file it leads to is
// replaced and keeps its mode.
TEST(FileReplacement, ReplacesTheFileALinkLeadsTo) {
  TempFolder folder;
  std::filesystem::create_directory(folder.path() / "real");
  const std::string real = folder.file("real/quillbrook-desktop");
  const std::string link = folder.file("quillbrook-desktop");
  write_file(real, "old program", 0750);
  // The link target is relative, so it resolves against the link's own folder to
  // real/quillbrook-desktop.
  std::filesystem::create_symlink("real/quillbrook-desktop", link);
  auto replacement = FileReplacement::begin(link);
  ASSERT_TRUE(replacement.ok()) << replacement.error().message;
  ASSERT_TRUE(replacement.value().write("new program").ok());
  ASSERT_TRUE(replacement.value().commit().ok());
  // The link itself is kept as a link rather than being overwritten by a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(real), "new program");
  EXPECT_EQ(mode_of(real), 0750u);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"quillbrook-desktop", "real"}));
}

// The end of the program removes the new file of a download still running;
// that replacement can no longer be committed.
TEST(FileReplacement, TheEndOfTheProgramRemovesUnfinishedNewFiles) {
  TempFolder folder;
  std::string program = folder.file("quillbrook-desktop");
  write_file(program, "old program", 0755);
  auto replacement = FileReplacement::begin(program);
  ASSERT_TRUE(replacement.ok());
  ASSERT_TRUE(replacement.value().write("new").ok());
  // discard_unfinished is static and acts without a handle to the replacement, yet it removes this
  // replacement's new file.
  FileReplacement::discard_unfinished();
  EXPECT_EQ(folder.names(), std::vector<std::string>{"quillbrook-desktop"});
  // Once its new file is gone, the replacement cannot be committed, and the old contents stay.
  EXPECT_FALSE(replacement.value().commit().ok());
  EXPECT_EQ(read_file(program), "old program");
}

// New files that ended programs left are removed once stale; a fresh one
// may be another running program's download, and other names are not ours.
TEST(FileReplacement, StaleNewFilesAreRemoved) {
  TempFolder folder;
  std::string program = folder.file("quillbrook-desktop");
  write_file(program, "program", 0755);
  // Backdating by kStaleAfter plus five seconds puts those files past the limit whatever time the
  // test itself takes.
  const auto old =
      std::filesystem::file_time_type::clock::now() - FileReplacement::kStaleAfter - std::chrono::seconds(5);
  // Stale names are the program's name after a dot, then ".update-", then a six-character suffix.
  // As the kept list shows, a seven-letter suffix and another program's name are kept even when
  // old, and "fresh1" is kept because its time is current.
  const std::vector<std::string> stale = {".quillbrook-desktop.update-a1B2c3", ".quillbrook-desktop.update-zzzzzz"};
  const std::vector<std::string> kept = {".quillbrook-desktop.update-fresh1", ".quillbrook-desktop.update-toolong",
                                         ".other.update-a1B2c3", "notes.txt"};
  for (const auto& name : stale) write_file(folder.file(name), "half");
  for (const auto& name : kept) write_file(folder.file(name), "kept");
  for (const auto& name : stale) std::filesystem::last_write_time(folder.file(name), old);
  for (const auto& name : kept) {
    if (name != ".quillbrook-desktop.update-fresh1") std::filesystem::last_write_time(folder.file(name), old);
  }
  FileReplacement::remove_stale(program);
  std::vector<std::string> expected = kept;
  expected.push_back("quillbrook-desktop");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.names(), expected);
}

// The refusal is checked as an ordinary user: the superuser may write anywhere.
TEST(FileReplacement, RefusesAFolderThatIsNotWritable) {
  TempFolder folder;
  // The top folder gets mode 0701 (all for the owner, search only for others), so an unprivileged
  // user can reach bin but cannot list the top folder. bin itself becomes 0555 below.
  std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
  std::filesystem::create_directory(folder.path() / "bin");
  std::string program = folder.file("bin/quillbrook-desktop");
  write_file(program, "old program", 0755);
  ::chmod(folder.file("bin").c_str(), 0555);

  // Returns 0 when begin is refused with the expected message, 1 when it is not refused and 2 for
  // any other message. The value serves both directly and as the child's exit status.
  auto attempt = [&] {
    auto replacement = FileReplacement::begin(program);
    if (replacement.ok()) return 1;
    return replacement.error().message ==
                   "Cannot install the update: the folder " + folder.file("bin") +
                       " is not writable (a copy installed by the system's package manager is updated by it)"
               ? 0
               : 2;
  };
  int outcome = 0;
  // As root the folder would be writable, so a forked child switches to uid and gid 65534 before
  // trying. setgid comes first because after setuid the process could no longer change its group.
  if (::geteuid() == 0) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running the parent's atexit handlers or test teardown; 3 means
    // the switch of user failed.
    if (child == 0) _exit(::setgid(65534) == 0 && ::setuid(65534) == 0 ? attempt() : 3);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    outcome = WEXITSTATUS(status);
  } else {
    outcome = attempt();
  }
  EXPECT_EQ(outcome, 0) << "1: not refused, 2: another message, 3: could not drop privileges";
  ::chmod(folder.file("bin").c_str(), 0755);
  EXPECT_EQ(read_file(program), "old program");
  EXPECT_EQ(std::filesystem::directory_iterator(folder.path() / "bin")->path().filename(), "quillbrook-desktop");
}

}  // namespace
}  // namespace qb::updater
