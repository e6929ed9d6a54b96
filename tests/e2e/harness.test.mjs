// The harness's own promises where a test's outcome hangs on timing: the
// launcher's exit status (complete whenever its file exists, and recorded
// for a program still ending when its WebDriver session ends) and a
// secret-tool that ends without reading its input.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  APP_BINARY,
  makeStatusLauncher,
  startProcess,
  startSession,
  storeCredential,
  test,
  useHarness,
} from "./lib/index.mjs";

useHarness();

function tempFolder() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "qb-harness-"));
}

// An executable shell script at `file`.
function writeScript(file, body) {
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  return file;
}

test("the launcher's status file is complete whenever it exists: it is renamed into place, never written there", async () => {
  const root = tempFolder();
  try {
    for (let trial = 0; trial < 50; trial++) {
      const folder = fs.mkdtempSync(path.join(root, "trial-"));
      const program = writeScript(path.join(folder, "program"), "exit 3");
      const { launcher, statusFile, waitForStatus } = makeStatusLauncher(folder, program);
      // A write in place shows as a change of the status file itself.
      const changes = [];
      let flushed;
      const flush = new Promise((resolve) => (flushed = resolve));
      const watcher = fs.watch(folder, (type, name) => {
        if (type === "change" && name === path.basename(statusFile)) changes.push(trial);
        if (name === "flush") flushed();
      });
      try {
        const run = startProcess(launcher, []);
        assert.equal(await waitForStatus(), "3", `trial ${trial}`);
        await run.exited;
        // inotify reports a folder's events in order: once this file's shows, all the launcher's have.
        fs.writeFileSync(path.join(folder, "flush"), "x");
        await flush;
      } finally {
        watcher.close();
      }
      assert.deepEqual(changes, [], "the status file was written in place");
    }
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test("the status of a program still ending when its WebDriver session ends is recorded", async () => {
  const folder = tempFolder();
  try {
    // The program, with an end that takes a while (as its helpers may).
    const program = writeScript(path.join(folder, "slow-end"), `"${APP_BINARY}" "$@"\nstatus=$?\nsleep 2\nexit $status`);
    const { launcher, waitForStatus, stop } = makeStatusLauncher(folder, program);
    const session = await startSession({ binary: launcher });
    try {
      await session.quit();
      assert.equal(await waitForStatus(15000), "0");
    } finally {
      stop();
    }
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test("a secret-tool that ends without reading what it is given fails the call, not the run", async () => {
  const folder = tempFolder();
  const searchPath = process.env.PATH;
  try {
    writeScript(path.join(folder, "secret-tool"), 'echo "secret-tool: no Secret Service" >&2\nexit 1');
    process.env.PATH = `${folder}:${searchPath}`;
    // The write to its input fails with EPIPE only when it has already ended:
    // enough trials that some do.
    for (let trial = 0; trial < 200; trial++) {
      await assert.rejects(storeCredential("api_key", "qb_test_0001"), /secret-tool store failed: secret-tool: no Secret Service/);
    }
  } finally {
    process.env.PATH = searchPath;
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
