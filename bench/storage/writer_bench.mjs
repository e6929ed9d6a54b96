// How far WebKit's network process falls behind the page when the page
// rewrites one large local-storage value at a fixed interval. setItem returns
// at once in the page; the network process then reads the old value and
// writes the new one into its database. The benchmark samples that process's
// CPU time while the page writes, and after the last write until it goes
// idle: if the writer keeps up, it is idle within about one write's time of
// the last setItem; if not, the backlog grows with every write.
// Run it through bench/storage/run.sh.
//
//   node bench/storage/writer_bench.mjs [--chars N,N] [--intervals MS,MS] [--seconds S]
import fs from "node:fs";
import { childrenOf, delay, makeProfile, removeProfiles, startSession, stopAll } from "../../tests/e2e/lib/index.mjs";

function list(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return (at > 0 ? process.argv[at + 1] : fallback).split(",").map(Number);
}
// The largest document local storage takes is about 5.24 million characters.
const SIZES = list("chars", "1800000,5000000");
const INTERVALS = list("intervals", "0,50,100,250,500,1000");
const [SECONDS] = list("seconds", "6");
const KEY = "qb-writer-bench";
// Idle: no CPU time added for this long.
const IDLE_MS = 1500;
const TICK_MS = 1000 / 100; // USER_HZ

// Every process below `pid`, as childrenOf's [{pid, exe}].
const below = (pid) => childrenOf(pid).flatMap((child) => [child, ...below(child.pid)]);
// The CPU time a process has used (user and system), from /proc.
function cpuMs(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(fields[11]) + Number(fields[12])) * TICK_MS;
  } catch {
    return NaN;
  }
}

// The page writes `count` values of `chars` characters, `intervalMs` apart
// (0: back to back), and answers the setItem times and when it finished.
const WRITE = `
  const [key, chars, intervalMs, count, done] = arguments;
  const base = "x".repeat(chars - 8);
  const times = [];
  let n = 0;
  const write = () => {
    const t = performance.now();
    localStorage.setItem(key, base + String(n).padStart(8, "0"));
    times.push(performance.now() - t);
    if (++n === count) done({ times, end: Date.now() });
    else if (intervalMs === 0) write();
    else setTimeout(write, intervalMs);
  };
  write();`;

const median = (a) => [...a].sort((x, y) => x - y)[a.length >> 1];

async function measure(driver, network, chars, intervalMs) {
  const count = intervalMs === 0 ? 20 : Math.max(8, Math.round((SECONDS * 1000) / intervalMs));
  await delay(IDLE_MS);
  const cpuBefore = cpuMs(network);
  const start = Date.now();
  const page = await driver.executeAsyncScript(WRITE, KEY, chars, intervalMs, count);
  // Until the network process has added no CPU time for IDLE_MS.
  let last = cpuMs(network);
  let lastChange = Date.now();
  while (Date.now() - lastChange < IDLE_MS) {
    await delay(20);
    const now = cpuMs(network);
    if (now !== last) (last = now), (lastChange = Date.now());
  }
  const cpuPerWrite = (last - cpuBefore) / count;
  const lag = Math.max(0, lastChange - page.end);
  console.log(
    `  ${String(intervalMs).padStart(5)} ms apart, ${String(count).padStart(3)} writes over ${((page.end - start) / 1000).toFixed(1)} s: ` +
      `network process ${cpuPerWrite.toFixed(0).padStart(4)} ms CPU per write (${((cpuPerWrite / Math.max(intervalMs, 1)) * 100).toFixed(0).padStart(4)} % of the interval); ` +
      `busy until ${String(lag).padStart(5)} ms after the last setItem; page setItem median ${median(page.times).toFixed(1)} ms`,
  );
}

async function main() {
  const session = await startSession({ profile: makeProfile() });
  try {
    const { driver } = session;
    await driver.manage().setTimeouts({ script: 600000 });
    const network = below(session.driverProcess.pid).find((p) => p.exe?.endsWith("/WebKitNetworkProcess"))?.pid;
    if (!network) throw new Error("no WebKit network process below the driver");
    console.log(`cores this run may use: ${fs.readFileSync("/proc/self/status", "utf8").match(/Cpus_allowed_list:\s*(\S+)/)[1]}; load average ${fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
    for (const chars of SIZES) {
      console.log(`\n== one value of ${(chars / 1e6).toFixed(2)} M characters, rewritten`);
      for (const interval of INTERVALS) await measure(driver, network, chars, interval);
      await driver.executeScript(`localStorage.removeItem(arguments[0])`, KEY);
    }
  } finally {
    await session.quit();
    await stopAll();
    removeProfiles();
  }
}

await main();
