// The self-update against the fake platform, on a copy of the program in a
// folder of its own: nothing newer (no strip, one manifest request), a newer
// version installed (the file replaced, the old process ending with status 0
// and the new one started), and a package whose signature does not verify
// (the failure strip, the file unchanged).
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  after,
  APP_BINARY,
  before,
  BUILD_DIR,
  clearCredentials,
  clickButton,
  delay,
  isAlive,
  makeStatusLauncher,
  pageText,
  screenshotWindow,
  startFakePlatform,
  startSession,
  storeCredential,
  test,
  useHarness,
  waitForText,
  waitUntil,
} from "./lib/index.mjs";

const MANIFEST_PATH = "/api/packages/quillbrook/generic/quillbrook-desktop/latest/latest.json";
const SECRET_KEY = path.join(BUILD_DIR, "update-key/key.sec");
const CHECK_WAIT_MS = 15000; // the first check comes 5 s after the main screen shows

useHarness();
let platform;
const folders = [];
before(async () => {
  assert.ok(fs.existsSync(SECRET_KEY), `${SECRET_KEY} is missing: build with scripts/build.sh (needs minisign)`);
  await clearCredentials();
  await storeCredential("api_key", "qb_test_update_0001");
  platform = await startFakePlatform();
});
after(async () => {
  await clearCredentials();
  for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
});

const sha256 = (file) => crypto.createHash("sha256").update(fs.readFileSync(file)).digest("hex");

// A copy of the program in a fresh folder, started through a script that
// writes the program's exit status beside it (lib/launcher.mjs); and the
// package to publish: the program with a marker appended (it still runs).
function installCopy() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "qb-update-"));
  folders.push(folder);
  const program = path.join(folder, "quillbrook-desktop");
  fs.copyFileSync(APP_BINARY, program);
  fs.chmodSync(program, 0o755);
  const pkg = path.join(folder, "package");
  fs.writeFileSync(pkg, Buffer.concat([fs.readFileSync(APP_BINARY), Buffer.from("\nqb-update-test-0.5.0\n")]));
  return { folder, program, pkg, ...makeStatusLauncher(folder, program) };
}

// Live processes running `program` (the file as it is now, or the one it replaced).
function processesOf(program) {
  const pids = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`).replace(/ \(deleted\)$/, "") === program && isAlive(Number(entry)))
        pids.push(Number(entry));
    } catch {
      // Exited, or not ours to read.
    }
  }
  return pids;
}

async function publish(scenario, copy) {
  await platform.reset();
  await platform.control("update", { scenario, package: copy?.pkg ?? "", key: SECRET_KEY });
}

const manifestRequests = async () => (await platform.requests()).filter((r) => r.path === MANIFEST_PATH).length;

// How long a program may take to end once its session has closed its page:
// it may give WebKit's helpers up to 30 s.
const ENDING_MS = 40000;

// Runs `body` with the copy started under WebDriver. Afterwards the program
// has ended (its status recorded) or is ended here, and so is any program the
// copy started, so that none holds the test file open.
async function withProgram(copy, body) {
  const session = await startSession({ binary: copy.launcher });
  try {
    await waitForText(session.driver, "Conversations");
    return await body(session, () => processesOf(copy.program)[0]);
  } finally {
    await session.quit();
    await copy.waitForStatus(ENDING_MS).catch(() => {});
    copy.stop();
    // A new program started by an update runs in a session of its own.
    for (const pid of processesOf(copy.program)) process.kill(pid, "SIGKILL");
  }
}

test("no newer version: no strip, and one manifest request", async () => {
  const copy = installCopy();
  await publish("same", copy);
  await withProgram(copy, async (session) => {
    await waitUntil(async () => (await manifestRequests()) === 1, "the update check", CHECK_WAIT_MS);
    await delay(3000);
    assert.equal(await manifestRequests(), 1);
    assert.doesNotMatch(await pageText(session.driver), /Update|available/);
  });
});

test("a manifest with bytes that are not UTF-8: the program keeps running and shows no strip", async () => {
  const copy = installCopy();
  await publish("not-utf8", copy);
  await withProgram(copy, async (session, pid) => {
    await waitUntil(async () => (await manifestRequests()) === 1, "the update check", CHECK_WAIT_MS);
    await delay(2000);
    assert.ok(pid() && isAlive(pid()), "the program is still running");
    assert.doesNotMatch(await pageText(session.driver), /available/);
  });
});

test("a bad signature: the failure strip with Retry, the program file unchanged", async () => {
  const copy = installCopy();
  const before = sha256(copy.program);
  await publish("bad-signature", copy);
  await withProgram(copy, async (session, pid) => {
    await waitForText(session.driver, "Update 0.5.0 available", CHECK_WAIT_MS);
    await screenshotWindow(pid(), "update-offered");
    await clickButton(session.driver, "Update");
    await waitForText(session.driver, "Update failed: Update failed", 20000);
    assert.match(await pageText(session.driver), /Retry/);
    await screenshotWindow(pid(), "update-failed");
    assert.equal(sha256(copy.program), before);
    assert.deepEqual(fs.readdirSync(copy.folder).sort(), ["launch.sh", "package", "quillbrook-desktop"]);
  });
});

// The program may take its whole 30 s to end: more than the usual limit.
test("a download in progress shows the downloading strip without a button, and Quit removes its file", { timeout: 120000 }, async () => {
  const copy = installCopy();
  await publish("never-finishes", copy);
  await withProgram(copy, async (session, pid) => {
    await waitForText(session.driver, "Update 0.5.0 available", CHECK_WAIT_MS);
    await clickButton(session.driver, "Update");
    await waitForText(session.driver, "Downloading update 0.5.0...");
    await waitUntil(() => fs.readdirSync(copy.folder).some((n) => n.includes(".update-")), "the download's file");
    await delay(500);
    assert.doesNotMatch(await pageText(session.driver), /Retry|\bUpdate\n/);
    await screenshotWindow(pid(), "update-downloading");
  });
  // Quit during the download: its half-written file goes with the program.
  assert.equal(copy.status(), "0", "the program ended on its own");
  assert.deepEqual(fs.readdirSync(copy.folder).sort(), ["exit-status", "launch.sh", "package", "quillbrook-desktop"]);
});

test("a newer version: the file is replaced, the program ends with status 0 and the new one starts", async () => {
  const copy = installCopy();
  const mode = fs.statSync(copy.program).mode;
  await publish("newer", copy);
  await withProgram(copy, async (session, pid) => {
    await waitForText(session.driver, "Update 0.5.0 available", CHECK_WAIT_MS);
    const oldPid = pid();
    await clickButton(session.driver, "Update");
    assert.equal(await copy.waitForStatus(30000), "0");
    assert.equal(isAlive(oldPid), false);
    assert.equal(sha256(copy.program), sha256(copy.pkg));
    assert.equal(fs.statSync(copy.program).mode, mode);
    let started;
    await waitUntil(() => (started = processesOf(copy.program).find((p) => p !== oldPid)), "the new program to start", 10000);
    await delay(2000);
    assert.ok(isAlive(started), "the new program keeps running");
    process.kill(started, "SIGTERM");
    await waitUntil(() => !isAlive(started), "the new program to end");
  });
});
