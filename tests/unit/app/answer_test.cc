/*
 * Checks that answer_with resolves a reply with a JSON value passed through unchanged, and rejects
 * one with an error object whose keys come out in sorted order, even when the error's text holds
 * invalid UTF-8.
 */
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

TEST(AnswerWith, AnErrorHoldingInvalidUtf8StillRejectsWithItsObject) {
  FakeReply reply;
  answer_with(reply, ApiError{502, "HTTP_502", "bad byte \xFF here, cut \xE2\x82", "req\xC0"});
  EXPECT_EQ(reply.state(), FakeReply::State::kRejected);
  // Each stray or cut-short byte sequence, in the message and the request id alike, comes out as
  // the same three-byte replacement sequence.
  EXPECT_EQ(reply.json(),
            "{\"code\":\"HTTP_502\",\"kind\":\"api\",\"message\":\"bad byte \xEF\xBF\xBD here, cut "
            "\xEF\xBF\xBD\",\"request_id\":\"req\xEF\xBF\xBD\",\"status\":502}");
}

}  // namespace
}  // namespace qb::app
