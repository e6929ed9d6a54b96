// Ending the program keeps what the page stored last: the program releases its
// web view and lets WebKit's helpers write local storage out before it exits.
import assert from "node:assert/strict";
import { makeProfile, startSession, test, useHarness, waitUntil } from "./lib/index.mjs";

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
