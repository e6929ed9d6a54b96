// Child processes of a test file. Every child is started in its own process
// group and remembered, so a failing test (or a test runner that is being torn
// down) still leaves nothing running: stopAll() on the way out, and a
// synchronous sweep when the Node process exits.
import { spawn } from "node:child_process";

const running = new Set();

// A started child: `child` is Node's ChildProcess; `exited` resolves with
// {code, signal} once it has ended (never rejects); `output()` is what it wrote
// so far on stdout and stderr (kept for failure messages).
export function startProcess(command, args, { env = process.env, stdin = "ignore", cwd } = {}) {
  const child = spawn(command, args, { env, cwd, detached: true, stdio: [stdin, "pipe", "pipe"] });
  const chunks = [];
  const keep = (data) => {
    chunks.push(data.toString());
    if (chunks.length > 400) chunks.splice(0, chunks.length - 400);
  };
  child.stdout.on("data", keep);
  child.stderr.on("data", keep);
  const handle = {
    child,
    pid: child.pid,
    exited: new Promise((resolve) => {
      child.on("error", (error) => { keep(`spawn failed: ${error.message}\n`); resolve({ code: null, signal: null, error }); });
      child.on("exit", (code, signal) => resolve({ code, signal }));
    }),
    output: () => chunks.join(""),
    alive: () => child.exitCode === null && child.signalCode === null,
    // Ends the child's whole process group: SIGTERM, then SIGKILL after graceMs.
    async stop(graceMs = 3000) {
      if (handle.alive()) {
        signalGroup(child.pid, "SIGTERM");
        const ended = await withTimeout(handle.exited.then(() => true), graceMs, false);
        if (!ended) signalGroup(child.pid, "SIGKILL");
        await handle.exited;
      }
      // Grandchildren (the program under WebKitWebDriver, its web processes) share the group.
      signalGroup(child.pid, "SIGKILL");
      running.delete(handle);
    },
  };
  running.add(handle);
  handle.exited.then(() => { if (!child.pid) running.delete(handle); });
  return handle;
}

// Resolves with the first line of the child's stdout that matches `pattern`
// (a RegExp), or rejects after timeoutMs or when the child ends first.
export function waitForLine(handle, pattern, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    let buffer = "";
    const onData = (data) => {
      buffer += data.toString();
      let newline;
      while ((newline = buffer.indexOf("\n")) >= 0) {
        const line = buffer.slice(0, newline);
        buffer = buffer.slice(newline + 1);
        const match = line.match(pattern);
        if (match) { finish(); resolve(match); return; }
      }
    };
    const timer = setTimeout(() => { finish(); reject(new Error(`no line matching ${pattern} within ${timeoutMs} ms; output:\n${handle.output()}`)); }, timeoutMs);
    const onExit = () => { finish(); reject(new Error(`process ended before printing ${pattern}; output:\n${handle.output()}`)); };
    const finish = () => { clearTimeout(timer); handle.child.stdout.off("data", onData); handle.child.off("exit", onExit); };
    handle.child.stdout.on("data", onData);
    handle.child.on("exit", onExit);
  });
}

export async function stopAll() {
  await Promise.all([...running].map((handle) => handle.stop(1000)));
}

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves like `promise`, or with `fallback` after ms, whichever comes first.
// The timer is cleared either way, so it never keeps a finished test file alive.
export function withTimeout(promise, ms, fallback) {
  let timer;
  const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve(fallback), ms); });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Polls `probe` (sync or async) until it returns a truthy value; rejects with
// `what` after timeoutMs.
export async function waitUntil(probe, what, timeoutMs = 10000, intervalMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await delay(intervalMs);
  }
}

function signalGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // Already gone.
  }
}

process.on("exit", () => {
  for (const handle of running) signalGroup(handle.pid, "SIGKILL");
});
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => process.exit(128 + (signal === "SIGINT" ? 2 : 15)));
}

