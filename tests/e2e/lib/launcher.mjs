// A script that starts a program and records its exit status in a file, for
// tests that need the status of a program WebKitWebDriver starts (the driver
// starts a file, and reports nothing of how it ended).
import fs from "node:fs";
import path from "node:path";
import { waitUntil } from "./processes.mjs";

// Writes `folder`/launch.sh, which runs `program` with its arguments and then
// writes the exit status to `folder`/exit-status. Returns {launcher,
// statusFile, status(), waitForStatus(timeoutMs), stop()}: status() is the
// recorded status as text, or null while the program runs; waitForStatus
// resolves with it once it is there; stop() kills the launcher's process
// group (the program in it) if it still runs.
//
// The status goes into a temporary file first and is renamed into place, so
// the file is never seen before its text is complete. The script leaves the
// process group it was started in: ending a WebDriver session kills the
// driver's group, and a program may still be shutting down then; it runs on
// and its status is recorded, and the test ends whatever outlives it.
export function makeStatusLauncher(folder, program) {
  const launcher = path.join(folder, "launch.sh");
  const statusFile = path.join(folder, "exit-status");
  const record = `"$0" "$@"; echo $? >"${statusFile}.tmp" && mv "${statusFile}.tmp" "${statusFile}"`;
  fs.writeFileSync(launcher, `#!/bin/sh\nexec setsid -w sh -c '${record}' "${program}" "$@"\n`, { mode: 0o755 });
  const status = () => {
    try {
      return fs.readFileSync(statusFile, "utf8").trim();
    } catch {
      return null;
    }
  };
  // The launcher is the one process whose arguments name the temporary file.
  const launcherPids = () =>
    fs.readdirSync("/proc").filter((entry) => {
      try {
        return /^\d+$/.test(entry) && fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").includes(`${statusFile}.tmp`);
      } catch {
        return false; // Exited in between.
      }
    });
  return {
    launcher,
    statusFile,
    status,
    async waitForStatus(timeoutMs = 10000) {
      await waitUntil(() => fs.existsSync(statusFile), `the exit status in ${statusFile}`, timeoutMs);
      return status();
    },
    stop() {
      for (const pid of launcherPids()) {
        try {
          process.kill(-Number(pid), "SIGKILL");
        } catch {
          // Already gone.
        }
      }
    },
  };
}
