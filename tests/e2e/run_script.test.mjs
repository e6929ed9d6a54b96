// scripts/run.sh as a user starts it without a session bus: it starts a
// private bus with a throw-away keyring, the fake platform and the program,
// and when it is ended (Ctrl+C) it leaves nothing in the temporary folder.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  APP_IDENTIFIER,
  BUILD_DIR,
  makeProfile,
  PLATFORM_PORT,
  REPO_DIR,
  startProcess,
  test,
  useHarness,
  waitForLine,
  waitUntil,
} from "./lib/index.mjs";

useHarness();

function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

// run.sh builds and starts build/ alone: only then is it the build under test.
const runsThisBuild = BUILD_DIR === path.join(REPO_DIR, "build");

test(
  "run.sh without a session bus: the program starts with a private keyring, whose temporary folder goes at the end",
  { timeout: 180000, skip: !runsThisBuild && "run.sh starts build/, not the build under test" },
  async () => {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "qb-run-script-"));
    // The profile's data and config folders keep the program and the keyring
    // daemon out of the home folder; the runtime folder is run.sh's to make.
    const env = { ...makeProfile().env, TMPDIR: tmp, QB_LOCAL_PORT: String(PLATFORM_PORT) };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    delete env.XDG_RUNTIME_DIR;
    const run = startProcess(path.join(REPO_DIR, "scripts/run.sh"), [], { env });
    try {
      // Setup and the build check run twice (before and inside the private bus).
      await waitForLine(run, /^run: fake platform on 127\.0\.0\.1:/, 120000);
      // The program writes its tray icon into the runtime folder run.sh made.
      const trayFolder = () => fs.readdirSync(tmp).some((name) => fs.existsSync(path.join(tmp, name, APP_IDENTIFIER)));
      await waitUntil(trayFolder, "the program to start in the private session", 30000);
      // Ctrl+C in the terminal: the whole foreground group gets SIGINT. The
      // bus goes at once; run.sh inside it ends once the program has.
      process.kill(-run.pid, "SIGINT");
      await waitUntil(() => !groupAlive(run.pid), `run.sh to end after Ctrl+C:\n${run.output()}`, 40000, 250);
      assert.deepEqual(fs.readdirSync(tmp, { recursive: true }), [], run.output());
    } finally {
      await run.stop();
      fs.rmSync(tmp, { recursive: true, force: true });
    }
  },
);
