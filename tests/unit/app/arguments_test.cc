/*
 * Drives read_arguments over ArgSpec lists to pin down its error texts, the values it hands back
 * through Args, the per-element check of lists and the claiming of channels by id. Each failure
 * names the argument, the command and a reason phrased like the type and value errors of a JSON
 * deserializer.
 */
#include "app/arguments.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace qb::app {
namespace {

using nlohmann::json;
using enum ArgKind;

// Maps a successful read to an empty text so that the table can give "" for cases expected to
// pass.
std::string error_of(const Result<Args, ArgumentError>& read) { return read.ok() ? "" : read.error().text; }

TEST(ReadArguments, RejectsTheFirstBadArgumentWithItsKeyAndCommand) {
  const std::vector<ArgSpec> set_key = {{"key", kRequiredText}};
  const std::vector<ArgSpec> u32 = {{"maxTokens", kOptionalU32}};
  const std::vector<ArgSpec> three = {
      {"codeResponse", kRequiredText}, {"state", kRequiredText}, {"verifier", kRequiredText}};
  const std::vector<ArgSpec> optional = {{"provider", kOptionalText}};
  struct Case {
    const std::vector<ArgSpec>* specs;
    const char* args;
    const char* error;  // "" when the read succeeds
  };
  // Keys are matched exactly and unknown keys are ignored; required text rejects null, optional
  // text accepts null and the empty text, and an unsigned 32-bit field takes 0 through 4294967295
  // but not 4294967296, -1, 1.0 or a numeric string.
  const Case cases[] = {
      {&set_key, R"({"key":"qb_live_x"})", ""},
      {&set_key, R"({"key":"qb_live_x","other":1})", ""},
      {&set_key, R"({})", "invalid args `key` for command `cmd`: missing required key key"},
      {&set_key, R"({"Key":"qb_live_x"})", "invalid args `key` for command `cmd`: missing required key key"},
      {&set_key, R"({"key":null})", "invalid args `key` for command `cmd`: invalid type: null, expected a string"},
      {&set_key, R"({"key":5})", "invalid args `key` for command `cmd`: invalid type: integer `5`, expected a string"},
      {&set_key, R"({"key":true})",
       "invalid args `key` for command `cmd`: invalid type: boolean `true`, expected a string"},
      {&set_key, R"({"key":["a"]})", "invalid args `key` for command `cmd`: invalid type: an array, expected a string"},
      {&three, R"({"verifier":1})", "invalid args `codeResponse` for command `cmd`: missing required key codeResponse"},
      {&three, R"({"codeResponse":"c","state":1,"verifier":null})",
       "invalid args `state` for command `cmd`: invalid type: integer `1`, expected a string"},
      {&optional, R"({})", ""},
      {&optional, R"({"provider":null})", ""},
      {&optional, R"({"provider":""})", ""},
      {&optional, R"({"provider":{}})",
       "invalid args `provider` for command `cmd`: invalid type: an object, expected a string"},
      {&u32, R"({"maxTokens":0})", ""},
      {&u32, R"({"maxTokens":4294967295})", ""},
      {&u32, R"({"maxTokens":null})", ""},
      {&u32, R"({"maxTokens":4294967296})",
       "invalid args `maxTokens` for command `cmd`: invalid value: integer `4294967296`, expected an unsigned 32-bit "
       "integer"},
      {&u32, R"({"maxTokens":-1})",
       "invalid args `maxTokens` for command `cmd`: invalid value: integer `-1`, expected an unsigned 32-bit integer"},
      {&u32, R"({"maxTokens":1.0})",
       "invalid args `maxTokens` for command `cmd`: invalid type: floating point `1.0`, expected an unsigned 32-bit "
       "integer"},
      {&u32, R"({"maxTokens":"4096"})",
       "invalid args `maxTokens` for command `cmd`: invalid type: a string, expected an unsigned 32-bit integer"},
  };
  for (const auto& c : cases) {
    // The args text is streamed after a failure so that the failing case can be told apart.
    EXPECT_EQ(error_of(read_arguments("cmd", *c.specs, json::parse(c.args), nullptr)), c.error) << c.args;
  }
}

TEST(ReadArguments, GivesTheValuesRead) {
  const std::vector<ArgSpec> specs = {{"apiKey", kRequiredText},
                                      {"maxTokens", kOptionalU32},
                                      {"anthropicToken", kOptionalText},
                                      {"provider", kOptionalText}};
  auto read = read_arguments("cmd", specs, json::parse(R"({"apiKey":"k","maxTokens":7,"anthropicToken":""})"), nullptr);
  ASSERT_TRUE(read.ok());
  const Args& args = read.value();
  EXPECT_EQ(args.text("apiKey"), "k");
  EXPECT_EQ(args.optional_u32("maxTokens"), 7u);
  EXPECT_EQ(args.optional_text("anthropicToken"), "");  // an empty text is present
  EXPECT_EQ(args.optional_text("provider"), std::nullopt);
  // Asking for a key not in the specs, or for a key under the wrong kind, throws logic_error
  // instead of returning a value.
  EXPECT_THROW(args.text("missing"), std::logic_error);
  EXPECT_THROW(args.optional_u32("apiKey"), std::logic_error);
}

TEST(ReadArguments, ListElementsPassTheElementCheck) {
  // The element check returns an error text that becomes the reason after the usual prefix.
  const std::vector<ArgSpec> specs = {{"messages", kRequiredList, [](const json& e) -> Result<Unit, std::string> {
                                         if (e.is_string()) return Unit{};
                                         return std::string("element is not a text");
                                       }}};
  auto ok = read_arguments("cmd", specs, json::parse(R"({"messages":["a","b"]})"), nullptr);
  ASSERT_TRUE(ok.ok());
  // The list comes back through Args::list as the same JSON array.
  EXPECT_EQ(ok.value().list("messages"), json::parse(R"(["a","b"])"));
  EXPECT_EQ(error_of(read_arguments("cmd", specs, json::parse(R"({"messages":["a",1]})"), nullptr)),
            "invalid args `messages` for command `cmd`: element is not a text");
  // The array type is checked before any element is looked at.
  EXPECT_EQ(error_of(read_arguments("cmd", specs, json::parse(R"({"messages":{}})"), nullptr)),
            "invalid args `messages` for command `cmd`: invalid type: an object, expected an array");
}

TEST(ReadArguments, ChannelIsClaimedByItsId) {
  const std::vector<ArgSpec> specs = {{"onEvent", kChannel}};
  auto channel = std::make_shared<testing::FakeChannel>();
  std::vector<std::uint64_t> claimed;
  // Records every id it is asked for and hands out the fake only for id 7, returning null
  // otherwise.
  const ClaimChannel claim = [&](std::uint64_t id) -> std::shared_ptr<shell::Channel> {
    claimed.push_back(id);
    return id == 7 ? channel : nullptr;
  };
  auto read = read_arguments("cmd", specs, json::parse(R"({"onEvent":{"__qbChannel":7}})"), claim);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().channel("onEvent"), channel);

  // A null result from claim becomes an invalid-value error naming the id.
  EXPECT_EQ(error_of(read_arguments("cmd", specs, json::parse(R"({"onEvent":{"__qbChannel":8}})"), claim)),
            "invalid args `onEvent` for command `cmd`: invalid value: no channel with id 8");
  // A bare number, an object without __qbChannel and a text id all fail the shape check with an
  // "expected a channel" reason.
  for (const char* bad : {R"({"onEvent":7})", R"({"onEvent":{"id":7}})", R"({"onEvent":{"__qbChannel":"7"}})"}) {
    EXPECT_EQ(
        error_of(read_arguments("cmd", specs, json::parse(bad), claim)).find("expected a channel") != std::string::npos,
        true)
        << bad;
  }
  // Only 7 and 8 were asked for: the three misshapen references are rejected before claim is
  // called.
  EXPECT_EQ(claimed, (std::vector<std::uint64_t>{7, 8}));
}

}  // namespace
}  // namespace qb::app
