// Ending the program keeps what the page stored last: the program releases its
// web view and lets WebKit's helpers write local storage out before it exits.
import assert from "node:assert/strict";
import { childrenOf, delay, isAlive, makeProfile, startSession, test, useHarness, waitUntil } from "./lib/index.mjs";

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

test("WebKit's processes end with the program even when the page is stuck in a script", async () => {
  const session = await startSession();
  const pid = session.appPid();
  const below = (parent) => childrenOf(parent).flatMap((child) => [child.pid, ...below(child.pid)]);
  const helpers = below(pid);
  assert.ok(helpers.length > 0, "no WebKit process found below the program");
  await session.driver.executeScript("setTimeout(() => { for (;;) {} }, 50)");
  await delay(300);
  process.kill(pid, "SIGTERM");
  await waitUntil(() => !isAlive(pid), "the program to end", 15000);
  try {
    await waitUntil(() => helpers.every((helper) => !isAlive(helper)), "WebKit's processes to end", 5000);
  } finally {
    for (const helper of helpers.filter(isAlive)) process.kill(helper, "SIGKILL");
    await session.quit().catch(() => {});
  }
});
