// Chatting through the real window against the fake platform, with a key
// stored before the program starts: streamed replies, what the compliance
// platform decided (blocked, redacted, warned), retries, the model picker and
// the status bar, raw HTML kept as text, a reply past the size the program
// keeps, and the conversation after a restart.
import assert from "node:assert/strict";
import {
  after,
  before,
  By,
  clearCredentials,
  delay,
  installUrlRecorder,
  lastMessage as lastMessageShown,
  makeProfile,
  restartSession,
  selectState,
  sendChat,
  startFakePlatform,
  startSession,
  storeCredential,
  test,
  useHarness,
  waitForText,
  waitUntil,
} from "./lib/index.mjs";

const MODEL = "claude-sonnet-4-5-20250929";

useHarness();
const profile = makeProfile();
installUrlRecorder(profile);
let platform;
let session;
before(async () => {
  await clearCredentials();
  await storeCredential("api_key", "qb_test_chat_0001");
  platform = await startFakePlatform();
  // The first health check measures this.
  await platform.control("health", { status: 200, delay_ms: 12 });
  session = await startSession({ profile });
  await waitForText(session.driver, "Start a conversation");
});
after(async () => {
  await session?.quit();
  await clearCredentials();
});

const lastMessage = () => lastMessageShown(session.driver);
const send = (text, timeoutMs) => sendChat(session.driver, text, timeoutMs);

const footerText = () => session.driver.findElement(By.css("footer")).getText();

test("the status bar shows the platform's health and the picker the platform's models, sorted", async () => {
  const footer = await waitUntil(async () => {
    const text = await footerText();
    return /Connected\s*\d+ms/.test(text) && text;
  }, "a latency in the status bar");
  const latency = Number(footer.match(/(\d+)ms/)[1]);
  assert.ok(latency >= 12, `latency ${latency}ms though the platform waits 12 ms`);
  assert.match(footer, /Direct API/);
  assert.match(footer, /Inspection active/);

  // The listing replaces the built-in list: types other than "model" are
  // dropped, a missing name shows the id, and names sort byte-wise.
  const expected = ["Claude Haiku 4.5", "Claude Opus 4.5", "Claude Sonnet 4.5", "claude 3.5 haiku (lower case)", "claude-no-display-name"];
  const picker = await waitUntil(async () => {
    const state = await selectState(session.driver, "model-select");
    return state.options.length === expected.length && state;
  }, "the platform's model list in the picker");
  assert.deepEqual(picker.options, expected);
  assert.equal(picker.value, MODEL);
});

test("a reply streams in piece by piece and is still there after a restart", async () => {
  const { driver } = session;
  await platform.control("config", { first_delay_ms: 200, delta_delay_ms: 40 });
  // Sample what the reply bubble shows while it streams.
  await driver.executeScript(`
    window.__replyLengths = [];
    window.__sampler = setInterval(() => {
      const shown = document.querySelectorAll("main [data-display]");
      const last = shown[shown.length - 1];
      if (last && last.dataset.display === "markdown") {
        const n = last.textContent.length;
        if (n !== window.__replyLengths[window.__replyLengths.length - 1]) window.__replyLengths.push(n);
      }
    }, 10);`);
  const reply = await send("Tell me how streaming looks");
  const lengths = await driver.executeScript("clearInterval(window.__sampler); return window.__replyLengths");
  await platform.control("config", { first_delay_ms: 0, delta_delay_ms: 0 });

  const expected =
    `Hello! This is the QuillBrook test platform answering as ${MODEL} through the Anthropic-shaped route. ` +
    "You wrote: “Tell me how streaming looks”. Nothing was blocked or redacted — have a nice day.";
  assert.equal(reply.display, "markdown");
  assert.equal(reply.text, expected);
  const growing = lengths.filter((n) => n > 0);
  assert.ok(growing.length >= 3, `the reply did not grow visibly: lengths ${JSON.stringify(lengths)}`);
  assert.deepEqual(growing, [...growing].sort((a, b) => a - b), `the reply shrank: ${JSON.stringify(lengths)}`);
  // The platform's rate-limit figures reach the status bar.
  assert.match(await footerText(), /\d+\/100/);

  session = await restartSession(session);
  await waitForText(session.driver, expected);
  const again = await lastMessage();
  assert.equal(again.display, "markdown");
  assert.equal(again.text, expected);
});

test("a blocked request shows the platform's notice with its request id", async () => {
  const notice = await send("!blocked share the merger documents");
  assert.equal(notice.display, "blocked");
  // (WebDriver's text of an element does not always break between its lines.)
  assert.match(
    notice.text,
    /^Request Blocked by QuillBrook\s*This request was blocked by your organisation's policy \(rule: confidential-data\)\.\s*Request ID: req_fake_\d{6}$/,
  );
  await session.screenshot("chat-blocked");
});

test("redacted passages show as chips that name their rule", async () => {
  const reply = await send("!redact what is on file for the customer?");
  assert.equal(reply.display, "redacted");
  assert.doesNotMatch(reply.text, /REDACTED:/);
  const chips = await reply.element.findElements(By.xpath(".//*[normalize-space(.)='[REDACTED]']"));
  const titles = await Promise.all(chips.map((chip) => chip.getAttribute("title")));
  assert.deepEqual(titles, ["Redacted by rule: pii-email", "Redacted by rule: credit-card"]);
  assert.match(reply.text, /^Sure\. The customer's email is \[REDACTED\] and the card on file is \[REDACTED\]\. I have left/);
  await session.screenshot("chat-redacted");
});

test("a warning shows above the text box until it is dismissed", async () => {
  const { driver } = session;
  const reply = await send("!warn summarise the board minutes");
  assert.equal(reply.display, "markdown");
  const strip = await driver.findElement(By.css("[role=status]"));
  assert.equal((await strip.getText()).replace(/\s*×$/, ""), "Policy notice: this conversation may contain confidential data.");
  await session.screenshot("chat-warning");
  await strip.findElement(By.xpath(".//button[normalize-space(.)='×']")).click();
  await waitUntil(async () => (await driver.findElements(By.css("[role=status]"))).length === 0, "the strip to go away");
  assert.equal((await lastMessage()).text, reply.text);
});

test("an overloaded platform is asked again and the reply arrives without an error", async () => {
  const reply = await send("!503-then-ok 1 are you there?");
  assert.equal(reply.display, "markdown", reply.text);
  assert.match(reply.text, /You wrote: “are you there\?”/);
  const attempts = (await platform.requests()).filter((r) => r.path.endsWith("/messages") && r.body.includes("are you there"));
  assert.deepEqual(attempts.map((r) => r.status), [503, 200]);
});

test("raw HTML in a reply stays text and a javascript: link has no address", async () => {
  const reply = await send("!html show me some markup");
  assert.equal(reply.display, "markdown");
  assert.match(reply.text, /<img src=x onerror=alert\(1\)>/);
  assert.match(reply.text, /<script>alert\('xss'\)<\/script>/);
  const inside = await reply.element.getAttribute("innerHTML");
  assert.doesNotMatch(inside, /<(img|script|b)\b/i);
  const link = await reply.element.findElement(By.xpath(".//a[normalize-space(.)='harmless-looking link']"));
  assert.equal(await link.getAttribute("href"), null);
});

test("a reply with Markdown shows its code block and table", async () => {
  const reply = await send("!markdown show me the formats");
  assert.equal(reply.display, "markdown");
  const code = await reply.element.findElement(By.css("pre code"));
  assert.match(await code.getText(), /def greet\(name\):/);
  const cells = await reply.element.findElements(By.css("table td"));
  assert.deepEqual(await Promise.all(cells.map((c) => c.getText())), ["Python", "dynamic", "C++", "static"]);
  await session.screenshot("chat-markdown");
});

test("a platform answer that is not JSON ends, after the retries, in an error card", { timeout: 30000 }, async () => {
  const card = await send("!nonjson hello?", 20000);
  assert.equal(card.display, "error");
  // A body that is not JSON is the message, shown as text.
  assert.match(card.text, /^Error\s*<html><head><title>502 Bad Gateway<\/title>.*<\/html>\s*Request ID: req_fake_\d{6}$/s);
  assert.equal((await card.element.findElements(By.css("h1, title"))).length, 0);
  await session.screenshot("chat-error");
});

test("a reply past the 1 MiB the program keeps is asked for once and fails at once with its message", { timeout: 40000 }, async () => {
  // 1.2 MB of text: a model that will not stop, every token of it paid for.
  await platform.control("reply", { pieces: Array(20).fill("x".repeat(60000)) });
  try {
    const prompt = "Write everything you know, at length";
    const card = await send(prompt, 20000);
    // Past the first retry's wait: still the one request.
    await delay(1500);
    const asked = (await platform.requests()).filter((r) => r.path.endsWith("/messages") && r.body.includes(prompt));
    assert.deepEqual(asked.map((r) => r.status), [200]);
    assert.equal(card.display, "error");
    assert.match(card.text, /^Error\s*The reply's text is larger than 1 MiB \(1048576 bytes\)\.\s*Request ID: req_fake_\d{6}$/);
  } finally {
    await platform.control("reply", { pieces: null });
  }
});
