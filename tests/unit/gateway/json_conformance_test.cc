// Strict JSON syntax against the public JSONTestSuite parsing files, read at
// run time from $QB_TESTDATA/jsontestsuite/test_parsing. Each file's text is
// read as the value of an undeclared key (so any JSON value may stand there)
// and, for the files that must be rejected, also on its own.

#include "gateway/wire_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qb::gateway {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(JsonConformance, AcceptsValidRejectsInvalidSurvivesTheRest) {
  const char* root = std::getenv("QB_TESTDATA");
  const fs::path dir = root ? fs::path(root) / "jsontestsuite" / "test_parsing" : fs::path();
  if (!root || !fs::is_directory(dir)) GTEST_SKIP() << "JSON conformance files not found (QB_TESTDATA)";

  int accepted = 0;
  int rejected = 0;
  int implementation_defined = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    const std::string text = slurp(entry.path());
    const std::string wrapped = "{\"skipped\":" + text + "}";
    SCOPED_TRACE(name);
    const bool wrapped_reads = read_openai_chunk(wrapped).ok();
    switch (name[0]) {
      case 'y':
        EXPECT_TRUE(wrapped_reads);
        ++accepted;
        break;
      case 'n':
        EXPECT_FALSE(wrapped_reads);
        EXPECT_FALSE(read_openai_chunk(text).ok());
        EXPECT_FALSE(read_models_response(text).ok());
        ++rejected;
        break;
      default:
        // Either verdict is allowed; it must simply come back.
        (void)read_models_response(text);
        ++implementation_defined;
        break;
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(rejected, 0);
  RecordProperty("accepted", accepted);
  RecordProperty("rejected", rejected);
  RecordProperty("implementation_defined", implementation_defined);
}

}  // namespace
}  // namespace qb::gateway
