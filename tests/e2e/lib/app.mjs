// The program started directly, without WebDriver, for tests that need its
// exit status or its life outside an automation session.
import { APP_BINARY } from "./paths.mjs";
import { makeProfile } from "./profile.mjs";
import { startProcess } from "./processes.mjs";

// Starts the program with `args` in `profile` (default: a fresh one). Returns
// the process handle of lib/processes.mjs ({pid, exited, output(), alive(),
// stop()}) plus the profile.
export function launchApp({ profile = makeProfile(), args = [], env = {} } = {}) {
  return { ...startProcess(APP_BINARY, args, { env: { ...profile.env, ...env } }), profile };
}
