// A fresh, throw-away user profile per program run: its own XDG data, cache,
// config and runtime folders, so local storage and settings never leak between
// tests, plus an optional recorder that stands in for the default browser.
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { APP_IDENTIFIER, SYSTEM_PYTHON } from "./paths.mjs";

const profiles = [];

// Returns {root, dirs: {data, cache, config, runtime}, appDataDir, env, remove()};
// appDataDir is where the program keeps its web data (local storage).
// `env` is the environment to start the program (or WebKitWebDriver) with:
// the current one with the XDG folders replaced. The session bus, the display
// and the keyring (reached over the bus) of the surrounding test session are kept.
export function makeProfile(extraEnv = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "qb-e2e-profile-"));
  const dirs = {};
  for (const name of ["data", "cache", "config", "runtime"]) {
    dirs[name] = path.join(root, name);
    fs.mkdirSync(dirs[name], { mode: 0o700 });
  }
  const env = {
    ...process.env,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    XDG_RUNTIME_DIR: dirs.runtime,
    ...extraEnv,
  };
  const profile = {
    root,
    dirs,
    appDataDir: path.join(dirs.data, APP_IDENTIFIER),
    env,
    remove() {
      try {
        fs.rmSync(root, { recursive: true, force: true });
      } catch (error) {
        // run.sh removes the run's whole temporary folder in the end anyway.
        console.error(`could not remove the profile ${root}: ${error.message}`);
      }
    },
  };
  profiles.push(profile);
  return profile;
}

// Makes a recording stub the default handler for http, https, mailto and tel
// in `profile`, so that "open in the browser" lands in a file and never in a
// real browser. Returns {file, urls()}: the URLs opened so far, in order.
export function installUrlRecorder(profile) {
  const file = path.join(profile.root, "opened-urls.txt");
  const stub = path.join(profile.root, "qb-recorder.sh");
  fs.writeFileSync(stub, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${file}'\n`, { mode: 0o755 });

  const applications = path.join(profile.dirs.data, "applications");
  fs.mkdirSync(applications, { recursive: true });
  const schemes = ["http", "https", "mailto", "tel"].map((s) => `x-scheme-handler/${s}`);
  fs.writeFileSync(
    path.join(applications, "qb-recorder.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=QuillBrook test URL recorder",
      `Exec=${stub} %u`,
      "NoDisplay=true",
      `MimeType=${schemes.join(";")};`,
      "",
    ].join("\n"),
  );
  fs.writeFileSync(
    path.join(profile.dirs.config, "mimeapps.list"),
    ["[Default Applications]", ...schemes.map((s) => `${s}=qb-recorder.desktop`), ""].join("\n"),
  );
  return {
    file,
    urls() {
      return fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("\n").filter(Boolean) : [];
    },
  };
}

// Asks the desktop to open `url` with its default handler, from `profile`, as
// the program does (GIO's launch_default_for_uri). Resolves with null when a
// handler took it, else with the desktop's reason: a test of the program
// without a browser checks with it that there really is none.
export async function openWithDefaultHandler(profile, url) {
  const launch =
    "import sys, gi; gi.require_version('Gio', '2.0'); from gi.repository import Gio\n" +
    "try:\n    Gio.AppInfo.launch_default_for_uri(sys.argv[1], None)\n" +
    "except Exception as e:\n    sys.stdout.write(getattr(e, 'message', '') or str(e) or 'refused')";
  const { stdout } = await promisify(execFile)(SYSTEM_PYTHON, ["-c", launch, url], { env: profile.env, timeout: 10000 });
  return stdout || null;
}

export function removeProfiles() {
  if (process.env.QB_E2E_KEEP_PROFILES) return;
  for (const profile of profiles.splice(0)) profile.remove();
}
