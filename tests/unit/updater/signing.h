#pragma once
// Test helpers: a temporary folder, and a fresh minisign key pair whose
// signatures are made by the real `minisign` command-line tool.

#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"

namespace qb::updater::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qb-updater-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      all.push_back(entry.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& contents, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  ::chmod(path.c_str(), mode);
}

inline std::string base64(const std::string& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

inline void run_minisign(std::vector<std::string> arguments) {
  auto outcome = platform::run_child_process({"minisign", std::move(arguments), "", std::chrono::seconds(20)});
  ASSERT_TRUE(outcome.ok() && outcome.value().exit_status == 0)
      << "minisign failed (scripts/setup.sh installs it): "
      << (outcome.ok() ? outcome.value().output : outcome.error().reason);
}

// A key pair made with `minisign -G` (no password) in its own folder.
class MinisignKey {
 public:
  MinisignKey() { run_minisign({"-G", "-W", "-p", folder_.file("key.pub"), "-s", folder_.file("key.sec")}); }
  // The public-key file in Base64, as the updater's settings hold it.
  std::string public_key() const { return base64(read_file(folder_.file("key.pub"))); }
  // The signature file of `path` in Base64, as a manifest carries it.
  std::string sign(const std::string& path, bool legacy = false,
                   const std::string& trusted = "timestamp:1 file:qb") const {
    std::string signature = folder_.file("last.minisig");
    std::vector<std::string> arguments{"-S", "-s", folder_.file("key.sec"), "-m", path, "-x", signature, "-t", trusted};
    if (legacy) arguments.push_back("-l");
    run_minisign(arguments);
    return base64(read_file(signature));
  }

 private:
  TempFolder folder_;
};

}  // namespace qb::updater::testing
