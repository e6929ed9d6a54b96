// The program's own file: APPIMAGE counts only for a program that runs from
// the folder APPDIR names, as a packed program does.

#include "platform/program_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace qb::platform {
namespace {

TEST(RunningProgramFile, NamesThePackedFileOnlyForAProgramRunningFromItsFolder) {
  const std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string folder = std::filesystem::path(executable).parent_path().string();
  const std::string appimage = "/opt/other/Other.AppImage";
  struct Case {
    std::optional<std::string> appimage;  // nullopt: not set
    std::optional<std::string> appdir;
    std::string file;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, executable},
      // Passed on from another packed program: not ours.
      {appimage, std::nullopt, executable},
      {appimage, "/tmp/.mount_Other", executable},
      {appimage, folder + "-and-more", executable},
      // Ours, the folder named with or without a final slash or through "..".
      {appimage, folder, appimage},
      {appimage, folder + "/", appimage},
      {appimage, folder + "/../" + std::filesystem::path(folder).filename().string(), appimage},
      {"", folder, executable},
  };
  for (const Case& c : cases) {
    c.appimage ? ::setenv("APPIMAGE", c.appimage->c_str(), 1) : ::unsetenv("APPIMAGE");
    c.appdir ? ::setenv("APPDIR", c.appdir->c_str(), 1) : ::unsetenv("APPDIR");
    auto file = running_program_file();
    ASSERT_TRUE(file.ok()) << file.error().message;
    EXPECT_EQ(file.value(), c.file) << c.appimage.value_or("-") << " " << c.appdir.value_or("-");
  }
  ::unsetenv("APPIMAGE");
  ::unsetenv("APPDIR");
}

}  // namespace
}  // namespace qb::platform
