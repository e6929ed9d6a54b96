// Strict JSON syntax against the public JSONTestSuite parsing files, read at
// run time from $QB_TESTDATA/jsontestsuite/test_parsing. Each file's text is
// read as the value of an undeclared key (so any JSON value may stand there)
// and, for the files that must be rejected, also on its own. The files whose
// verdict the grammar leaves to the parser ("i_") each get the readers' own.

#include "gateway/wire_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace qb::gateway {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path parsing_files() {
  const char* root = std::getenv("QB_TESTDATA");
  return root ? fs::path(root) / "jsontestsuite" / "test_parsing" : fs::path();
}

// How the readers decide what the grammar leaves open:
enum class Verdict {
  // Well-formed: numbers are never range-checked (no record holds one, so a
  // number only ever stands in a skipped value), and nesting of a few hundred
  // levels is within the readers' bound.
  kAccepted,
  // A "\u" escape that leaves a surrogate unpaired fails wherever it stands;
  // so do a byte-order mark and UTF-16 text.
  kRejected,
  // Raw bytes that are not UTF-8 inside a string: the model list, read from
  // bytes, fails on them in a text it reads but skips them in a value it
  // skips (the stream and error readers only ever see decoded text).
  kRejectedWhereRead,
};

const std::map<std::string, Verdict>& implementation_defined() {
  static const std::map<std::string, Verdict> verdicts = {
      {"i_number_double_huge_neg_exp.json", Verdict::kAccepted},
      {"i_number_huge_exp.json", Verdict::kAccepted},
      {"i_number_neg_int_huge_exp.json", Verdict::kAccepted},
      {"i_number_pos_double_huge_exp.json", Verdict::kAccepted},
      {"i_number_real_neg_overflow.json", Verdict::kAccepted},
      {"i_number_real_pos_overflow.json", Verdict::kAccepted},
      {"i_number_real_underflow.json", Verdict::kAccepted},
      {"i_number_too_big_neg_int.json", Verdict::kAccepted},
      {"i_number_too_big_pos_int.json", Verdict::kAccepted},
      {"i_number_very_big_negative_int.json", Verdict::kAccepted},
      {"i_structure_500_nested_arrays.json", Verdict::kAccepted},
      {"i_object_key_lone_2nd_surrogate.json", Verdict::kRejected},
      {"i_string_1st_surrogate_but_2nd_missing.json", Verdict::kRejected},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", Verdict::kRejected},
      {"i_string_incomplete_surrogate_and_escape_valid.json", Verdict::kRejected},
      {"i_string_incomplete_surrogate_pair.json", Verdict::kRejected},
      {"i_string_incomplete_surrogates_escape_valid.json", Verdict::kRejected},
      {"i_string_invalid_lonely_surrogate.json", Verdict::kRejected},
      {"i_string_invalid_surrogate.json", Verdict::kRejected},
      {"i_string_inverted_surrogates_U+1D11E.json", Verdict::kRejected},
      {"i_string_lone_second_surrogate.json", Verdict::kRejected},
      {"i_string_UTF-16LE_with_BOM.json", Verdict::kRejected},
      {"i_string_utf16BE_no_BOM.json", Verdict::kRejected},
      {"i_string_utf16LE_no_BOM.json", Verdict::kRejected},
      {"i_structure_UTF-8_BOM_empty_object.json", Verdict::kRejected},
      {"i_string_UTF-8_invalid_sequence.json", Verdict::kRejectedWhereRead},
      {"i_string_UTF8_surrogate_U+D800.json", Verdict::kRejectedWhereRead},
      {"i_string_invalid_utf-8.json", Verdict::kRejectedWhereRead},
      {"i_string_iso_latin_1.json", Verdict::kRejectedWhereRead},
      {"i_string_lone_utf8_continuation_byte.json", Verdict::kRejectedWhereRead},
      {"i_string_not_in_unicode_range.json", Verdict::kRejectedWhereRead},
      {"i_string_overlong_sequence_2_bytes.json", Verdict::kRejectedWhereRead},
      {"i_string_overlong_sequence_6_bytes.json", Verdict::kRejectedWhereRead},
      {"i_string_overlong_sequence_6_bytes_null.json", Verdict::kRejectedWhereRead},
      {"i_string_truncated-utf-8.json", Verdict::kRejectedWhereRead},
  };
  return verdicts;
}

TEST(JsonConformance, EveryFileGetsItsVerdict) {
  const fs::path dir = parsing_files();
  if (dir.empty() || !fs::is_directory(dir)) GTEST_SKIP() << "JSON conformance files not found (QB_TESTDATA)";

  int decided = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    const std::string text = slurp(entry.path());
    SCOPED_TRACE(name);
    const bool skipped_in_chunk = read_openai_chunk("{\"skipped\":" + text + "}").ok();
    const bool skipped_in_models = read_models_response("{\"data\":[],\"skipped\":" + text + "}").ok();
    switch (name[0]) {
      case 'y':
        EXPECT_TRUE(skipped_in_chunk);
        EXPECT_TRUE(skipped_in_models);
        break;
      case 'n':
        EXPECT_FALSE(skipped_in_chunk);
        EXPECT_FALSE(skipped_in_models);
        EXPECT_FALSE(read_openai_chunk(text).ok());
        EXPECT_FALSE(read_models_response(text).ok());
        break;
      default: {
        const auto found = implementation_defined().find(name);
        if (found == implementation_defined().end()) {
          ADD_FAILURE() << "no verdict decided for this file";
          continue;
        }
        ++decided;
        switch (found->second) {
          case Verdict::kAccepted:
            EXPECT_TRUE(skipped_in_chunk);
            EXPECT_TRUE(skipped_in_models);
            break;
          case Verdict::kRejected:
            EXPECT_FALSE(skipped_in_chunk);
            EXPECT_FALSE(skipped_in_models);
            EXPECT_FALSE(read_models_response(text).ok());
            break;
          case Verdict::kRejectedWhereRead:
            EXPECT_TRUE(skipped_in_models);
            // Each of these files is a one-string array: as a model entry's
            // array form, that string is the id, which is read.
            EXPECT_FALSE(read_models_response("{\"data\":[" + text + "]}").ok());
            break;
        }
      }
    }
  }
  EXPECT_EQ(decided, static_cast<int>(implementation_defined().size())) << "a decided file is missing";
}

}  // namespace
}  // namespace qb::gateway
