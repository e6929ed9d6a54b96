// The command bridge as the page uses it: credential commands answering and
// rejecting with objects, the shell's plain-text rejections, a channel that
// carries a long reply in order, and a stored key outliving the program.
import assert from "node:assert/strict";
import {
  after,
  before,
  clearCredentials,
  invoke,
  restartSession,
  startFakePlatform,
  startSession,
  test,
  useHarness,
} from "./lib/index.mjs";

useHarness();
let session;
before(async () => {
  await clearCredentials();
  await startFakePlatform();
  session = await startSession();
});
after(async () => {
  await session?.quit();
  await clearCredentials();
});

const call = (cmd, args) => invoke(session.driver, cmd, args);

test("a key set from the page is read back, deleted, and then reads as null", async () => {
  assert.deepEqual(await call("get_api_key"), { ok: true, value: null });
  assert.deepEqual(await call("set_api_key", { key: "qb_test_abc" }), { ok: true, value: null });
  assert.deepEqual(await call("get_api_key"), { ok: true, value: "qb_test_abc" });
  assert.deepEqual(await call("delete_api_key"), { ok: true, value: null });
  assert.deepEqual(await call("get_api_key"), { ok: true, value: null });
  // Deleting what is not there is fine too.
  assert.deepEqual(await call("delete_api_key"), { ok: true, value: null });
});

test("a key without a known prefix is rejected with an application error object and nothing is stored", async () => {
  assert.deepEqual(await call("set_api_key", { key: "qb_test_kept" }), { ok: true, value: null });
  for (const key of ["sk-live-123", "QB_TEST_abc", " qb_test_abc", "qb_test"]) {
    assert.deepEqual(
      await call("set_api_key", { key }),
      { ok: false, error: { kind: "validation", message: "API key must start with 'qb_live_' or 'qb_test_'" } },
      JSON.stringify(key),
    );
  }
  assert.deepEqual(await call("get_api_key"), { ok: true, value: "qb_test_kept" });
  assert.deepEqual(await call("delete_api_key"), { ok: true, value: null });
});

test("the shell rejects unknown names and unreadable arguments with plain texts naming them", async () => {
  for (const cmd of ["Get_api_key", "get_api_key ", "list_model"]) {
    const answer = await call(cmd, {});
    assert.equal(answer.ok, false, cmd);
    assert.equal(typeof answer.error, "string", `${cmd}: ${JSON.stringify(answer)}`);
    assert.ok(answer.error.includes(cmd), `${JSON.stringify(cmd)} not named in ${JSON.stringify(answer.error)}`);
  }
  for (const args of [{}, { key: null }, { key: 42 }]) {
    const answer = await call("set_api_key", args);
    assert.equal(typeof answer.error, "string", `${JSON.stringify(args)}: ${JSON.stringify(answer)}`);
    assert.match(answer.error, /set_api_key/);
    assert.match(answer.error, /\bkey\b/);
  }
  assert.deepEqual(await call("get_api_key"), { ok: true, value: null });
});

test("a channel carries a 10,000-piece reply to the page whole and in order", async () => {
  const pieces = 10000;
  const outcome = await session.driver.executeAsyncScript(
    `const [pieces, done] = arguments;
     const ipc = window.__QB_IPC__;
     const words = ["lorem ", "ipsum ", "dolor ", "sit ", "amet "];
     const openBefore = ipc.openChannels();
     const seen = { types: [], deltas: 0, firstMisplaced: null, text: 0 };
     const id = ipc.createChannel((event) => {
       if (event.type !== seen.types[seen.types.length - 1]) seen.types.push(event.type);
       if (event.type !== "delta") return;
       if (event.text !== words[seen.deltas % 5] && seen.firstMisplaced === null) {
         seen.firstMisplaced = { index: seen.deltas, text: event.text };
       }
       seen.deltas += 1;
       seen.text += event.text.length;
     });
     const started = performance.now();
     ipc.invoke("send_message_stream", {
       apiKey: "qb_test_bridge",
       messages: [{ role: "user", content: "!fast " + pieces }],
       model: "claude-sonnet-4-5-20250929",
       maxTokens: null,
       anthropicToken: null,
       provider: "anthropic",
       onEvent: { __qbChannel: id },
     }).then(
       (result) => {
         // The channel is freed once its last message has been delivered.
         const freed = () => ipc.openChannels() === openBefore
           ? done({ result, ...seen, ms: Math.round(performance.now() - started) })
           : setTimeout(freed, 20);
         freed();
       },
       (error) => done({ error, ...seen }));`,
    pieces,
  );
  assert.equal(outcome.error, undefined, JSON.stringify(outcome.error));
  assert.deepEqual(outcome.types, ["message_start", "delta", "message_stop"]);
  assert.equal(outcome.deltas, pieces);
  assert.equal(outcome.firstMisplaced, null, `a delta out of order: ${JSON.stringify(outcome.firstMisplaced)}`);
  assert.equal(outcome.text, (pieces / 5) * "lorem ipsum dolor sit amet ".length);
  assert.match(outcome.result.request_id, /^req_fake_\d+$/);
  console.log(`${pieces} deltas reached the page in ${outcome.ms} ms`);
});

test("a stored key is still there after the program has been ended and started again", async () => {
  assert.deepEqual(await call("set_api_key", { key: "qb_live_survivor" }), { ok: true, value: null });
  session = await restartSession(session);
  assert.deepEqual(await call("get_api_key"), { ok: true, value: "qb_live_survivor" });
});
