// Chatting over MCP with a server built on the official TypeScript SDK in its
// default mode, where every answer is an event stream: plain turns, a tool
// that logs before it answers, a server that restarts between two turns and
// so no longer knows the page's session, a tool that asks the client things
// during its call, a stream that ends without its answer, a tool list in
// pages, and a server that dies in the middle of a call.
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
const CUT_SHORT = "The MCP server's answer ended before its result.";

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

test("a tool that pings the client or asks it for input gets its answer at once and goes on", async () => {
  const token = "Bearer sdk-access-token-1";
  const pinged = await send("!ping are you there?");
  assert.equal(pinged.display, "markdown", pinged.text);
  assert.equal(pinged.text, `${reply("!ping are you there?")} ping: {}`);

  const asked = await send("!elicit which account?");
  assert.equal(asked.display, "markdown", asked.text);
  assert.equal(
    asked.text,
    `${reply("!elicit which account?")} elicitation/create: error -32601 MCP error -32601: Method not found`,
  );

  // Each answer was POSTed on the call's session with the sign-in's token.
  const posts = server.posts();
  const answers = posts.filter((p) => p.reply !== undefined);
  assert.deepEqual(answers.map(({ reply: r, status, auth }) => [r, status, auth]), [
    ["result", 202, token],
    ["error -32601", 202, token],
  ]);
  const calls = posts.filter((p) => p.method === "tools/call").slice(-2);
  assert.deepEqual(answers.map((p) => p.session), calls.map((p) => p.session));
});

test("a call whose stream ends after a log message, without its answer, fails the turn with a message", async () => {
  const shown = await send("!end tell me more");
  assert.equal(shown.display, "error", shown.text);
  assert.match(shown.text, new RegExp(`^Error\\s*${CUT_SHORT.replaceAll(".", "\\.")}$`));
  const ended = server.posts().filter((p) => p.method === "tools/call").at(-1);
  assert.deepEqual([ended.status, ended.type], [200, "text/event-stream"]);

  // The session goes on: the next turn is answered on it.
  const next = await send("Still with me?");
  assert.equal(next.text, reply("Still with me?"));
});

test("a tool list in pages is read to its last page, and every turn finds its tool", async () => {
  await server.stop();
  server = await startSdkMcpServer({ args: ["--tools-per-page", "1"] });
  for (const prompt of ["Paged hello", "Paged again"]) {
    const shown = await send(prompt);
    assert.equal(shown.display, "markdown", shown.text);
    assert.equal(shown.text, reply(prompt));
  }
  const posts = await answered(8);
  assert.deepEqual(posts.map(([method, status]) => [method, status]), [
    ["tools/call", 404],
    ["initialize", 200],
    ["notifications/initialized", 202],
    ["tools/list", 200],
    ["tools/list", 200],
    ["tools/list", 200],
    ["tools/call", 200],
    ["tools/call", 200],
  ]);
});

test("a server that dies in the middle of a call fails the turn with a message", async () => {
  const shown = await send("!exit do something long");
  assert.equal(shown.display, "error", shown.text);
  assert.match(shown.text, new RegExp(`^Error\\s*${CUT_SHORT.replaceAll(".", "\\.")}$`));
  assert.equal((await server.exited).signal, "SIGKILL");
});
