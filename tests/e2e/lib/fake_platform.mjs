// The fake compliance platform (tests/fake_platform) for tests that need the
// network side. The program is built with its addresses on 127.0.0.1:8787
// (scripts/local_settings.sh), so that is where the fake listens by default.
import fs from "node:fs";
import { FAKE_PLATFORM_BINARY } from "./paths.mjs";
import { startProcess, waitForLine, waitUntil } from "./processes.mjs";
import { listening } from "./system.mjs";

export const PLATFORM_PORT = Number(process.env.QB_LOCAL_PORT || 8787);

// Waits up to portWaitMs until nothing listens on 127.0.0.1:port (another
// run's fake platform, or a server of this run that is ending).
export async function waitForFreePort(port, portWaitMs) {
  await waitUntil(async () => !(await listening(port)), `127.0.0.1:${port} to be free (another run's fake platform holds it)`, portWaitMs, 250);
}

// Starts fake-platform and waits for its LISTENING line. `args` are extra
// command-line options (default: --fast --quiet, no pauses in streams).
// The fake's server shares its port (SO_REUSEPORT), so a second fake on the
// fixed port (another run, a benchmark) would silently take half of the
// connections: wait up to portWaitMs for the port to be free, then give up.
// Returns {origin, apiBase, control(path, body), requests(), reset(), stop()}:
// control() POSTs a JSON body to (or, without one, GETs) a /__fake route and
// returns the parsed answer.
export async function startFakePlatform({ port = PLATFORM_PORT, args = ["--fast", "--quiet"], portWaitMs = 45000 } = {}) {
  if (!fs.existsSync(FAKE_PLATFORM_BINARY)) throw new Error(`${FAKE_PLATFORM_BINARY} is missing: build first`);
  if (port !== 0) await waitForFreePort(port, portWaitMs);
  const proc = startProcess(FAKE_PLATFORM_BINARY, ["--port", String(port), ...args]);
  const [, address] = await waitForLine(proc, /^LISTENING (\S+)/, 10000);
  const origin = `http://${address}`;
  const control = async (route, body) => {
    const response = await fetch(`${origin}/__fake/${route}`, body === undefined ? {} : {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`fake platform ${route}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  return {
    origin,
    apiBase: `${origin}/v1`,
    control,
    // The requests received so far (see tests/fake_platform/README.md).
    requests: async () => (await control("requests")).requests,
    reset: () => control("reset", {}),
    stop: () => proc.stop(),
  };
}
