// Ending the program keeps what the page stored last: the window and tray go at
// once, then the program releases its web view and lets WebKit's helpers
// write local storage out before it exits.
import assert from "node:assert/strict";
import {
  childrenOf,
  delay,
  isAlive,
  makeProfile,
  mapState,
  startSession,
  startTrayHost,
  test,
  useHarness,
  waitUntil,
} from "./lib/index.mjs";

useHarness();

const readProbe = async (profile) => {
  const session = await startSession({ profile });
  try {
    return await session.driver.executeScript(`return localStorage.getItem("qb-quit-probe")`);
  } finally {
    await session.quit();
  }
};

test("a value stored right before the program ends is there after a restart", async () => {
  const profile = makeProfile();
  for (const round of [1, 2, 3]) {
    const session = await startSession({ profile });
    await session.driver.executeScript(`localStorage.setItem("qb-quit-probe", arguments[0])`, `round ${round}`);
    await session.quit(); // ends the program at once, as "Quit" does
    assert.equal(await readProbe(profile), `round ${round}`);
  }
});

test("a termination signal ends the program like Quit, keeping what was stored", async () => {
  const profile = makeProfile();
  const session = await startSession({ profile });
  await session.driver.executeScript(`localStorage.setItem("qb-quit-probe", "before the signal")`);
  process.kill(session.appPid(), "SIGTERM");
  await waitUntil(async () => {
    try {
      process.kill(session.appPid(), 0);
      return false;
    } catch {
      return true;
    }
  }, "the program to end");
  await session.quit().catch(() => {});
  assert.equal(await readProbe(profile), "before the signal");
});

test("Quit takes the window and tray icon away at once; a page stuck in a script does not keep the program", async () => {
  const tray = await startTrayHost();
  const session = await startSession();
  try {
    const pid = session.appPid();
    const item = await tray.waitForItem();
    const below = (parent) => childrenOf(parent).flatMap((child) => [child.pid, ...below(child.pid)]);
    const helpers = below(pid);
    assert.ok(helpers.length > 0, "no WebKit process found below the program");
    await session.driver.executeScript("setTimeout(() => { for (;;) {} }, 50)");
    await delay(300);
    process.kill(pid, "SIGTERM");
    // The program waits for the page and WebKit's writer behind the scenes.
    const gone = async () =>
      (await tray.status(item).catch(() => "gone")) !== "Active" &&
      (await mapState(pid).catch(() => "gone")) !== "viewable";
    await waitUntil(gone, "the window and tray icon to go", 1000);
    assert.ok(isAlive(pid), "the program ended before its page could answer");
    await waitUntil(() => !isAlive(pid), "the program to end", 15000);
    await waitUntil(() => helpers.every((helper) => !isAlive(helper)), "WebKit's processes to end", 5000);
  } finally {
    await session.quit().catch(() => {});
    await tray.stop();
  }
});
