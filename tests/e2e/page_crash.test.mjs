// When the page's web process dies under the program, the page is loaded
// again and restores what was stored; when it keeps dying at once, the window
// shows an error instead of loading it again and again. WebDriver attaches to
// the running program (a session ends with the page's process), so the
// program is started directly.
import assert from "node:assert/strict";
import {
  after,
  before,
  childrenOf,
  clearCredentials,
  delay,
  isAlive,
  launchAttachable,
  mapState,
  saveConversation,
  screenshotWindow,
  storeCredential,
  test,
  useHarness,
  waitForText,
  waitUntil,
  withTimeout,
} from "./lib/index.mjs";

useHarness();
before(async () => {
  await clearCredentials();
  await storeCredential("api_key", "qb_test_crash_01");
});
after(() => clearCredentials());

const below = (pid) => childrenOf(pid).flatMap((child) => [child, ...below(child.pid)]);
const webProcesses = (pid) => below(pid).filter((p) => p.exe?.endsWith("/WebKitWebProcess")).map((p) => p.pid);
const newWebProcess = (pid, old) =>
  waitUntil(() => webProcesses(pid).find((p) => !old.includes(p)), "a new web process for the page", 10000, 20);

// Runs `body` with the program started for attaching; it must end as usual
// after (SIGTERM), and is stopped whatever happens.
async function withProgram(body) {
  const app = await launchAttachable();
  try {
    await body(app);
    process.kill(app.pid, "SIGTERM");
    const ended = await withTimeout(app.exited, 40000, null);
    assert.deepEqual(ended, { code: 0, signal: null }, app.output());
  } finally {
    await app.stop();
    await app.driverProcess.stop();
  }
}

test("a killed page process is replaced: the main screen and the stored conversation come back", () =>
  withProgram(async (app) => {
    let driver = await app.attach();
    await waitForText(driver, "Start a conversation");
    // Stored but not yet shown: only a page that loads again shows it.
    await saveConversation(driver, "Before the crash", [
      { id: "m1", role: "user", content: "Kept across a crash", timestamp: 1 },
    ]);
    for (const round of [1, 2]) {
      const old = webProcesses(app.pid);
      assert.equal(old.length, 1, `web processes: ${old}`);
      process.kill(old[0], "SIGKILL");
      const killedAt = Date.now();
      await newWebProcess(app.pid, old);
      driver = await app.attach();
      await waitForText(driver, "Kept across a crash", 20000);
      console.log(`round ${round}: the conversation shows again ${Date.now() - killedAt} ms after the kill`);
    }
    assert.equal((app.output().match(/web process crashed; loading the page again/g) ?? []).length, 2, app.output());
  }));

test("a page process that dies at once, again and again, leaves an error in the window, not a loop", () =>
  withProgram(async (app) => {
    const seen = [];
    for (let kill = 1; kill <= 3; kill++) {
      // Once its page has loaded: WebKit aborts the whole program when a
      // sandboxed web process dies while it is still starting.
      await app.attach();
      const current = await newWebProcess(app.pid, seen);
      seen.push(current);
      process.kill(current, "SIGKILL");
    }
    await waitUntil(() => /not loading it again/.test(app.output()), "the program to give up on the page", 10000);
    await delay(3000);
    assert.deepEqual(webProcesses(app.pid), [], "the page was loaded again");
    assert.ok(isAlive(app.pid));
    assert.equal(await mapState(app.pid), "viewable");
    await screenshotWindow(app.pid, "page-keeps-crashing");
  }));
