#include "app/answer.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace qb::app {
namespace {

using testing::FakeReply;

TEST(AnswerWith, ValueResolvesAndErrorRejectsWithItsObject) {
  FakeReply value;
  answer_with(value, std::string(R"({"connected":true,"latency_ms":12,"error":null})"));
  EXPECT_EQ(value.state(), FakeReply::State::kResolved);
  EXPECT_EQ(value.json(), R"({"connected":true,"latency_ms":12,"error":null})");  // the writer's order is kept

  FakeReply error;
  answer_with(error, ApiError{429, "rate_limited", "Slow down", std::nullopt});
  EXPECT_EQ(error.state(), FakeReply::State::kRejected);
  EXPECT_EQ(error.json(),
            R"({"code":"rate_limited","kind":"api","message":"Slow down","request_id":null,"status":429})");
}

TEST(AnswerWith, WriterFailureRejectsWithItsMessageAsAJsonString) {
  FakeReply reply;
  answer_with(reply, NetworkError{"bad byte \xFF here"});
  EXPECT_EQ(reply.state(), FakeReply::State::kRejected);
  const auto rejection = nlohmann::json::parse(reply.json());
  ASSERT_TRUE(rejection.is_string());
  EXPECT_NE(rejection.get<std::string>().find("invalid UTF-8"), std::string::npos) << reply.json();
}

}  // namespace
}  // namespace qb::app
