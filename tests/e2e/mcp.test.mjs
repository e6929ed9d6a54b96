// Chatting through the MCP server as a new user does: sign in through the
// setup with the code the authorization page shows, then send messages that
// the page posts straight to the server (cross-origin, with the session
// header read from the handshake's answer). Covers the reply, what the
// platform refuses, redacts and warns of, an expired sign-in and a server
// that does not answer.
import assert from "node:assert/strict";
import {
  after,
  before,
  button,
  By,
  clearCredentials,
  clickButton,
  installUrlRecorder,
  invoke,
  makeProfile,
  sendChat,
  startFakePlatform,
  startSession,
  test,
  typeInto,
  useHarness,
  waitForText,
  waitUntil,
} from "./lib/index.mjs";

const MODEL = "gpt-4o";
const PAGE_ORIGIN = "qb-app://localhost";

useHarness();
let platform;
let session;
let recorder;
let token;
before(async () => {
  await clearCredentials();
  platform = await startFakePlatform();
  const profile = makeProfile();
  recorder = installUrlRecorder(profile);
  session = await startSession({ profile });
  await waitForText(session.driver, "Choose your AI provider");
});
after(async () => {
  await session?.quit();
  await clearCredentials();
});

const send = (text, timeoutMs) => sendChat(session.driver, text, timeoutMs);

// The failure recorded on the last reply, as the page saved it.
async function savedError() {
  const saved = await session.driver.executeScript(`return localStorage.getItem("quillbrook-state-v3")`);
  const { conversations } = JSON.parse(saved);
  return conversations.flatMap((c) => c.messages).at(-1).error;
}

// The JSON-RPC POSTs the server received since `from` (an index into the log).
async function mcpPosts(from = 0) {
  return (await platform.requests()).slice(from).filter((r) => r.path === "/mcp" && r.method === "POST");
}

const header = (request, name) =>
  request.headers.filter(([n]) => n.toLowerCase() === name.toLowerCase()).map(([, value]) => value);

function replyText(prompt) {
  return (
    `Hello! This is the QuillBrook test platform answering as ${MODEL} through the MCP tool openai_chat_completions.\n` +
    `You wrote: “${prompt}”. Nothing was blocked or redacted.`
  );
}

test("a new user signs in with MCP through the setup and chats: one handshake, then one tools/call per turn", async () => {
  const { driver } = session;
  await clickButton(driver, "OpenAI (GPT)");
  await clickButton(driver, "MCP (Model Context Protocol)");
  await waitForText(driver, "OpenAI (GPT) via MCP");
  await clickButton(driver, "Login with QuillBrook");
  await waitUntil(() => recorder.urls().length === 1, "the authorization page to reach the browser");
  assert.equal((await fetch(recorder.urls()[0])).status, 200);
  const { pasted } = await platform.control("last-code");
  await typeInto(driver, "Paste code here...", pasted);
  await (await button(driver, "Verify Code")).click();
  await waitForText(driver, "Using OpenAI (GPT) via MCP");
  token = (await invoke(driver, "get_openai_token")).value;
  assert.match(token, /^fake-access-/);

  const logStart = (await platform.requests()).length;
  const first = await send("Hello over MCP");
  assert.equal(first.display, "markdown", first.text);
  assert.match(first.text, /^Hello! This is the QuillBrook test platform answering as gpt-4o through the MCP tool openai_chat_completions\.\s+You wrote: “Hello over MCP”\. Nothing was blocked or redacted\.$/);
  await session.screenshot("mcp-reply");
  const second = await send("And once more");
  assert.equal(second.display, "markdown", second.text);

  const posts = await mcpPosts(logStart);
  const call = (id, messages) =>
    JSON.stringify({
      jsonrpc: "2.0",
      id,
      method: "tools/call",
      params: { name: "openai_chat_completions", arguments: { model: MODEL, messages, max_tokens: 4096 } },
    });
  assert.deepEqual(posts.map((r) => r.body), [
    '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"QuillBrook Desktop","version":"0.3.0"}}}',
    '{"jsonrpc":"2.0","method":"notifications/initialized"}',
    '{"jsonrpc":"2.0","id":2,"method":"tools/list"}',
    call(3, [{ role: "user", content: "Hello over MCP" }]),
    call(4, [
      { role: "user", content: "Hello over MCP" },
      { role: "assistant", content: replyText("Hello over MCP") },
      { role: "user", content: "And once more" },
    ]),
  ]);
  assert.deepEqual(posts.map((r) => r.status), [200, 202, 200, 200, 200]);
  for (const [i, request] of posts.entries()) {
    assert.deepEqual(header(request, "Content-Type"), ["application/json"]);
    assert.deepEqual(header(request, "Accept"), ["application/json, text/event-stream"]);
    assert.deepEqual(header(request, "Authorization"), [`Bearer ${token}`]);
    assert.deepEqual(header(request, "Origin"), [PAGE_ORIGIN]);
    // The session id comes from the answer header the page had to be allowed to read.
    assert.deepEqual(header(request, "Mcp-Session-Id"), i === 0 ? [] : ["mcp-fake-session-1"]);
  }
  const preflights = (await platform.requests()).slice(logStart).filter((r) => r.method === "OPTIONS");
  assert.ok(preflights.length >= 1, "the page sent no CORS preflight");
  assert.ok(preflights.every((r) => r.status === 204 && r.path === "/mcp"));
});

test("what the platform refuses, and a failing server, show in error cards", async () => {
  const refused = await send("!blocked my card is 4111 1111 1111 1111");
  assert.equal(refused.display, "error");
  assert.match(refused.text, /^Error\s*Request blocked by QuillBrook policy: the message contains a credit card number\.\s*Rule: pci-card-number$/);
  assert.equal((await savedError()).code, "COMPLIANCE");
  await session.screenshot("mcp-compliance");

  const failed = await send("!5xx are you there?");
  assert.equal(failed.display, "error");
  assert.match(failed.text, /^Error\s*MCP request failed: HTTP 500$/);
  assert.equal((await savedError()).code, "HTTP_500");
  await session.screenshot("mcp-http-500");

  // The link survived both: no second handshake.
  assert.equal((await mcpPosts()).filter((r) => r.body.includes('"initialize"')).length, 1);
});

test("the platform's words work over MCP: the warning comes at the start of the reply", async () => {
  const formatted = await send("!warn !markdown show me the formats");
  assert.equal(formatted.display, "markdown", formatted.text);
  assert.match(formatted.text, /^Policy notice: this conversation may contain confidential data\.\s*Here is some Markdown from gpt-4o:/);
  const cells = await formatted.element.findElements(By.css("table td"));
  assert.deepEqual(await Promise.all(cells.map((c) => c.getText())), ["Python", "dynamic", "C++", "static"]);

  const redacted = await send("!redact what is on file for the customer?");
  assert.equal(redacted.display, "redacted", redacted.text);
  const chips = await redacted.element.findElements(By.xpath(".//*[normalize-space(.)='[REDACTED]']"));
  const titles = await Promise.all(chips.map((chip) => chip.getAttribute("title")));
  assert.deepEqual(titles, ["Redacted by rule: pii-email", "Redacted by rule: credit-card"]);
});

test("an expired sign-in says so, and the next turn's handshake is refused", async () => {
  const expiredAt = (await platform.requests()).length;
  const expired = await send("!expired hello");
  assert.equal(expired.display, "error");
  assert.match(expired.text, /^Error\s*Your QuillBrook session has expired\. Please re-authenticate\.$/);
  assert.equal((await savedError()).code, "AUTH_EXPIRED");
  await session.screenshot("mcp-expired");

  const logStart = (await platform.requests()).length;
  const refused = await send("hello again");
  assert.equal(refused.display, "error");
  assert.match(refused.text, /^Error\s*MCP initialize failed: HTTP 401$/);
  assert.equal((await savedError()).code, "UNKNOWN");
  await session.screenshot("mcp-initialize-refused");
  const [expiredCall] = await mcpPosts(expiredAt);
  const [initialize, ...rest] = await mcpPosts(logStart);
  assert.equal(JSON.parse(initialize.body).id, JSON.parse(expiredCall.body).id + 1, "the handshake goes on from the current id");
  assert.deepEqual(rest, []);
});

test("a server that never answers fails the turn after the handshake's time bound", { timeout: 60000 }, async () => {
  await platform.control("mcp", { hang_next: "initialize" });
  const started = Date.now();
  const card = await send("anyone there?", 45000);
  const waited = Date.now() - started;
  assert.equal(card.display, "error");
  assert.match(card.text, /^Error\s*The MCP server did not answer within 30 seconds\.$/);
  assert.equal((await savedError()).code, "UNKNOWN");
  assert.ok(waited >= 29000, `the turn failed after ${waited} ms`);
  await session.screenshot("mcp-timeout");
});
