// Replies as models write them, streamed into the real window: a reference
// table, a tutorial with footnotes and reference links and a 2,000-line code
// answer are drawn as Markdown soon after they end, the view rests at their
// end, and copying a whole reply puts all of its text on the clipboard. One
// letter with many combining marks does not hold the page, also when the
// program starts with it saved.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  after,
  before,
  By,
  clearCredentials,
  copyElementText,
  Key,
  makeProfile,
  REPO_DIR,
  restartSession,
  saveConversation,
  startFakePlatform,
  startSession,
  storeCredential,
  test,
  useHarness,
  viewAtRest,
  waitForText,
  waitUntil,
} from "./lib/index.mjs";

useHarness();
const profile = makeProfile();
let platform;
let session;

const fixture = (name) =>
  fs.readFileSync(path.join(REPO_DIR, "bench/fixtures", name), "utf8");
// Pieces of a few hundred characters: the whole reply in well under a second.
const pieces = (text, size = 300) =>
  Array.from({ length: Math.ceil(text.length / size) }, (_, i) =>
    text.slice(i * size, (i + 1) * size),
  );

before(async () => {
  await clearCredentials();
  await storeCredential("api_key", "qb_test_markdown_1");
  platform = await startFakePlatform();
  session = await startSession({ profile });
  await waitForText(session.driver, "Start a conversation");
});
after(async () => {
  await session?.quit();
  await platform?.stop();
  await clearCredentials();
});

// What the last reply on screen shows, and whether the view rests at its end.
const LAST_REPLY = `
  const replies = document.querySelectorAll('main [data-display="markdown"]');
  const reply = replies[replies.length - 1];
  const scroller = document.querySelector("main .overflow-y-auto");
  const count = (selector) => reply.querySelectorAll(selector).length;
  return {
    sending: Array.from(document.querySelectorAll("main button")).every((b) => b.textContent !== "Send"),
    rows: count("tbody tr"), headings: count(":is(h1, h2, h3):not(section.footnotes *)"), code: Array.from(reply.querySelectorAll("pre code"), (c) => c.textContent),
    references: count("a[data-footnote-ref]"), notes: count("section.footnotes li"), links: count("a[href^='https://example.com/guides/']"),
    text: reply.textContent.length,
    atEnd: scroller.firstElementChild.lastElementChild.getBoundingClientRect().bottom <= scroller.getBoundingClientRect().bottom + 1,
  };`;

async function send(text, reply) {
  const { driver } = session;
  await platform.control("reply", { pieces: pieces(reply) });
  const box = await driver.findElement(
    By.css('textarea[aria-label="Message"]'),
  );
  await box.sendKeys(text);
  await box.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
}

// Waits until the reply has ended and `drawn` holds for what it shows.
async function replyDrawn(drawn, what) {
  let last;
  await waitUntil(
    async () => {
      last = await session.driver.executeScript(LAST_REPLY);
      return !last.sending && drawn(last);
    },
    what,
    15000,
  ).catch((error) => {
    error.message += `\nlast seen: ${JSON.stringify({ ...last, code: last?.code.map((c) => c.length) })}`;
    throw error;
  });
  return last;
}

test("a 100-row reference table is drawn as a table, the view at its end", async () => {
  await send("table please", fixture("table-100.md"));
  await replyDrawn((r) => r.rows === 100, "the table's 100 rows");
  assert.equal(
    await viewAtRest(session.driver),
    true,
    "the view is not at the end of the reply",
  );
});

test("a tutorial with footnotes and reference links is drawn as Markdown, the view at its end", async () => {
  const text = fixture("tutorial-footnotes-40k.md");
  const notes = text.match(/^\[\^\d+\]:/gm).length;
  // Headings outside the code blocks (a shell comment starts with "# " too).
  const headings = text
    .split(/^```.*$/m)
    .filter((_, i) => i % 2 === 0)
    .join("")
    .match(/^#{1,3} /gm).length;
  await send("tutorial please", text);
  const shown = await replyDrawn(
    (r) => r.notes === notes && r.headings === headings,
    "the tutorial's headings and notes",
  );
  assert.equal(shown.references, notes);
  assert.ok(shown.links > 0, "no reference link was drawn");
  assert.equal(
    await viewAtRest(session.driver),
    true,
    "the view is not at the end of the reply",
  );
});

test("a 2,000-line code answer is drawn as one code block, and a copy of the whole reply holds all of its text", async () => {
  const text = fixture("code-answer.md");
  const code = text.slice(
    text.indexOf("```cpp\n") + 7,
    text.indexOf("\n```\n") + 1,
  );
  await send("code please", text);
  await replyDrawn(
    (r) => r.code.length === 1 && r.code[0] === code,
    "the code block",
  );
  assert.equal(
    await viewAtRest(session.driver),
    true,
    "the view is not at the end of the reply",
  );

  const replies = await session.driver.findElements(
    By.css('main [data-display="markdown"]'),
  );
  const shown = await session.driver.executeScript(
    "return arguments[0].textContent",
    replies.at(-1),
  );
  const copied = await copyElementText(session.driver, replies.at(-1));
  const words = (s) => s.replace(/\s+/g, "");
  assert.equal(
    words(copied).length,
    words(shown).length,
    "the copy lacks text the reply shows",
  );
  assert.equal(words(copied), words(shown));
});

// One letter carrying `marks` combining acute accents, then a word.
const marked = (marks) => `a${"\u0301".repeat(marks)} end of marks ${marks}`;

// Asks the page every 100 ms whether `marker` is on screen, for `ms`;
// returns the slowest answer.
async function slowestAnswer(marker, ms) {
  let slowest = 0;
  let shown = false;
  for (const start = Date.now(); Date.now() - start < ms || !shown;) {
    const asked = Date.now();
    shown = await session.driver.executeScript(
      "return document.querySelector('main').textContent.includes(arguments[0])",
      marker,
    );
    slowest = Math.max(slowest, Date.now() - asked);
    if (Date.now() - start > 20000)
      throw new Error(`"${marker}" not on screen after 20 s`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return slowest;
}

test("one letter with 50,000 or 200,000 combining marks does not hold the page, also after a restart", async () => {
  for (const marks of [50_000, 200_000]) {
    await send(`marks ${marks}`, marked(marks));
    const slowest = await slowestAnswer(`end of marks ${marks}`, 2000);
    assert.ok(
      slowest < 1000,
      `${marks} marks: a script call took ${slowest} ms`,
    );
  }
  await saveConversation(session.driver, "Marks", [
    { id: "u1", role: "user", content: "marks", timestamp: 1 },
    { id: "a1", role: "assistant", content: marked(50_000), timestamp: 2 },
    { id: "u2", role: "user", content: "more marks", timestamp: 3 },
    { id: "a2", role: "assistant", content: marked(200_000), timestamp: 4 },
  ]);
  session = await restartSession(session);
  const slowest = await slowestAnswer("end of marks 200000", 2000);
  assert.ok(
    slowest < 1000,
    `after the restart a script call took ${slowest} ms`,
  );
});
