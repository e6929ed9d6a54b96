// The program's credentials as the Secret Service holds them, read and
// written from outside with secret-tool. run.sh starts one keyring for the
// whole run and every profile reaches it over the same session bus, so a
// file that stores credentials clears them again (clearCredentials in its
// before and after hooks) to leave the next file a first-run start.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { APP_IDENTIFIER } from "./paths.mjs";
import { startProcess, waitForLine, waitUntil } from "./processes.mjs";

export const CREDENTIAL_NAMES = ["api_key", "openai_token", "anthropic_token"];

function secretTool(args, input) {
  return new Promise((resolve, reject) => {
    const child = execFile("secret-tool", args, { timeout: 10000 }, (error, stdout, stderr) => {
      // lookup and clear exit 1, silently, when there is no such entry.
      if (error && !(error.code === 1 && !stderr)) {
        reject(new Error(`secret-tool ${args[0]} failed: ${stderr || error.message}`));
      } else {
        resolve(error ? null : stdout);
      }
    });
    // secret-tool may end without reading its input (lookup and clear never
    // do; store does not when the Secret Service fails it): the write then
    // fails with EPIPE, and its exit status above says how the call ended.
    child.stdin.on("error", () => {});
    child.stdin.end(input ?? "");
  });
}

const where = (name) => ["service", APP_IDENTIFIER, "account", name];

// The stored text of credential `name` ("api_key", ...), or null.
export const readCredential = (name) => secretTool(["lookup", ...where(name)]);

// Stores `value` as the program would, so a session can start signed in.
export const storeCredential = (name, value) =>
  secretTool(["store", `--label=QuillBrook test ${name}`, ...where(name)], value);

// Removes the three credentials; none stored is fine.
export async function clearCredentials() {
  for (const name of CREDENTIAL_NAMES) await secretTool(["clear", ...where(name)]);
}

// A Secret Service of `profile`'s own whose login keyring is locked: a
// session bus and gnome-keyring-daemon apart from the run's, so that locking
// it leaves every other test's keyring alone. A program started with `env`
// (added to the profile's) that stores a credential gets the keyring's
// unlock prompt (gcr-prompter, on the display), titled UNLOCK_PROMPT_TITLE.
// Returns {env, stop()}.
export const UNLOCK_PROMPT_TITLE = "Unlock Login Keyring";

export async function startLockedKeyring(profile) {
  const bus = startProcess("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { env: profile.env });
  const [address] = await waitForLine(bus, /^unix:\S+/);
  const env = { ...profile.env, DBUS_SESSION_BUS_ADDRESS: address };
  const daemon = startProcess("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env,
    stdin: "pipe",
  });
  // The password that creates the login keyring, which is then locked.
  daemon.child.stdin.end("throw-away");
  const gdbus = (...args) =>
    promisify(execFile)("gdbus", ["call", "--session", ...args], { env, timeout: 10000 }).then((r) => r.stdout);
  await waitUntil(
    async () =>
      (
        await gdbus("-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets")
      ).includes("true"),
    `gnome-keyring-daemon on the private bus; it wrote:\n${daemon.output()}`,
  );
  const login = "/org/freedesktop/secrets/collection/login";
  await waitUntil(
    async () => (await gdbus("-d", "org.freedesktop.secrets", "-o", "/org/freedesktop/secrets", "-m", "org.freedesktop.Secret.Service.ReadAlias", "default")).includes(login),
    "the login keyring to be the default one",
  );
  await gdbus("-d", "org.freedesktop.secrets", "-o", "/org/freedesktop/secrets", "-m", "org.freedesktop.Secret.Service.Lock", `['${login}']`);
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    async stop() {
      await daemon.stop();
      await bus.stop();
    },
  };
}
