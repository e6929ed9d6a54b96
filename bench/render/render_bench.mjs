// Rendering of hostile replies in the real program: for each reply of
// tests/e2e/lib/hostile_replies.mjs, streamed by the fake platform into a fresh
// page, how long the page's thread was held at most (the longest gap of a
// 10 ms timer in the page), the slowest answer to a script call made every
// 200 ms from outside, when the whole reply was on screen (the page watched
// for 2 s more) and the web process's memory (PSS) at the end; then the same
// reply saved and the page loaded again, timed to the reply on screen, against
// a page with a short reply.
// Run it through bench/render/run.sh (Xvfb, a session bus, a keyring).
//
//   node bench/render/render_bench.mjs [--size CHARS] [--only NAME-PART]
import fs from "node:fs";
import {
  By,
  childrenOf,
  invoke,
  Key,
  makeProfile,
  removeProfiles,
  startFakePlatform,
  startSession,
  stopAll,
} from "../../tests/e2e/lib/index.mjs";
import { hostileReplies } from "../../tests/e2e/lib/hostile_replies.mjs";

const STORAGE_KEY = "quillbrook-state-v3";
const at = (name) => process.argv.indexOf(`--${name}`);
const SIZE = at("size") > 0 ? Number(process.argv[at("size") + 1]) : 900_000;
const ONLY = at("only") > 0 ? process.argv[at("only") + 1] : "";
// How long the page is watched after a reply shows.
const SETTLE_MS = 2000;

// The longest time the page's thread was held, from a 10 ms timer's gaps.
const PROBE = `
  const probe = (window.__QB_PROBE__ = { last: performance.now(), worst: 0, stop: false });
  const tick = () => {
    const t = performance.now();
    probe.worst = Math.max(probe.worst, t - probe.last);
    probe.last = t;
    if (!probe.stop) setTimeout(tick, 10);
  };
  setTimeout(tick, 10);`;

const ON_SCREEN = `
  const main = document.querySelector("main");
  const send = Array.from(document.querySelectorAll("main button")).some((b) => b.textContent === "Send");
  return { send, shown: !!main && main.textContent.includes(arguments[0]) };`;

function webProcessPss(appPid) {
  let total = 0;
  const walk = (pid) => {
    for (const child of childrenOf(pid)) {
      if (/WebKitWebProcess/.test(child.exe ?? "")) {
        const rollup = fs.readFileSync(`/proc/${child.pid}/smaps_rollup`, "utf8");
        total += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
      }
      walk(child.pid);
    }
  };
  walk(appPid);
  return total / 1024;
}

// Polls `check` every 200 ms until it is true, timing each call; returns the
// time until then and the slowest call.
async function pollUntil(driver, check, timeoutMs) {
  const start = Date.now();
  let slowest = 0;
  for (;;) {
    const t = Date.now();
    const done = await check();
    slowest = Math.max(slowest, Date.now() - t);
    if (done) return { ms: Date.now() - start, slowest };
    if (Date.now() - start > timeoutMs) return { ms: NaN, slowest };
    await new Promise((r) => setTimeout(r, 200));
  }
}

async function freshPage(driver, stored) {
  await driver.executeScript(
    `localStorage.clear(); if (arguments[0]) localStorage.setItem(${JSON.stringify(STORAGE_KEY)}, arguments[0]);`,
    stored ?? "",
  );
  const start = Date.now();
  await driver.navigate().refresh();
  await driver.executeScript(PROBE);
  return start;
}

function savedReply(text) {
  const messages = [
    { id: "u", role: "user", content: "go", timestamp: 1 },
    { id: "a", role: "assistant", content: text, timestamp: 2 },
  ];
  return JSON.stringify({
    conversations: [{ id: "c1", title: "go", messages, createdAt: 1, updatedAt: 2 }],
    activeConversationId: "c1",
    selectedModelId: "claude-sonnet-4-5-20250929",
    selectedProvider: "anthropic",
    connectionMethod: "direct",
  });
}

async function streamed(driver, platform, appPid, reply) {
  await platform.control("reply", { pieces: reply.pieces });
  await freshPage(driver);
  const box = await driver.findElement(By.css('textarea[aria-label="Message"]'));
  await box.sendKeys("go");
  const start = Date.now();
  // The page answers the key press once it has handled it.
  await box.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
  const keys = Date.now() - start;
  const polled = await pollUntil(
    driver,
    async () => {
      const s = await driver.executeScript(ON_SCREEN, reply.marker);
      return s.send && s.shown;
    },
    600_000,
  );
  const ms = Date.now() - start;
  await new Promise((r) => setTimeout(r, SETTLE_MS));
  const worst = await driver.executeScript("window.__QB_PROBE__.stop = true; return window.__QB_PROBE__.worst");
  return { ms, slowest: Math.max(keys, polled.slowest), worst, pss: webProcessPss(appPid) };
}

async function reloaded(driver, text, marker) {
  const start = await freshPage(driver, savedReply(text));
  const { slowest } = await pollUntil(driver, () => driver.executeScript(ON_SCREEN, marker).then((s) => s.shown), 600_000);
  // From the reload to the reply on screen.
  const ms = Date.now() - start;
  // Its Markdown may be drawn after its text shows.
  await new Promise((r) => setTimeout(r, SETTLE_MS));
  const worst = await driver.executeScript("window.__QB_PROBE__.stop = true; return window.__QB_PROBE__.worst");
  return { ms, slowest, worst };
}

const fmt = (x) => (Number.isFinite(x) ? String(Math.round(x)).padStart(7) : "    n/a");

async function main() {
  const platform = await startFakePlatform();
  const session = await startSession({ profile: makeProfile() });
  try {
    const { driver } = session;
    const stored = await invoke(driver, "set_api_key", { key: "qb_test_bench" });
    if (!stored.ok) throw new Error(`set_api_key: ${JSON.stringify(stored.error)}`);
    await driver.manage().setTimeouts({ script: 600_000, pageLoad: 600_000 });
    const base = await reloaded(driver, "A short reply.", "A short reply.");
    console.log(`reload with a short reply: ${fmt(base.ms)} ms, thread held at most ${fmt(base.worst)} ms`);
    console.log(
      "\nreply                              chars  on screen  slowest call  thread held  web PSS | reload  slowest call  thread held",
    );
    for (const reply of hostileReplies(SIZE).filter((r) => r.name.includes(ONLY))) {
      const s = await streamed(driver, platform, session.appPid(), reply);
      const r = await reloaded(driver, reply.text, reply.marker);
      console.log(
        `${reply.name.padEnd(32)} ${String(reply.text.length).padStart(8)} ${fmt(s.ms)} ms ${fmt(s.slowest)} ms    ${fmt(s.worst)} ms  ${fmt(s.pss)} MB | ${fmt(r.ms)} ms ${fmt(r.slowest)} ms ${fmt(r.worst)} ms`,
      );
    }
  } finally {
    await session.quit();
    await platform.stop();
    await stopAll();
    removeProfiles();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
