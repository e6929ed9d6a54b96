// Ending the program keeps what the page stored last: the window and tray go at
// once, the page saves what it holds back, the program waits until WebKit's
// storage has taken the page's last write, then releases its web view and
// lets WebKit's helpers write local storage out before it exits.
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

const programEnded = (pid) => waitUntil(() => !isAlive(pid), "the program to end", 40000);

// Every orderly end: the session's signals and the tray's Quit.
async function endOrderly(how, session, tray) {
  const pid = session.appPid();
  if (how === "Quit") await tray.click("Quit", tray.items.at(-1));
  else process.kill(pid, how);
  await programEnded(pid);
  await session.quit();
}

test("a value the page saves as it closes is kept, up to the size local storage takes", { timeout: 180000 }, async () => {
  const tray = await startTrayHost();
  const profile = makeProfile();
  try {
    // Each size twice, by different roads out.
    for (const [chars, how] of [
      [1_000_000, "SIGTERM"],
      [1_000_000, "SIGHUP"],
      [2_000_000, "SIGINT"],
      [2_000_000, "Quit"],
      [4_000_000, "SIGTERM"],
      [4_000_000, "Quit"],
    ]) {
      const round = `${chars} ${how}`;
      const seen = tray.items.length;
      const session = await startSession({ profile });
      // An older value of the same size, then the newer one as the page closes
      // (where the interface saves what it holds back).
      await session.driver.executeScript(
        `const [chars, round] = arguments;
         localStorage.setItem("qb-quit-probe", "older|" + round + "|" + "o".repeat(chars));
         addEventListener("qb-before-close", () =>
           localStorage.setItem("qb-quit-probe", "newer|" + round + "|" + "n".repeat(chars)));`,
        chars,
        round,
      );
      if (how === "Quit") await waitUntil(() => tray.items.length > seen, "the program's tray item");
      await endOrderly(how, session, tray);
      const reader = await startSession({ profile });
      try {
        const kept = await reader.driver.executeScript(
          `const value = localStorage.getItem("qb-quit-probe") ?? "";
           return { head: value.slice(0, value.lastIndexOf("|") + 1), length: value.length };`,
        );
        assert.deepEqual(kept, { head: `newer|${round}|`, length: `newer|${round}|`.length + chars });
      } finally {
        await reader.quit();
      }
    }
  } finally {
    await tray.stop();
  }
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
