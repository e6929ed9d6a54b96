/*
 * Tests Bridge end to end: a posted call is the door key, a blank, then JSON, and the bridge
 * checks the key, size and nesting. It checks the grant for component commands, routes the call,
 * and answers through a callback with an envelope. FakeBackend queues posted tasks and the page's
 * script completions until pump runs them, so a test decides when the UI thread runs and when the
 * page finishes a script. Channel tests check that messages are batched into scripts of bounded
 * entries and bytes and that a new script waits until the page finished the last one. They also
 * check that the answer follows the channel's messages and that page_loaded drops whatever
 * belonged to the earlier page.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/components.h"
#include "tests/unit/shell/fake_shell.h"

namespace qb::shell {
namespace {

// A UI thread stand-in: posted tasks wait until the test pumps them.
struct FakeBackend {
  // Guards tasks and unfinished, which worker threads reach through the posting function while the
  // test thread pumps.
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  std::vector<std::string> scripts;
  // When set, the page never finishes what it is given: the `done`s wait here.
  bool page_hangs = false;
  // Completions held back while page_hangs is set; a test runs them by hand to make the page
  // finish late.
  std::deque<std::function<void()>> unfinished;

  // The first function posts a task for the UI thread; the second evaluates a script and, instead
  // of finishing at once, queues its completion so it runs at the next pump.
  BridgeBackend backend() {
    return {[this](std::function<void()> task) {
              std::lock_guard lock(mutex);
              tasks.push_back(std::move(task));
            },
            [this](const std::string& script, std::function<void()> done) {
              // The page runs the script later, like the real web view.
              scripts.push_back(script);
              std::lock_guard lock(mutex);
              (page_hangs ? unfinished : tasks).push_back(std::move(done));
            }};
  }
  // Runs tasks until the queue is empty, including tasks queued by the ones it runs; the lock is
  // dropped before each task so a task may post more without deadlocking.
  void pump() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex);
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }
};

struct BridgeFixture : ::testing::Test {
  FakeBackend ui;
  std::vector<std::unique_ptr<Component>> components;
  CapabilityGrant grant;
  testing::FakeApp app;
  std::shared_ptr<Channel> claimed;
  // Answers in arrival order, with "<dropped>" where the bridge handed back no envelope.
  std::vector<std::string> answers;  // envelopes, or "<dropped>"

  BridgeFixture() {
    components.push_back(make_window_component());
    // Only the title getter is granted, so set_title is refused by the grant in the component
    // test.
    grant.commands["shell:window|title"] = GrantEntry{};
  }

  std::unique_ptr<Bridge> make_bridge(CommandHandler handler) {
    return std::make_unique<Bridge>(ui.backend(), components, std::move(handler), grant, kKey);
  }

  // A bridge whose every call claims channel 5 and keeps its reply, for the
  // test to send on and to answer.
  std::shared_ptr<Channel> channel;
  std::shared_ptr<Reply> reply;
  // The handler claims channel 5 and returns true without answering, leaving the test to send and
  // to resolve whenever it likes.
  std::unique_ptr<Bridge> make_stream_bridge() {
    return make_bridge([this](Invocation& call) {
      channel = call.claim_channel(5);
      reply = call.reply;
      return true;
    });
  }

  // 32 characters, the same length new_door_key produces.
  static constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

  // `through_door`: the message carries the door's key, as the door on the program's own page sends it.
  void call(Bridge& bridge, const std::string& message, bool through_door = true) {
    // With through_door false the message goes as written, so a test can craft a missing, wrong or
    // cut key.
    const std::string posted = through_door ? std::string(kKey) + " " + message : message;
    // The bridge passes no envelope when it drops an answer; that is recorded as "<dropped>".
    bridge.handle_call(posted, CallOrigin{"main"}, app, [this](std::optional<std::string> envelope) {
      answers.push_back(envelope ? *envelope : "<dropped>");
    });
  }
};

TEST_F(BridgeFixture, RoutesApplicationCommandsAndRejectsUnknownNamesAsText) {
  auto bridge = make_bridge([](Invocation& call) {
    if (call.command != "echo") return false;
    call.reply->resolve(call.args.dump());
    return true;
  });
  call(*bridge, R"({"cmd":"echo","args":{"a":[1,"x"]}})");
  // Differs from "echo" only in case and is reported as not found, so command names match exactly.
  call(*bridge, R"({"cmd":"Echo","args":{}})");
  // A call without args reaches the handler with an empty object, answered here as {}.
  call(*bridge, R"({"cmd":"echo"})");
  call(*bridge, R"(not json)");
  ui.pump();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], R"({"ok":true,"value":{"a":[1,"x"]}})");
  EXPECT_EQ(answers[1], R"({"ok":false,"error":"command Echo not found"})");
  EXPECT_EQ(answers[2], R"({"ok":true,"value":{}})");
  EXPECT_EQ(answers[3].rfind(R"({"ok":false,"error":"invalid call)", 0), 0u);
}

// Component commands go through the grant before they run: the granted getter answers, set_title
// is refused, and the title stays as it was.
TEST_F(BridgeFixture, ComponentCommandsPassTheGrantFirst) {
  auto bridge = make_bridge([](Invocation&) { return false; });
  app.main_window->title_text = "QuillBrook";
  call(*bridge, R"({"cmd":"shell:window|title","args":{}})");
  call(*bridge, R"({"cmd":"shell:window|set_title","args":{"value":"x"}})");
  ui.pump();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], R"({"ok":true,"value":"QuillBrook"})");
  EXPECT_EQ(answers[1], R"({"ok":false,"error":"Command shell:window|set_title not allowed by ACL"})");
  EXPECT_EQ(app.main_window->title_text, "QuillBrook");
}

TEST_F(BridgeFixture, EveryCallThatDidNotComeThroughTheDoorIsRefusedApplicationCommandsIncluded) {
  int handled = 0;
  auto bridge = make_bridge([&](Invocation& call) {
    ++handled;
    call.reply->resolve(R"("qb_live_secret")");
    return true;
  });
  app.main_window->title_text = "QuillBrook";
  const std::string own_page_only = R"({"ok":false,"error":"calls are accepted from the application's own page only"})";
  const std::string invalid = R"({"ok":false,"error":"invalid call: expected {\"cmd\": text, \"args\": object}"})";
  const std::string key(kKey);
  // Without the key an application command gets the own-page refusal and a component command the
  // grant refusal, while a wrong key, a cut key, a key with no blank after it, a bare key or an
  // empty message are all invalid calls; the handler runs for none of them.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"cmd":"get_api_key","args":{}})", own_page_only},
      {R"({"cmd":"shell:window|title","args":{}})",
       R"({"ok":false,"error":"Command shell:window|title not allowed by ACL"})"},
      {"0123456789abcdef0123456789abcdee " + std::string(R"({"cmd":"get_api_key"})"), invalid},  // a wrong key
      {key.substr(0, 31) + R"( {"cmd":"get_api_key"})", invalid},                                // a cut key
      {key + R"({"cmd":"get_api_key"})", invalid},                                               // no blank after it
      {key, invalid},
      {"", invalid},
  };
  for (const auto& [posted, expected] : cases) {
    answers.clear();
    call(*bridge, posted, /*through_door=*/false);
    ui.pump();
    EXPECT_EQ(answers, std::vector<std::string>{expected}) << posted;
  }
  EXPECT_EQ(handled, 0);
}

TEST_F(BridgeFixture, OversizedAndDeeplyNestedCallsAreRefusedBeforeTheyAreRead) {
  int handled = 0;
  auto bridge = make_bridge([&](Invocation& call) {
    ++handled;
    call.reply->resolve("null");
    return true;
  });
  auto nested = [](size_t levels) {
    return R"({"cmd":"deep","args":{"v":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
  };
  // Brackets inside strings are text, not nesting.
  const std::string in_text = R"({"cmd":"deep","args":{"v":")" + std::string(1000, '[') + R"(\"[["}})";
  // kMaxCallDepth - 2 brackets plus the call object and its args make exactly kMaxCallDepth
  // levels, which passes; one bracket more is refused.
  call(*bridge, nested(Bridge::kMaxCallDepth - 2));  // the call object and its args take two levels
  call(*bridge, in_text);
  call(*bridge, nested(Bridge::kMaxCallDepth - 1));
  // 300000 levels get the same depth refusal, and handled ends at 2, so the bound holds before the
  // handler sees the call.
  call(*bridge, nested(300000));
  // kMaxCallBytes of payload plus the surrounding JSON exceeds the limit by the wrapper's length,
  // which gets the size refusal.
  call(*bridge, R"({"cmd":"deep","args":{"v":")" + std::string(Bridge::kMaxCallBytes, 'x') + R"("}})");
  ui.pump();
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0], R"({"ok":true,"value":null})");
  EXPECT_EQ(answers[1], R"({"ok":true,"value":null})");
  EXPECT_EQ(answers[2], R"({"ok":false,"error":"invalid call: nested deeper than 64 levels"})");
  EXPECT_EQ(answers[3], R"({"ok":false,"error":"invalid call: nested deeper than 64 levels"})");
  EXPECT_EQ(answers[4], R"({"ok":false,"error":"invalid call: longer than 16777216 bytes"})");
  EXPECT_EQ(handled, 2);
}

TEST_F(BridgeFixture, ThePageScriptCarriesTheDoorKeyAndEachBridgeHasItsOwn) {
  auto bridge = make_bridge(nullptr);
  const std::string script = bridge->page_script();
  // The key appears quoted inside parentheses in the script and the placeholder name is gone, so
  // the script carries this bridge's own key.
  EXPECT_NE(script.find(std::string("(\"") + kKey + "\")"), std::string::npos);
  EXPECT_EQ(script.find("__QB_DOOR_KEY__"), std::string::npos);
  const std::string a = Bridge::new_door_key(), b = Bridge::new_door_key();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST_F(BridgeFixture, ChannelMessagesFromAWorkerArriveInOrderBeforeTheAnswer) {
  constexpr int kMessages = 10000;
  std::thread worker;
  auto bridge = make_bridge([&](Invocation& call) {
    auto channel = call.claim_channel(call.args["onEvent"]["__qbChannel"].get<std::uint64_t>());
    // The worker drops its channel handle before resolving; the expected delivery ends with a bare
    // [7] entry after the 10000 numbered ones, and the answer comes after that.
    worker = std::thread([channel, reply = call.reply]() mutable {
      for (int i = 0; i < kMessages; ++i) channel->send(std::to_string(i));
      channel.reset();
      reply->resolve("null");
    });
    return true;
  });
  call(*bridge, R"({"cmd":"stream","args":{"onEvent":{"__qbChannel":7}}})");
  // Joining first queues every send and the resolve before the UI thread runs anything, so the
  // test checks order, not timing.
  worker.join();
  ui.pump();

  // Scripts of at most 1024 entries each, in order, then the answer.
  const std::string prefix = "window.__QB_IPC__&&window.__QB_IPC__.deliver([", suffix = "])";
  std::string delivered;
  for (const auto& script : ui.scripts) {
    ASSERT_TRUE(script.starts_with(prefix) && script.ends_with(suffix)) << script.substr(0, 80);
    std::string body = script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
    // Each entry opens with one '[' and the payloads are integers, so this counts the entries in
    // one script.
    EXPECT_LE(std::count(body.begin(), body.end(), '['), 1024);
    delivered += (delivered.empty() ? "" : ",") + body;
  }
  std::string expected;
  for (int i = 0; i < kMessages; ++i) expected += "[7," + std::to_string(i) + "],";
  expected += "[7]";
  EXPECT_EQ(delivered, expected);
  // 10000 messages plus the bare entry are 10001 entries; at 1024 per script that is (10001 +
  // 1023) / 1024 = 10 scripts.
  EXPECT_EQ(ui.scripts.size(), (kMessages + 1 + 1023) / 1024);
  EXPECT_EQ(answers, std::vector<std::string>{R"({"ok":true,"value":null})"});
}

TEST_F(BridgeFixture, LargeMessagesAreSpreadOverScriptsOfBoundedSize) {
  auto bridge = make_stream_bridge();
  call(*bridge, R"({"cmd":"stream","args":{"onEvent":{"__qbChannel":5}}})");
  const std::string large = "\"" + std::string(3 * 1024 * 1024, 'x') + "\"";
  // Five payloads of about 3 MiB each; the expected counts 2, 2, 1 show a script takes at most two
  // of them. Integer division ignores the prefix, suffix and brackets.
  for (int i = 0; i < 5; ++i) channel->send(large);
  ui.pump();
  std::vector<size_t> per_script;
  for (const auto& script : ui.scripts) per_script.push_back(script.size() / large.size());
  EXPECT_EQ(per_script, (std::vector<size_t>{2, 2, 1}));
}

TEST_F(BridgeFixture, MessagesSentWhileThePageIsBusyArriveTogetherAndTheAnswerWaitsForThem) {
  auto bridge = make_stream_bridge();
  call(*bridge, R"({"cmd":"stream","args":{"onEvent":{"__qbChannel":5}}})");
  channel->send("1");
  // Run the drain only: the page is now busy with the first script.
  {
    // Only the first queued task runs: it evaluates the first script and queues its completion, so
    // the page counts as busy with it.
    std::function<void()> drain;
    {
      std::lock_guard lock(ui.mutex);
      drain = std::move(ui.tasks.front());
      ui.tasks.pop_front();
    }
    drain();
  }
  ASSERT_EQ(ui.scripts.size(), 1u);
  channel->send("2");
  channel->send("3");
  reply->resolve("null");
  EXPECT_EQ(ui.scripts.size(), 1u);  // nothing more while the page runs the first script
  EXPECT_TRUE(answers.empty());
  // Running the completion lets the two waiting messages go out together in one script, and only
  // then the answer.
  ui.pump();
  ASSERT_EQ(ui.scripts.size(), 2u);
  EXPECT_EQ(ui.scripts[1], "window.__QB_IPC__&&window.__QB_IPC__.deliver([[5,2],[5,3]])");
  EXPECT_EQ(answers, std::vector<std::string>{R"({"ok":true,"value":null})"});
}

TEST_F(BridgeFixture, NothingMoreIsSentWhileThePageIsStillHandlingADelivery) {
  std::vector<std::shared_ptr<Reply>> replies;
  auto bridge = make_bridge([&](Invocation& call) {
    if (call.command == "open") channel = call.claim_channel(5);
    replies.push_back(call.reply);
    return true;
  });
  call(*bridge, R"({"cmd":"open","args":{"onEvent":{"__qbChannel":5}}})");
  // The second call's answer reaches the page first and, as it does, a
  // worker sends on the channel: a drain is asked for while one is running.
  bridge->handle_call(std::string(kKey) + R"( {"cmd":"third","args":{}})", CallOrigin{"main"}, app,
                      [&](std::optional<std::string>) { channel->send("2"); });
  replies[1]->resolve("null");
  channel->send("1");
  // The completion of the first script is held back, so the message sent from the answer callback
  // must wait for it.
  ui.page_hangs = true;
  ui.pump();
  EXPECT_EQ(ui.scripts, std::vector<std::string>{"window.__QB_IPC__&&window.__QB_IPC__.deliver([[5,1]])"});
  ui.page_hangs = false;
  // Finishing the held script lets the waiting message out in a second script.
  for (auto& done : ui.unfinished) done();
  ui.pump();
  ASSERT_EQ(ui.scripts.size(), 2u);
  EXPECT_EQ(ui.scripts[1], "window.__QB_IPC__&&window.__QB_IPC__.deliver([[5,2]])");
}

TEST_F(BridgeFixture, ADeliveryTheOldPageNeverFinishedDoesNotHoldBackTheNewPage) {
  auto bridge = make_stream_bridge();
  ui.page_hangs = true;
  call(*bridge, R"({"cmd":"stream","args":{"onEvent":{"__qbChannel":5}}})");
  channel->send("1");
  ui.pump();
  ASSERT_EQ(ui.scripts.size(), 1u);
  // Resolved before page_loaded, so this answer is the one recorded as "<dropped>".
  reply->resolve("null");

  ui.page_hangs = false;
  // After this the new page's deliveries no longer wait for the script the old page never
  // finished.
  bridge->page_loaded();
  call(*bridge, R"({"cmd":"stream","args":{"onEvent":{"__qbChannel":5}}})");
  channel->send("2");
  reply->resolve("null");
  ui.pump();
  ASSERT_EQ(ui.scripts.size(), 2u);
  EXPECT_EQ(ui.scripts[1], "window.__QB_IPC__&&window.__QB_IPC__.deliver([[5,2]])");
  EXPECT_EQ(answers, (std::vector<std::string>{"<dropped>", R"({"ok":true,"value":null})"}));

  // The old page's delivery settling late changes nothing.
  for (auto& done : ui.unfinished) done();
  ui.pump();
  EXPECT_EQ(ui.scripts.size(), 2u);
}

TEST_F(BridgeFixture, UnclaimedChannelsAreFreedWithTheAnswer) {
  auto bridge = make_bridge([](Invocation& call) {
    // Rejects without claiming the channel named in args; the bridge still sends a bare [3] entry
    // and puts the rejection JSON under "error".
    call.reply->reject(R"({"kind":"validation","message":"no"})");
    return true;
  });
  call(*bridge, R"({"cmd":"x","args":{"onEvent":{"__qbChannel":3}}})");
  ui.pump();
  EXPECT_EQ(ui.scripts, std::vector<std::string>{"window.__QB_IPC__&&window.__QB_IPC__.deliver([[3]])"});
  EXPECT_EQ(answers, std::vector<std::string>{R"({"ok":false,"error":{"kind":"validation","message":"no"}})"});
}

TEST_F(BridgeFixture, AnswersForAnEarlierPageAreDroppedAndNothingIsLeftUnanswered) {
  std::shared_ptr<Reply> held;
  auto bridge = make_bridge([&](Invocation& call) {
    if (call.command == "hold") {
      held = call.reply;
      channel = call.claim_channel(1);
    }
    // Only "hold" keeps its reply; for "forget" the reply is released unanswered and the bridge
    // answers with the no-answer error itself.
    return true;  // "forget" drops its reply without answering
  });
  call(*bridge, R"({"cmd":"forget","args":{}})");
  ui.pump();
  call(*bridge, R"({"cmd":"hold","args":{"c":{"__qbChannel":1}}})");
  // Both the send and the resolve below come after the reload, so no script goes out and the
  // answer is dropped.
  bridge->page_loaded();
  channel->send("1");
  held->resolve("1");
  ui.pump();
  EXPECT_TRUE(ui.scripts.empty());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], R"({"ok":false,"error":"the command ended without an answer"})");
  EXPECT_EQ(answers[1], "<dropped>");
}

}  // namespace
}  // namespace qb::shell
