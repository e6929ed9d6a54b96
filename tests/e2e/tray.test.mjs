// The tray icon, through a stand-in tray host on the session bus: its menu,
// and what each entry does. The program is started directly (not through
// WebDriver) so that its exit status can be read.
import assert from "node:assert/strict";
import {
  before,
  installUrlRecorder,
  launchApp,
  makeProfile,
  mapState,
  PLATFORM_PORT,
  sendCloseRequest,
  startTrayHost,
  test,
  TRAY_OBJECT_PATH,
  useHarness,
  waitUntil,
  withTimeout,
} from "./lib/index.mjs";

useHarness();
let tray;
let app;
let recorder;
before(async () => {
  tray = await startTrayHost();
  const profile = makeProfile();
  recorder = installUrlRecorder(profile);
  app = launchApp({ profile });
  await tray.waitForItem(15000).catch((error) => {
    error.message += `\nprogram output:\n${app.output()}`;
    throw error;
  });
  // The tests below start from the shown window.
  await waitUntil(() => mapState(app.pid).then((state) => state === "viewable", () => false), "the main window to show", 15000);
});

const expectState = (state, what) =>
  waitUntil(async () => (await mapState(app.pid)) === state, `${what} (window ${state})`);

test("the tray item is exported with its menu of three entries", async () => {
  assert.equal(tray.items.length, 1, JSON.stringify(tray.items));
  assert.ok(tray.items[0].endsWith(TRAY_OBJECT_PATH), tray.items[0]);
  const { entries } = await tray.menu();
  assert.deepEqual(
    entries.map(({ label, enabled, visible }) => ({ label, enabled, visible })),
    ["Show QuillBrook", "Open Dashboard", "Quit"].map((label) => ({ label, enabled: true, visible: true })),
  );
});

test("from the tray: the dashboard opens in the browser, the window comes back, and Quit ends the program with 0", async () => {
  await sendCloseRequest(app.pid);
  await expectState("unmapped", "the close request to hide the window");

  await tray.click("Open Dashboard");
  await waitUntil(() => recorder.urls().length > 0, "the dashboard to be opened");
  assert.deepEqual(recorder.urls(), [`http://127.0.0.1:${PLATFORM_PORT}`]);
  assert.equal(await mapState(app.pid), "unmapped", "opening the dashboard showed the window");

  await tray.click("Show QuillBrook");
  await expectState("viewable", '"Show QuillBrook" to bring the window back');

  // Quit while hidden, as from the tray after closing the window.
  await sendCloseRequest(app.pid);
  await expectState("unmapped", "the second close request to hide the window");
  assert.ok(app.alive());
  await tray.click("Quit");
  const ended = await withTimeout(app.exited, 10000, "still running");
  assert.deepEqual(ended, { code: 0, signal: null }, `program output:\n${app.output()}`);
});
