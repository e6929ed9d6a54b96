/*
 * Tests CommandDispatcher with the real command_table against a fake credential store, and with
 * small tables of its own: which names it owns, how argument and validation errors are answered,
 * what the keychain commands log, and how task commands run on worker threads. Each call goes
 * through the call helper, which builds a shell::Invocation around a FakeReply, and the reply's
 * state and JSON are checked afterwards. Immediate commands answer before dispatch returns; task
 * commands are awaited with wait().
 */
#include "app/command_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "fakes.h"

namespace qb::app {
namespace {

using nlohmann::json;
using testing::FakeChannel;
using testing::FakeCredentialStore;
using testing::FakeReply;
using State = FakeReply::State;

// The credential service name under which the fake store keys every entry, paired with the account
// name.
constexpr const char* kService = "test.quillbrook.desktop";

// What a dispatch returned: whether the dispatcher owned the command, and the reply it answered
// into.
struct Call {
  bool owned;
  std::shared_ptr<FakeReply> reply;
};

Call call(CommandDispatcher& dispatcher, const std::string& command, const json& args,
          std::shared_ptr<shell::Channel> channel = nullptr) {
  auto reply = std::make_shared<FakeReply>();
  // The invocation's claim function hands out the given channel only for id 1, so tests reference
  // it as {"__qbChannel":1}; any other id gets null.
  shell::Invocation invocation{command, args, reply, [channel](std::uint64_t id) -> std::shared_ptr<shell::Channel> {
                                 return id == 1 ? channel : nullptr;
                               }};
  const bool owned = dispatcher.dispatch(invocation);
  return {owned, reply};
}

// Holds the fake store and the two log streams that credential_services wires into the Services,
// so each test can inspect what was stored and logged.
class CredentialCommandsTest : public ::testing::Test {
 protected:
  Services services() { return testing::credential_services(kService, store, out, err); }

  FakeCredentialStore store;
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(CredentialCommandsTest, AnswerTable) {
  using Stored = std::map<std::string, std::string>;
  // One credential command run: the store before it and an optional read failure, the expected
  // reply state and JSON, the store after it, the expected output and error logs, and whether the
  // store was called at all.
  struct Case {
    const char* command;
    const char* args;
    Stored before;
    std::optional<std::string> fail_read;
    State state;
    std::string answer;
    Stored after;
    std::string out, err;
    bool store_touched = true;
  };
  // Validation failures reject with an object, while the argument errors further down reject with
  // a plain JSON string.
  const std::string bad_key = R"({"kind":"validation","message":"API key must start with 'qb_live_' or 'qb_test_'"})";
  const std::string blank = R"({"kind":"validation","message":"Token cannot be empty"})";
  // Logged lengths count bytes: the escaped token is three bytes and "qb_live_" is 8. Prefix
  // checks are exact and case-sensitive and see a leading blank, tokens are stored untrimmed, and
  // a token of only ASCII or Unicode blanks counts as empty. Deleting an absent entry still
  // resolves with null.
  const Case cases[] = {
      {"get_api_key",
       "{}",
       {},
       {},
       State::kResolved,
       "null",
       {},
       "[keychain] Read credential for 'api_key': not found\n",
       ""},
      {"get_api_key",
       "{}",
       {{"api_key", "qb_live_abc"}},
       {},
       State::kResolved,
       R"("qb_live_abc")",
       {{"api_key", "qb_live_abc"}},
       "[keychain] Read credential for 'api_key': present (11 chars)\n",
       ""},
      {"get_openai_token",
       R"({"ignored":1})",
       {{"openai_token", "t\xC3\xA9"}},
       {},
       State::kResolved,
       "\"t\xC3\xA9\"",
       {{"openai_token", "t\xC3\xA9"}},
       "[keychain] Read credential for 'openai_token': present (3 chars)\n",
       ""},
      {"get_anthropic_token",
       "{}",
       {},
       "The default keyring is locked",
       State::kRejected,
       R"({"kind":"keychain","message":"The default keyring is locked"})",
       {},
       "",
       "[keychain] Read credential for 'anthropic_token' failed: The default keyring is locked\n"},
      {"set_api_key",
       R"({"key":"qb_live_"})",
       {},
       {},
       State::kResolved,
       "null",
       {{"api_key", "qb_live_"}},
       "[keychain] Writing credential for 'api_key' (8 chars)\n",
       ""},
      {"set_api_key",
       R"({"key":"qb_test_new"})",
       {{"api_key", "qb_live_old"}},
       {},
       State::kResolved,
       "null",
       {{"api_key", "qb_test_new"}},
       "[keychain] Writing credential for 'api_key' (11 chars)\n",
       ""},
      {"set_api_key", R"({"key":"qb_live"})", {}, {}, State::kRejected, bad_key, {}, "", "", false},
      {"set_api_key", R"({"key":"QB_LIVE_abc"})", {}, {}, State::kRejected, bad_key, {}, "", "", false},
      {"set_api_key",
       R"({"key":" qb_live_abc"})",
       {{"api_key", "qb_live_old"}},
       {},
       State::kRejected,
       bad_key,
       {{"api_key", "qb_live_old"}},
       "",
       "",
       false},
      {"set_api_key",
       "{}",
       {},
       {},
       State::kRejected,
       R"("invalid args `key` for command `set_api_key`: missing required key key")",
       {},
       "",
       "",
       false},
      {"set_api_key",
       R"({"key":null})",
       {},
       {},
       State::kRejected,
       R"("invalid args `key` for command `set_api_key`: invalid type: null, expected a string")",
       {},
       "",
       "",
       false},
      {"set_openai_token",
       R"({"token":"  abc "})",
       {},
       {},
       State::kResolved,
       "null",
       {{"openai_token", "  abc "}},
       "[keychain] Writing credential for 'openai_token' (6 chars)\n",
       ""},
      {"set_openai_token", R"({"token":" \t\r\n\u00a0\u3000"})", {}, {}, State::kRejected, blank, {}, "", "", false},
      {"set_anthropic_token", R"({"token":""})", {}, {}, State::kRejected, blank, {}, "", "", false},
      {"set_anthropic_token",
       R"({"key":"tok"})",
       {},
       {},
       State::kRejected,
       R"("invalid args `token` for command `set_anthropic_token`: missing required key token")",
       {},
       "",
       "",
       false},
      {"set_anthropic_token",
       R"({"token":"tok"})",
       {},
       {},
       State::kResolved,
       "null",
       {{"anthropic_token", "tok"}},
       "[keychain] Writing credential for 'anthropic_token' (3 chars)\n",
       ""},
      {"delete_api_key",
       "{}",
       {{"api_key", "qb_live_abc"}, {"openai_token", "t"}},
       {},
       State::kResolved,
       "null",
       {{"openai_token", "t"}},
       "",
       ""},
      {"delete_openai_token", "{}", {}, {}, State::kResolved, "null", {}, "", ""},
      {"delete_anthropic_token", "{}", {{"anthropic_token", "x"}}, {}, State::kResolved, "null", {}, "", ""},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.command) + " " + c.args;
    // Each case starts from a fresh store and emptied logs and builds its own dispatcher, so no
    // case sees another's state.
    store = FakeCredentialStore();
    for (const auto& [account, value] : c.before) store.entries[{kService, account}] = value;
    store.fail_read = c.fail_read;
    out.str("");
    err.str("");
    CommandDispatcher dispatcher(services(), command_table(), 1);

    const Call result = call(dispatcher, c.command, json::parse(c.args));
    EXPECT_TRUE(result.owned) << label;
    // Immediate commands have answered before dispatch returns.
    EXPECT_EQ(result.reply->state(), c.state) << label;
    EXPECT_EQ(result.reply->json(), c.answer) << label;
    // A reply must be answered exactly once.
    EXPECT_EQ(result.reply->answers(), 1) << label;
    Stored after;
    // Entries are compared by account name alone, dropping the service.
    for (const auto& [key, value] : store.entries) after[key.second] = value;
    EXPECT_EQ(after, c.after) << label;
    EXPECT_EQ(out.str(), c.out) << label;
    EXPECT_EQ(err.str(), c.err) << label;
    // store_touched is false for argument and validation failures, which reject before the store
    // is called.
    EXPECT_EQ(!store.calls.empty(), c.store_touched) << label;
  }
}

TEST_F(CredentialCommandsTest, StoredKeyIsReadBackAndDeletedKeyIsGone) {
  CommandDispatcher dispatcher(services(), command_table(), 1);
  // The key ends in four escaped bytes, so the log counts it as 12 chars.
  EXPECT_EQ(call(dispatcher, "set_api_key", {{"key", "qb_test_\xF0\x9F\x94\x91"}}).reply->json(), "null");
  // A fresh dispatcher over the same store stands for the next run of the program.
  CommandDispatcher next_run(services(), command_table(), 1);
  EXPECT_EQ(call(next_run, "get_api_key", json::object()).reply->json(), "\"qb_test_\xF0\x9F\x94\x91\"");
  EXPECT_EQ(call(next_run, "delete_api_key", json::object()).reply->json(), "null");
  EXPECT_EQ(call(next_run, "get_api_key", json::object()).reply->json(), "null");
  EXPECT_EQ(out.str(),
            "[keychain] Writing credential for 'api_key' (12 chars)\n"
            "[keychain] Read credential for 'api_key': present (12 chars)\n"
            "[keychain] Read credential for 'api_key': not found\n");
}

TEST_F(CredentialCommandsTest, OpenFailureRejectsWithoutLogging) {
  // A failure to open the store rejects with a keychain error and, unlike a read failure, writes
  // nothing to either log.
  store.fail_open = "Could not connect: No such file or directory";
  CommandDispatcher dispatcher(services(), command_table(), 1);
  for (const char* command : {"get_api_key", "delete_openai_token"}) {
    EXPECT_EQ(call(dispatcher, command, json::object()).reply->json(),
              R"({"kind":"keychain","message":"Could not connect: No such file or directory"})");
  }
  EXPECT_EQ(out.str() + err.str(), "");
}

// Every command the interface calls, as listed by name: nine credential
// commands, oauth_start and the four task commands.
TEST(CommandDispatcher, OwnsExactlyTheApplicationCommandNames) {
  // A multiset, so a name listed twice in the table would fail the comparison.
  std::multiset<std::string> names;
  for (const auto& entry : command_table()) names.insert(std::string(entry.name));
  EXPECT_EQ(names, (std::multiset<std::string>{
                       "get_api_key", "get_openai_token", "get_anthropic_token", "set_api_key", "set_openai_token",
                       "set_anthropic_token", "delete_api_key", "delete_openai_token", "delete_anthropic_token",
                       "oauth_start", "oauth_exchange", "check_connection", "list_models", "send_message_stream"}));

  FakeCredentialStore store;
  std::ostringstream out, err;
  CommandDispatcher dispatcher(testing::credential_services(kService, store, out, err), command_table(), 1);
  // Names are matched exactly: a change of case, a trailing blank, an extra letter, the empty name
  // or another plugin's command is not owned, gets no answer and leaves the store untouched.
  for (const char* foreign :
       {"Get_api_key", "get_api_key ", "GET_API_KEY", "get_api_keys", "", "plugin:updater|check"}) {
    const Call result = call(dispatcher, foreign, json::object());
    EXPECT_FALSE(result.owned) << foreign;
    EXPECT_EQ(result.reply->answers(), 0) << foreign;
  }
  EXPECT_TRUE(store.calls.empty());
}

TEST(CommandDispatcher, ArgumentErrorsNameTheFirstBadKeyOfEachCommand) {
  FakeCredentialStore store;
  std::ostringstream out, err;
  CommandDispatcher dispatcher(testing::credential_services(kService, store, out, err), command_table(), 1);
  auto channel = std::make_shared<FakeChannel>();
  // Each case has one or more bad arguments; the error names the first in the command's own spec
  // order, so send_message_stream reports messages before a wrongly typed model, and maxTokens
  // before the misshapen onEvent.
  const std::tuple<const char*, json, const char*> cases[] = {
      {"oauth_exchange", json::object(),
       "`codeResponse` for command `oauth_exchange`: missing required key codeResponse"},
      {"oauth_exchange", {{"codeResponse", "c"}, {"verifier", "v"}}, "`state` for command `oauth_exchange`"},
      {"check_connection", {{"apiKey", nullptr}}, "`apiKey` for command `check_connection`: invalid type: null"},
      {"list_models", {{"apiKey", "k"}, {"anthropicToken", 1}}, "`anthropicToken` for command `list_models`"},
      {"list_models", {{"apiKey", "k"}, {"provider", false}}, "`provider` for command `list_models`"},
      {"send_message_stream",
       {{"apiKey", "k"}, {"messages", json::parse(R"([{"role":"user"}])")}, {"model", 1}},
       "`messages` for command `send_message_stream`: missing field `content`"},
      {"send_message_stream",
       {{"apiKey", "k"}, {"messages", json::array()}, {"maxTokens", 1}},
       "`model` for command `send_message_stream`: missing required key model"},
      {"send_message_stream",
       {{"apiKey", "k"}, {"messages", json::array()}, {"model", "m"}, {"maxTokens", -1}, {"onEvent", 5}},
       "`maxTokens` for command `send_message_stream`: invalid value: integer `-1`"},
      {"send_message_stream",
       {{"apiKey", "k"}, {"messages", json::array()}, {"model", "m"}, {"provider", nullptr}},
       "`onEvent` for command `send_message_stream`: missing required key onEvent"},
  };
  for (const auto& [command, args, error] : cases) {
    const Call result = call(dispatcher, command, args, channel);
    EXPECT_TRUE(result.owned) << command;
    // Rejected on the calling thread, before any task starts.
    EXPECT_EQ(result.reply->state(), State::kRejected) << command;
    // rfind at position 0 tests that the JSON text starts with the expected prefix, leaving the
    // rest of the reason unchecked.
    EXPECT_EQ(result.reply->json().rfind(std::string("\"invalid args ") + error, 0), 0u) << result.reply->json();
  }
  // No task ran: the channel got no events and the store was never called.
  EXPECT_TRUE(channel->messages().empty());
  EXPECT_TRUE(store.calls.empty());
}

TEST(CommandDispatcher, UnavailableCommandsRejectAfterReadingTheirArguments) {
  CommandDispatcher dispatcher(
      Services{}, {{"later", CommandMode::kTask, {{"apiKey", ArgKind::kRequiredText}}, not_available("later")}}, 1);
  // Missing arguments still reject synchronously with the argument error, before the unavailable
  // body runs.
  EXPECT_EQ(call(dispatcher, "later", json::object()).reply->json(),
            R"("invalid args `apiKey` for command `later`: missing required key apiKey")");
  const Call result = call(dispatcher, "later", {{"apiKey", "k"}});
  // With valid arguments the command runs as a task, so its answer is awaited.
  ASSERT_TRUE(result.reply->wait());
  EXPECT_EQ(result.reply->json(),
            R"({"kind":"validation","message":"The command later is not available in this build."})");
}

// A task command whose runs block until the test opens the gate.
struct Gate {
  std::promise<void> open;
  // Shared so that every run of the slow command can wait on the same opening.
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<int> runs{0};
  // Written by the last run; a test compares it with its own thread id.
  std::thread::id worker;
};

// The commands capture gate by reference, so each test declares its Gate before the dispatcher,
// which is then destroyed first.
std::vector<CommandEntry> gated_table(Gate& gate) {
  return {{"slow",
           CommandMode::kTask,
           {{"apiKey", ArgKind::kRequiredText}, {"onEvent", ArgKind::kChannel}},
           [&gate](const Args& args, const Services&) -> Result<std::string> {
             ++gate.runs;
             gate.worker = std::this_thread::get_id();
             gate.opened.wait();
             args.channel("onEvent")->send(R"({"type":"delta","text":"x"})");
             return json(args.text("apiKey")).dump();
           }},
          {"throws",
           CommandMode::kImmediate,
           {},
           [](const Args&, const Services&) -> Result<std::string> { throw std::runtime_error("boom"); }},
          {"throws_in_task", CommandMode::kTask, {}, [](const Args&, const Services&) -> Result<std::string> {
             throw std::runtime_error("boom");
           }}};
}

TEST(CommandDispatcher, TaskCommandsAnswerFromAWorkerAfterDispatchReturned) {
  Gate gate;
  CommandDispatcher dispatcher(Services{}, gated_table(gate), 2);
  auto channel = std::make_shared<FakeChannel>();

  const Call result = call(dispatcher, "slow", {{"apiKey", "a"}, {"onEvent", {{"__qbChannel", 1}}}}, channel);
  EXPECT_TRUE(result.owned);
  // Still pending: the run is parked at the gate on a worker, and dispatch returned without
  // waiting.
  EXPECT_EQ(result.reply->state(), State::kPending);
  gate.open.set_value();
  ASSERT_TRUE(result.reply->wait());
  EXPECT_EQ(result.reply->json(), R"("a")");
  EXPECT_EQ(channel->messages(), std::vector<std::string>{R"({"type":"delta","text":"x"})"});
  // Shows the body ran off the calling thread.
  EXPECT_NE(gate.worker, std::this_thread::get_id());
}

TEST(CommandDispatcher, TaskArgumentErrorsRejectBeforeAnyWork) {
  Gate gate;
  CommandDispatcher dispatcher(Services{}, gated_table(gate), 1);
  // No channel is passed to call here, and id 9 is not 1 anyway, so the claim returns null and
  // reading fails.
  const Call no_channel = call(dispatcher, "slow", {{"apiKey", "a"}, {"onEvent", {{"__qbChannel", 9}}}});
  EXPECT_EQ(no_channel.reply->state(), State::kRejected);  // already, on the calling thread
  EXPECT_EQ(no_channel.reply->json(),
            R"("invalid args `onEvent` for command `slow`: invalid value: no channel with id 9")");
  // The gate opens and join waits for the workers, so a run that had been started would have been
  // counted by now.
  gate.open.set_value();
  dispatcher.join();
  EXPECT_EQ(gate.runs, 0);
}

TEST(CommandDispatcher, TasksOfOneCommandRunSideBySide) {
  std::atomic<int> started{0};
  std::mutex mutex;
  std::condition_variable both;
  // Each run counts itself and waits up to five seconds for the other; it answers true only if
  // both were running at the same time.
  const CommandFn meet = [&](const Args&, const Services&) -> Result<std::string> {
    std::unique_lock lock(mutex);
    ++started;
    both.notify_all();
    const bool met = both.wait_for(lock, std::chrono::seconds(5), [&] { return started == 2; });
    return json(met).dump();
  };
  CommandDispatcher dispatcher(Services{}, {{"meet", CommandMode::kTask, {}, meet}}, 2);
  const Call first = call(dispatcher, "meet", json::object());
  const Call second = call(dispatcher, "meet", json::object());
  ASSERT_TRUE(first.reply->wait() && second.reply->wait());
  EXPECT_EQ(first.reply->json(), "true");
  EXPECT_EQ(second.reply->json(), "true");
}

// Network commands block their worker for the whole transfer: a task posted
// while every worker is busy gets a worker of its own instead of a place in a queue.
TEST(CommandDispatcher, ATaskNeverWaitsBehindBusyWorkers) {
  Gate gate;
  const CommandFn hang = [&gate](const Args&, const Services&) -> Result<std::string> {
    gate.opened.wait();
    return json("hung").dump();
  };
  const CommandFn quick = [](const Args&, const Services&) -> Result<std::string> { return json("quick").dump(); };
  CommandDispatcher dispatcher(Services{},
                               {{"hang", CommandMode::kTask, {}, hang}, {"quick", CommandMode::kTask, {}, quick}}, 2);
  std::vector<Call> hung;
  // Eight runs park on the gate, four times the number 2 passed to the dispatcher.
  for (int i = 0; i < 8; ++i) hung.push_back(call(dispatcher, "hang", json::object()));
  for (int round = 0; round < 2; ++round) {
    // Each quick call is still answered while all eight hangs block their workers.
    const Call answered = call(dispatcher, "quick", json::object());
    ASSERT_TRUE(answered.reply->wait());
    EXPECT_EQ(answered.reply->json(), R"("quick")");
  }
  // None of the hung runs has finished before the gate opens.
  for (const Call& c : hung) EXPECT_EQ(c.reply->state(), State::kPending);
  gate.open.set_value();
  for (const Call& c : hung) {
    ASSERT_TRUE(c.reply->wait());
    EXPECT_EQ(c.reply->json(), R"("hung")");
  }
}

TEST(CommandDispatcher, AnEscapedExceptionBecomesAPlainTextRejection) {
  Gate gate;
  CommandDispatcher dispatcher(Services{}, gated_table(gate), 1);
  // An exception from either an immediate or a task command becomes a rejection whose JSON is a
  // plain string naming the command and the exception's message.
  for (const char* command : {"throws", "throws_in_task"}) {
    const Call result = call(dispatcher, command, json::object());
    ASSERT_TRUE(result.reply->wait());
    EXPECT_EQ(result.reply->state(), State::kRejected);
    EXPECT_EQ(result.reply->json(), json(std::string("command `") + command + "` failed: boom").dump());
  }
}

}  // namespace
}  // namespace qb::app
