// How the program ends when it cannot start: a failing setup step and a web
// view sandbox that cannot start both end it with status 101 and a message,
// never with status 0 or a crash.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { APP_IDENTIFIER, launchApp, makeProfile, test, useHarness, withTimeout } from "./lib/index.mjs";

useHarness();

async function endOf(app) {
  const ended = await withTimeout(app.exited, 20000, null);
  if (!ended) await app.stop();
  assert.ok(ended, `the program did not end:\n${app.output()}`);
  return ended;
}

test("a setup step that fails (the tray icon cannot be written) ends the program with status 101", async () => {
  const profile = makeProfile();
  // A plain file where the tray icon's folder goes.
  fs.writeFileSync(path.join(profile.dirs.runtime, APP_IDENTIFIER), "in the way");
  const app = launchApp({ profile });
  const { code, signal } = await endOf(app);
  assert.deepEqual({ code, signal }, { code: 101, signal: null }, app.output());
  assert.match(app.output(), /error while setting up QuillBrook Desktop: cannot write the tray icon/);
});

test("an unusable runtime folder ends the program with status 101 and a message instead of a crash", async () => {
  // A file, and a folder nothing can be created in.
  for (const runtime of ["/proc/version", "/proc/self"]) {
    const profile = makeProfile({ XDG_RUNTIME_DIR: runtime });
    const app = launchApp({ profile });
    const { code, signal } = await endOf(app);
    assert.deepEqual({ code, signal }, { code: 101, signal: null }, `${runtime}:\n${app.output()}`);
    assert.match(app.output(), /error running QuillBrook Desktop: .*XDG_RUNTIME_DIR/, runtime);
  }
});

test("the data and cache folders are the program's account's alone", async () => {
  const profile = makeProfile();
  const cacheDir = path.join(profile.dirs.cache, APP_IDENTIFIER);
  fs.mkdirSync(cacheDir, { mode: 0o755 });
  fs.chmodSync(cacheDir, 0o755); // left open by an earlier version
  const app = launchApp({ profile });
  try {
    for (const dir of [profile.appDataDir, cacheDir]) {
      const deadline = Date.now() + 10000;
      while (!fs.existsSync(dir) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      assert.equal((fs.statSync(dir).mode & 0o777).toString(8), "700", dir);
    }
  } finally {
    await app.stop();
  }
});
