// The program started directly (not by WebDriver), with WebDriver attached to
// it through WebKit's inspector server: a session can end (the page's process
// died under it) and a new one attach to the same running program.
import { createRequire } from "node:module";
import { launchApp } from "./app.mjs";
import { APP_URL, WEBDRIVER_BINARY } from "./paths.mjs";
import { startProcess, waitUntil } from "./processes.mjs";
import { findFreePort } from "./system.mjs";

const require = createRequire(import.meta.url);
const { Capabilities, WebDriver } = require("selenium-webdriver");
const { Executor, HttpClient } = require("selenium-webdriver/http");

// Starts the program as launchApp does (options alike), open to automation.
// Returns launchApp's handle plus attach(): a selenium-webdriver driver on
// the program's page once it has loaded (a new session each call).
export async function launchAttachable(options = {}) {
  const inspector = await findFreePort();
  const app = launchApp({
    ...options,
    args: ["--automation", ...(options.args ?? [])],
    env: { ...options.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
  });
  const port = await findFreePort();
  // A session that ended with the page's process may still be the driver's:
  // a new one replaces it.
  const driverProcess = startProcess(WEBDRIVER_BINARY, [
    `--port=${port}`,
    "--host=127.0.0.1",
    `--target=127.0.0.1:${inspector}`,
    "--replace-on-new-session",
  ]);
  const server = `http://127.0.0.1:${port}`;
  await waitUntil(() => fetch(`${server}/status`).then((r) => r.ok, () => false), "WebKitWebDriver to listen", 10000);
  return {
    ...app,
    driverProcess,
    async attach(loadTimeoutMs = 20000) {
      const open = async () => {
        const driver = WebDriver.createSession(new Executor(new HttpClient(server)), new Capabilities({ "webkitgtk:browserOptions": {} }));
        await driver.getSession();
        return driver;
      };
      const driver = await waitUntil(() => open().catch(() => null), "a WebDriver session on the running program", loadTimeoutMs, 250);
      await waitUntil(
        async () =>
          (await driver.getCurrentUrl().catch(() => "")) === APP_URL &&
          (await driver.executeScript("return document.readyState").catch(() => "")) === "complete",
        `the page ${APP_URL} to load`,
        loadTimeoutMs,
      );
      return driver;
    },
  };
}
