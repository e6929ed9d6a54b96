// The program's credentials as the Secret Service holds them, read and
// written from outside with secret-tool. run.sh starts one keyring for the
// whole run and every profile reaches it over the same session bus, so a
// file that stores credentials clears them again (clearCredentials in its
// before and after hooks) to leave the next file a first-run start.
import { execFile } from "node:child_process";
import { APP_IDENTIFIER } from "./paths.mjs";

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
