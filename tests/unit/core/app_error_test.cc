/*
 * Tests app_error_to_json, which turns each AppError alternative into a JSON object. Keychain,
 * network and validation errors carry kind and message, while api errors add code, request_id and
 * status. The tests check the exact compact dump() text, that strings come back unchanged after a
 * dump and parse, and the member counts and types.
 */
#include "core/app_error.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// One expected serialization, labelled by name in failure output.
struct JsonCase {
  const char* name;
  AppError error;
  const char* text;  // exact compact text
};

TEST(AppErrorToJson, WritesCompactObjectWithMembersInNameOrder) {
  const JsonCase cases[] = {
      {"empty keychain text", KeychainError{""}, R"({"kind":"keychain","message":""})"},
      {"network", NetworkError{"timeout"}, R"({"kind":"network","message":"timeout"})"},
      {"validation", ValidationError{"Token cannot be empty"},
       R"({"kind":"validation","message":"Token cannot be empty"})"},
      {"api without request id", ApiError{401, "unauthorized", "bad key", std::nullopt},
       R"({"code":"unauthorized","kind":"api","message":"bad key","request_id":null,"status":401})"},
      {"api with request id, largest status", ApiError{65535, "c", "m", "req_1"},
       R"({"code":"c","kind":"api","message":"m","request_id":"req_1","status":65535})"},
      {"escapes", NetworkError{"say \"hi\" C:\\dir\nnext\ttab \x01"},
       R"({"kind":"network","message":"say \"hi\" C:\\dir\nnext\ttab \u0001"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_error_to_json(c.error).dump(), c.text) << c.name;
  }
}

TEST(AppErrorToJson, TextsSurviveTheRoundTripUnchanged) {
  // Mixes escapes, a carriage return, multi-byte UTF-8 and U+2028. The api case puts the same text
  // in code, message and request_id.
  const std::string tricky = "quote \" backslash \\ newline \n cr \r é 日本 😀 \u2028";
  for (const AppError& error : {AppError(KeychainError{tricky}), AppError(ApiError{500, tricky, tricky, tricky})}) {
    const auto parsed = nlohmann::json::parse(app_error_to_json(error).dump());
    EXPECT_EQ(parsed["message"], tricky);
    if (parsed["kind"] == "api") {
      EXPECT_EQ(parsed["code"], tricky);
      EXPECT_EQ(parsed["request_id"], tricky);
    }
  }
}

TEST(AppErrorToJson, MemberCountsAndTypes) {
  EXPECT_EQ(app_error_to_json(KeychainError{"a"}).size(), 2u);
  EXPECT_EQ(app_error_to_json(NetworkError{"a"}).size(), 2u);
  EXPECT_EQ(app_error_to_json(ValidationError{"a"}).size(), 2u);
  const auto api = app_error_to_json(ApiError{404, "c", "m", std::nullopt});
  EXPECT_EQ(api.size(), 5u);
  EXPECT_TRUE(api["status"].is_number_integer());
  // A nullopt request id gives a null member rather than a missing one, which is why the count
  // stays 5.
  EXPECT_TRUE(api["request_id"].is_null());
}

}  // namespace
}  // namespace qb
