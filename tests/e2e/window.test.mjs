// Close-to-tray: a close request from the window manager hides the window and
// leaves the program, its page and the page's state alive.
import assert from "node:assert/strict";
import { delay, invoke, isAlive, mapState, sendCloseRequest, test, useSession, waitUntil } from "./lib/index.mjs";

const session = useSession();

const visibility = () => session.driver.executeScript("return document.visibilityState");

test("a close request hides the window and the program keeps running", async () => {
  const { driver } = session;
  const pid = session.appPid();
  assert.ok(pid, "the program's process was not found");
  assert.equal(await visibility(), "visible");
  assert.equal(await mapState(pid), "viewable");
  assert.deepEqual(await invoke(driver, "shell:window|is_visible", {}), { ok: true, value: true });
  // State the page holds, to see that the same page lives on.
  await driver.executeScript("window.__beforeClose = 'kept'");

  await sendCloseRequest(pid);
  await waitUntil(async () => (await visibility()) === "hidden", 'document.visibilityState "hidden"');
  assert.equal(await mapState(pid), "unmapped");

  // Repeated close requests on the hidden window end nothing either.
  await sendCloseRequest(pid);
  await sendCloseRequest(pid);
  await delay(500);
  assert.ok(isAlive(pid), "the program ended after a close request");
  assert.equal(await driver.executeScript("return window.__beforeClose"), "kept");
  assert.equal(await driver.getTitle(), "QuillBrook");
  assert.deepEqual(await invoke(driver, "shell:window|is_visible", {}), { ok: true, value: false });
});

test("timers keep time while the window is hidden", async () => {
  assert.equal(await visibility(), "hidden");
  // Hidden pages are throttled by default; the program turns that off so that
  // retries and periodic checks run on time from the tray.
  const elapsed = await session.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const start = performance.now();
    let left = 20;
    const tick = () => (--left ? setTimeout(tick, 10) : done(performance.now() - start));
    setTimeout(tick, 10);
  `);
  assert.ok(elapsed < 2000, `20 timers of 10 ms took ${Math.round(elapsed)} ms while hidden`);
});
