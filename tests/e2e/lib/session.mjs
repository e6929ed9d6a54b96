// A WebDriver session on the real program: WebKitWebDriver (one per session,
// so the program inherits this session's fresh profile) launches the program
// with --automation, and selenium-webdriver drives it.
import fs from "node:fs";
import { createRequire } from "node:module";
import { APP_BINARY, APP_URL, WEBDRIVER_BINARY } from "./paths.mjs";
import { makeProfile } from "./profile.mjs";
import { delay, startProcess, waitUntil, withTimeout } from "./processes.mjs";
import { childrenOf, findFreePort } from "./system.mjs";
import { screenshotWindow } from "./x11.mjs";

const require = createRequire(import.meta.url);
const { By, Capabilities, Key, until, WebDriver } = require("selenium-webdriver");

// selenium-webdriver's locators and helpers, for tests that find elements.
export { By, Key, until };
const { Executor, HttpClient } = require("selenium-webdriver/http");

// Starts the program under WebDriver and waits until its page has loaded.
// Options: profile (default: a fresh one), args (extra program arguments),
// env (extra environment), loadTimeoutMs, binary (another program file or a
// script that starts one; default: the build's program).
// Returns {driver, profile, driverProcess, appPid(), screenshot(name), quit()};
// quit() ends the session, the program and the driver, and is safe to call twice.
export async function startSession({
  profile = makeProfile(),
  args = [],
  env = {},
  loadTimeoutMs = 20000,
  binary = APP_BINARY,
} = {}) {
  const port = await findFreePort();
  const driverProcess = startProcess(WEBDRIVER_BINARY, [`--port=${port}`, "--host=127.0.0.1"], {
    env: { ...profile.env, ...env },
  });
  const server = `http://127.0.0.1:${port}`;
  await waitUntil(() => fetch(`${server}/status`).then((r) => r.ok, () => false), "WebKitWebDriver to listen", 10000);

  const capabilities = new Capabilities({
    "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
  });
  let driver;
  try {
    driver = await WebDriver.createSession(new Executor(new HttpClient(server)), capabilities);
    await driver.getSession();
    await waitUntil(
      async () => (await driver.getCurrentUrl()) === APP_URL && (await driver.executeScript("return document.readyState")) === "complete",
      `the page ${APP_URL} to load`,
      loadTimeoutMs,
    );
  } catch (error) {
    await driverProcess.stop();
    error.message += `\nWebKitWebDriver output:\n${driverProcess.output()}`;
    throw error;
  }

  // The program's process id: the driver's child running APP_BINARY (which
  // the kernel names "... (deleted)" once a rebuild has replaced the file).
  const program = fs.realpathSync(binary);
  const appPid = () => childrenOf(driverProcess.pid).find((child) => child.exe?.replace(/ \(deleted\)$/, "") === program)?.pid;
  let quitting = null;
  return {
    driver,
    profile,
    driverProcess,
    appPid,
    // What the window shows, from the X server (WebDriver's own screenshot
    // command does not answer while compositing is off, as it is under Xvfb).
    screenshot: (name) => screenshotWindow(appPid(), name),
    quit() {
      quitting ??= (async () => {
        try {
          await withTimeout(driver.quit(), 5000);
        } catch {
          // The program may already be gone; the driver is stopped below either way.
        }
        await driverProcess.stop();
      })();
      return quitting;
    },
  };
}

// How long to let the page's saving settle before a restart: WebDriver ends
// a session by closing the page, after which the page saves nothing more,
// and a streaming reply's text is saved up to a quarter of a second after it
// shows (Quit, by contrast, has the page save at once and waits for the disk).
export const STORAGE_SETTLE_MS = 1500;

// Ends the session's program and starts it again on the same profile, after
// giving the page's last saved state time to reach the disk. Returns the new
// session; `options` as startSession's (the profile is the old one).
export async function restartSession(session, options = {}) {
  await delay(STORAGE_SETTLE_MS);
  await session.quit();
  return startSession({ ...options, profile: session.profile });
}

// Runs a command of the native core from the page and reports how it ended:
// {ok: true, value} or {ok: false, error} (error is the rejection value as
// the page saw it: an object for application errors, a text for the shell's).
export async function invoke(driver, cmd, args) {
  return driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.__QB_IPC__.invoke(cmd, args).then(
       (value) => done({ ok: true, value: value === undefined ? null : value }),
       (error) => done({ ok: false, error: error === undefined ? null : error }));`,
    cmd,
    args === undefined ? {} : args,
  );
}
