// Chatting over MCP with a server built on the official TypeScript SDK in its
// default mode, where every answer is an event stream: plain turns, a tool
// that logs before it answers, and a server that restarts between two turns
// and so no longer knows the page's session.
import assert from "node:assert/strict";
import {
  after,
  before,
  clearCredentials,
  sendChat,
  startSdkMcpServer,
  startSession,
  storeCredential,
  test,
  useHarness,
  waitForText,
  waitUntil,
} from "./lib/index.mjs";

const MODEL = "claude-sonnet-4-5-20250929";

useHarness();
let server;
let session;
before(async () => {
  await clearCredentials();
  // Signed in: a stored token alone starts the program on the MCP path.
  await storeCredential("openai_token", "sdk-access-token-1");
  server = await startSdkMcpServer();
  session = await startSession();
  await waitForText(session.driver, "Using Anthropic (Claude) via MCP");
});
after(async () => {
  await session?.quit();
  await clearCredentials();
});

const send = (text) => sendChat(session.driver, text);

const reply = (prompt) => `The SDK server's anthropic_messages answers as ${MODEL}: you wrote “${prompt}”.`;

// What the server answered, once it has answered `count` POSTs.
async function answered(count) {
  await waitUntil(() => server.posts().length >= count, `${count} answered POSTs`);
  return server.posts().map(({ method, status, type }) => [method, status, type]);
}

test("two turns: one handshake, then one tools/call per turn, every answer an event stream", async () => {
  for (const prompt of ["Hello over the SDK", "And once more"]) {
    const shown = await send(prompt);
    assert.equal(shown.display, "markdown", shown.text);
    assert.equal(shown.text, reply(prompt));
  }
  const stream = "text/event-stream";
  assert.deepEqual(await answered(5), [
    ["initialize", 200, stream],
    ["notifications/initialized", 202, null],
    ["tools/list", 200, stream],
    ["tools/call", 200, stream],
    ["tools/call", 200, stream],
  ]);
  const sessions = new Set(server.posts().slice(1).map((p) => p.session));
  assert.equal(sessions.size, 1);
  assert.match([...sessions][0], /^[0-9a-f-]{36}$/, "the session id the server gave, read through CORS");
});

test("a tool that logs before it answers: the reply is the answer after the log message", async () => {
  const shown = await send("!log What are you doing?");
  assert.equal(shown.display, "markdown", shown.text);
  assert.equal(shown.text, reply("!log What are you doing?"));
});

test("after a restart of the server the next turn opens a new session and gets its answer", async () => {
  await server.stop();
  server = await startSdkMcpServer();
  const shown = await send("Still there?");
  assert.equal(shown.display, "markdown", shown.text);
  assert.equal(shown.text, reply("Still there?"));
  const posts = await answered(5);
  assert.deepEqual(posts.map(([method, status]) => [method, status]), [
    ["tools/call", 404],
    ["initialize", 200],
    ["notifications/initialized", 202],
    ["tools/list", 200],
    ["tools/call", 200],
  ]);
  const [lost, , ...renewed] = server.posts();
  assert.ok(renewed.every((p) => p.session !== lost.session && p.session === renewed[0].session));
});
