/*
 * Tests make_private_directory inside a fresh mkdtemp folder under /tmp for each test. New and
 * already existing folders must end up at mode 0700 whatever the umask, with existing contents
 * kept. A plain file in the way must fail with the path in the message.
 */
#include "platform/private_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qb::platform {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so the mode
  // compares directly with 0700.
  return info.st_mode & 07777;
}

struct PrivateDirectory : ::testing::Test {
  fs::path root;
  void SetUp() override {
    char pattern[] = "/tmp/qb-private-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }
};

TEST_F(PrivateDirectory, NewAndExistingFoldersEndUpOwnerOnlyWhateverTheUmask) {
  const mode_t old_umask = ::umask(0);  // the loosest umask: nothing is masked
  // Two levels that do not exist yet, so missing parents are created as well.
  const fs::path fresh = root / "data" / "example.app";
  const fs::path existing = root / "cache";
  fs::create_directories(existing);
  // fs::perms::all gives 0777, so reaching 0700 shows an existing folder is tightened rather than
  // left as found.
  fs::permissions(existing, fs::perms::all);
  std::ofstream(existing / "kept") << "x";

  EXPECT_TRUE(make_private_directory(fresh.string()).ok());
  EXPECT_TRUE(make_private_directory(existing.string()).ok());
  EXPECT_TRUE(make_private_directory(existing.string()).ok());  // again: nothing changes
  ::umask(old_umask);

  EXPECT_EQ(mode_of(fresh), 0700u);
  EXPECT_EQ(mode_of(existing), 0700u);
  EXPECT_TRUE(fs::exists(existing / "kept"));
}

TEST_F(PrivateDirectory, APlainFileInTheWayIsAFailureNamingTheFolder) {
  const fs::path blocked = root / "blocked";
  std::ofstream(blocked) << "x";
  auto made = make_private_directory(blocked.string());
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().message.find(blocked.string()), std::string::npos);
  // The failed call leaves the file in place.
  EXPECT_TRUE(fs::is_regular_file(blocked));
}

}  // namespace
}  // namespace qb::platform
