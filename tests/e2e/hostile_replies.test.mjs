// Replies built to make rendering slow (a hundred thousand links, megabytes on
// one line, thousands of images, a list nested a thousand deep): each comes on
// screen while the window keeps answering, the web process's memory stays in
// proportion, and the saved replies do not hold up the next start.
import assert from "node:assert/strict";
import fs from "node:fs";
import {
  after,
  before,
  By,
  childrenOf,
  clearCredentials,
  Key,
  makeProfile,
  restartSession,
  saveConversation,
  startFakePlatform,
  startSession,
  storeCredential,
  test,
  useHarness,
  waitForText,
} from "./lib/index.mjs";
import { hostileReplies } from "./lib/hostile_replies.mjs";

useHarness();
const profile = makeProfile();
const replies = hostileReplies();
let platform;
let session;

before(async () => {
  await clearCredentials();
  await storeCredential("api_key", "qb_test_hostile_1");
  platform = await startFakePlatform();
  session = await startSession({ profile });
  await waitForText(session.driver, "Start a conversation");
});
after(async () => {
  await session?.quit();
  await platform?.stop();
  await clearCredentials();
});

// The slowest the window may be to answer a script call.
const ANSWER_MS = 1000;

const ON_SCREEN = `
  const main = document.querySelector("main");
  const idle = Array.from(document.querySelectorAll("main button")).some((b) => b.textContent === "Send");
  return idle && !!main && main.textContent.includes(arguments[0]);`;

// Asks the page every 200 ms whether `marker` is on screen with the reply
// ended, until it is or `timeoutMs` passed; returns the slowest answer.
async function watchUntilShown(driver, marker, timeoutMs, slowest = 0) {
  const start = Date.now();
  for (;;) {
    const asked = Date.now();
    const shown = await driver.executeScript(ON_SCREEN, marker);
    slowest = Math.max(slowest, Date.now() - asked);
    if (shown) return slowest;
    if (Date.now() - start > timeoutMs) {
      throw new Error(`"${marker}" not on screen after ${timeoutMs} ms`);
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

function webProcessPssMb(pid) {
  let kb = 0;
  for (const child of childrenOf(pid)) {
    if (/WebKitWebProcess/.test(child.exe ?? "")) {
      const rollup = fs.readFileSync(`/proc/${child.pid}/smaps_rollup`, "utf8");
      kb += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
    }
    kb += webProcessPssMb(child.pid) * 1024;
  }
  return kb / 1024;
}

test("each hostile reply comes on screen within seconds while the window answers within a second", async () => {
  const { driver } = session;
  const baseline = webProcessPssMb(session.appPid());
  const box = await driver.findElement(By.css('textarea[aria-label="Message"]'));
  let megabytes = 0;
  for (const reply of replies) {
    await platform.control("reply", { pieces: reply.pieces });
    await box.sendKeys(reply.name);
    // The key press is answered once the page has handled it.
    const pressed = Date.now();
    await box.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    const slowest = await watchUntilShown(driver, reply.marker, 15000, Date.now() - pressed);
    assert.ok(slowest < ANSWER_MS, `${reply.name}: a script call took ${slowest} ms`);
    // The page holds the replies a few times over (their text, the saved
    // document, the elements, garbage not yet collected), not hundreds.
    megabytes += (2 * reply.text.length) / 2 ** 20;
    const grown = webProcessPssMb(session.appPid()) - baseline;
    assert.ok(
      grown < 40 * megabytes + 64,
      `${reply.name}: the web process grew by ${Math.round(grown)} MB with ${Math.round(megabytes)} MB of replies`,
    );
  }
});

test("saved hostile replies let the program start and answer as quickly", async () => {
  const [links, , , images, nested] = replies;
  const messages = [links, images, nested].flatMap((reply, i) => [
    { id: `u${i}`, role: "user", content: reply.name, timestamp: 2 * i },
    { id: `a${i}`, role: "assistant", content: reply.text, timestamp: 2 * i + 1 },
  ]);
  await saveConversation(session.driver, "Hostile", messages);
  session = await restartSession(session);
  const slowest = await watchUntilShown(session.driver, nested.marker, 10000);
  assert.ok(slowest < ANSWER_MS, `a script call took ${slowest} ms`);
  assert.ok(
    await session.driver.executeScript(ON_SCREEN, links.marker),
    "the first saved reply is not on screen",
  );
});
