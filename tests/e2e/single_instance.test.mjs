// One program per session: starting it again shows the running one (the way
// back when there is no tray) and starts no second writer of the stored
// conversations; a launch while the program is still ending waits for that
// end, then starts.
import assert from "node:assert/strict";
import {
  childrenOf,
  delay,
  isAlive,
  launchApp,
  makeProfile,
  mapState,
  saveConversation,
  sendCloseRequest,
  startSession,
  test,
  useHarness,
  waitUntil,
  withTimeout,
} from "./lib/index.mjs";

useHarness();

const stored = (driver) => driver.executeScript('return localStorage.getItem("quillbrook-state-v3")');
const windowState = (pid) => mapState(pid).catch(() => "none");

test("a second launch shows the running program's hidden window and ends with 0, changing nothing stored", async () => {
  const profile = makeProfile();
  const session = await startSession({ profile });
  try {
    const pid = session.appPid();
    await saveConversation(session.driver, "Kept", [{ id: "m1", role: "user", content: "Only one writer", timestamp: 1 }]);
    const before = await stored(session.driver);
    await sendCloseRequest(pid);
    await waitUntil(async () => (await windowState(pid)) === "unmapped", "the window to hide");

    for (const round of [1, 2]) {
      const started = Date.now();
      const second = launchApp({ profile });
      const ended = await withTimeout(second.exited, 10000, null);
      assert.deepEqual(ended, { code: 0, signal: null }, `round ${round}:\n${second.output()}`);
      console.log(`round ${round}: the second launch ended after ${Date.now() - started} ms`);
      await waitUntil(async () => (await windowState(pid)) === "viewable", "the running program's window to show");
      assert.ok(isAlive(pid));
      await sendCloseRequest(pid);
      await waitUntil(async () => (await windowState(pid)) === "unmapped", "the window to hide again");
    }
    assert.equal(await stored(session.driver), before);
  } finally {
    await session.quit();
  }
});

test("a launch while the program is still ending waits for its end, then starts", async () => {
  const profile = makeProfile();
  const session = await startSession({ profile });
  try {
    const pid = session.appPid();
    // The program's ending is held up while WebKit's storage is stopped.
    const network = childrenOf(pid).find((p) => p.exe?.endsWith("/WebKitNetworkProcess")).pid;
    process.kill(network, "SIGSTOP");
    process.kill(pid, "SIGTERM");
    await waitUntil(async () => (await windowState(pid)) !== "viewable", "the ending program's window to go");

    const second = launchApp({ profile });
    for (const deadline = Date.now() + 4000; Date.now() < deadline; await delay(100)) {
      assert.ok(second.alive(), `the second launch ended while the first was ending:\n${second.output()}`);
      assert.notEqual(await windowState(second.pid), "viewable", "a second window while the first program was ending");
    }
    assert.ok(isAlive(pid));
    process.kill(network, "SIGCONT");
    await waitUntil(() => !isAlive(pid), "the first program to end", 40000);
    await waitUntil(async () => (await windowState(second.pid)) === "viewable", "the second launch's window", 20000);

    process.kill(second.pid, "SIGTERM");
    assert.deepEqual(await withTimeout(second.exited, 40000, null), { code: 0, signal: null }, second.output());
  } finally {
    await session.quit();
  }
});
