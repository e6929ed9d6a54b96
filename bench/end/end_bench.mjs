// The program's end and its restarts, measured on the real program: what an
// orderly end keeps, how long it takes, how long a second launch takes to
// hand over, and how long the page takes to come back after its web process
// was killed. Counts rather than a ratio to a floor: the figures that matter
// here are kept or lost, and times of a second or so against a bound of 2 s.
// Run it through bench/end/run.sh, once per build, alternating builds.
//
//   node bench/end/end_bench.mjs [--rounds N] [--parts save,pieces,quit,second,crash]
//
// save    a value of 1, 2 and 4 million characters written in the page's
//         before-close listener (an older one of the same size written before):
//         which one a restart finds after SIGTERM, and signal-to-exit time
// pieces  a long history (1.8 and 4 million characters), a reply at one piece
//         a second, SIGTERM as soon as a piece shows: pieces shown and stored
// quit    the tray's Quit with the 4 million character history and nothing
//         pending: click-to-exit time
// second  the program started again while it runs: start-to-exit time
// crash   the page's web process killed (1.8 million character history): time
//         until the conversation shows again
import {
  childrenOf,
  clearCredentials,
  delay,
  isAlive,
  Key,
  launchApp,
  launchAttachable,
  longHistoryProfile,
  makeProfile,
  openLongHistory,
  removeProfiles,
  shownPieces,
  startFakePlatform,
  startSession,
  startTrayHost,
  stopAll,
  storedReplyTo,
  storeCredential,
  typeInto,
  waitForText,
  waitUntil,
  withTimeout,
} from "../../tests/e2e/lib/index.mjs";

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
}
const ROUNDS = Number(option("rounds", "3"));
const PARTS = option("parts", "save,pieces,quit,second,crash").split(",");

const below = (pid) => childrenOf(pid).flatMap((child) => [child, ...below(child.pid)]);
const summary = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  return `median ${sorted[sorted.length >> 1]} ms (${sorted[0]}-${sorted.at(-1)})`;
};

// Waits for the process to end; the milliseconds from `since`, or null after 60 s.
async function endedAfter(pid, since) {
  const ended = await waitUntil(() => !isAlive(pid), "the end", 60000, 5).catch(() => null);
  return ended ? Date.now() - since : null;
}

async function measureSave() {
  console.log("\n== a value saved as the page closes, then SIGTERM");
  const profile = makeProfile();
  for (const chars of [1_000_000, 2_000_000, 4_000_000]) {
    let kept = 0;
    const times = [];
    for (let round = 1; round <= ROUNDS; round++) {
      const session = await startSession({ profile });
      await session.driver.executeScript(
        `const [chars] = arguments;
         localStorage.setItem("qb-end-probe", "older" + "o".repeat(chars));
         addEventListener("qb-before-close", () => localStorage.setItem("qb-end-probe", "newer" + "n".repeat(chars)));`,
        chars,
      );
      await delay(2000);
      const pid = session.appPid();
      const signalled = Date.now();
      process.kill(pid, "SIGTERM");
      times.push(await endedAfter(pid, signalled));
      await session.quit();
      const reader = await startSession({ profile });
      if ((await reader.driver.executeScript(`return localStorage.getItem("qb-end-probe")?.slice(0, 5)`)) === "newer") kept++;
      await reader.quit();
    }
    console.log(`  ${chars / 1e6} M characters: the newer value kept ${kept}/${ROUNDS}; signal to exit ${summary(times)}`);
  }
}

async function measurePieces(platform, histories) {
  console.log("\n== a reply at one piece a second, SIGTERM as a piece shows");
  await platform.control("config", { first_delay_ms: 0, delta_delay_ms: 1000 });
  for (const history of histories) {
    let kept = 0;
    const times = [];
    for (let round = 1; round <= ROUNDS; round++) {
      let session = await openLongHistory(history);
      const prompt = `!numbered 40 round ${round} of ${history.chars}`;
      const box = await typeInto(session.driver, "Message", prompt);
      await box.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      const earlier = await waitUntil(async () => {
        const count = await shownPieces(session.driver, prompt);
        return count >= 2 && count;
      }, "the first pieces", 30000);
      let shown;
      while ((shown = await shownPieces(session.driver, prompt)) === earlier);
      const seenAt = Date.now();
      const pid = session.appPid();
      process.kill(pid, "SIGTERM");
      const lag = Date.now() - seenAt;
      times.push(await endedAfter(pid, seenAt));
      await session.quit();
      session = await openLongHistory(history);
      const stored = ((await storedReplyTo(session, prompt)) ?? "").split(" ").length - 1;
      await session.quit();
      if (stored >= shown) kept++;
      console.log(`  ${(history.chars / 1e6).toFixed(2)} M: SIGTERM ${lag} ms after piece ${shown} showed; ${stored} pieces stored`);
    }
    console.log(`  ${(history.chars / 1e6).toFixed(2)} M characters: the last piece shown kept ${kept}/${ROUNDS}; signal to exit ${summary(times)}`);
  }
}

async function measureQuit(history) {
  console.log(`\n== the tray's Quit, ${(history.chars / 1e6).toFixed(2)} M characters of history, nothing pending`);
  const tray = await startTrayHost();
  const times = [];
  for (let round = 1; round <= ROUNDS; round++) {
    const seen = tray.items.length;
    const session = await openLongHistory(history);
    await waitUntil(() => tray.items.length > seen, "the tray item");
    await delay(2000);
    const pid = session.appPid();
    const clicked = Date.now();
    await tray.click("Quit", tray.items.at(-1));
    times.push(await endedAfter(pid, clicked));
    await session.quit();
  }
  await tray.stop();
  console.log(`  click to exit ${summary(times)}`);
}

async function measureSecondLaunch() {
  console.log("\n== a second launch while the program runs");
  const profile = makeProfile();
  const session = await startSession({ profile });
  const times = [];
  for (let round = 1; round <= ROUNDS; round++) {
    const started = Date.now();
    const second = launchApp({ profile });
    const ended = await withTimeout(second.exited, 10000, null);
    if (!ended) {
      console.log("  the second launch was still running after 10 s (a second program)");
      await second.stop();
      break;
    }
    times.push(Date.now() - started);
  }
  await session.quit();
  if (times.length) console.log(`  start to exit ${summary(times)}`);
}

async function measureCrash(history) {
  console.log(`\n== the page's web process killed, ${(history.chars / 1e6).toFixed(2)} M characters of history`);
  const app = await launchAttachable({ profile: history.profile });
  const times = [];
  try {
    await waitForText(await app.attach(60000), `Message ${history.count - 1}:`, 60000);
    for (let round = 1; round <= ROUNDS; round++) {
      const web = below(app.pid).filter((p) => p.exe?.endsWith("/WebKitWebProcess"));
      const killed = Date.now();
      process.kill(web[0].pid, "SIGKILL");
      const back = await app
        .attach(20000)
        .then((driver) => waitForText(driver, `Message ${history.count - 1}:`, 60000))
        .then(() => Date.now() - killed, () => null);
      if (back === null) {
        console.log("  the page did not come back within 20 s");
        break;
      }
      times.push(back);
      await delay(16000); // past the time in which a second end counts as "at once"
    }
  } finally {
    process.kill(app.pid, "SIGTERM");
    await withTimeout(app.exited, 40000, null);
  }
  if (times.length) console.log(`  kill to the conversation on screen ${summary(times)}`);
}

async function main() {
  await clearCredentials();
  await storeCredential("api_key", "qb_test_end_bench");
  const platform = await startFakePlatform();
  try {
    const histories = PARTS.some((p) => ["pieces", "quit", "crash"].includes(p))
      ? [await longHistoryProfile(500, { settleMs: 5000 }), await longHistoryProfile(1100, { settleMs: 5000 })]
      : [];
    if (PARTS.includes("save")) await measureSave();
    if (PARTS.includes("pieces")) await measurePieces(platform, histories);
    if (PARTS.includes("quit")) await measureQuit(histories[1]);
    if (PARTS.includes("second")) await measureSecondLaunch();
    if (PARTS.includes("crash")) await measureCrash(histories[0]);
  } finally {
    await clearCredentials();
    await stopAll();
    removeProfiles();
  }
}

await main();
