// The program's X window, seen from outside as a window manager sees it:
// close requests, map state and pixel screenshots (ImageMagick's import).
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { E2E_DIR, OUT_DIR, SYSTEM_PYTHON, WINDOW_TITLE } from "./paths.mjs";

const run = promisify(execFile);
const HELPER = path.join(E2E_DIR, "lib/x11_window.py");

async function helper(action, pid) {
  const { stdout } = await run(SYSTEM_PYTHON, [HELPER, action, "--pid", String(pid), "--title", WINDOW_TITLE], { timeout: 10000 });
  return stdout.trim();
}

// The X id of the program's main window (process `pid`).
export const windowId = (pid) => helper("find", pid);

// Sends WM_DELETE_WINDOW to the program's main window, like a click on the
// title bar's close button.
export const sendCloseRequest = (pid) => helper("close", pid);

// "viewable", "unviewable" or "unmapped".
export const mapState = (pid) => helper("state", pid);

// Sends WM_DELETE_WINDOW to the top-level window titled `title`, of whatever
// process (a dialog of another program, as a person closes it); fails when
// there is none.
export async function closeWindowTitled(title) {
  await run(SYSTEM_PYTHON, [HELPER, "close", "--title", title], { timeout: 10000 });
}

// The text on the X clipboard (what Ctrl+V would paste elsewhere), as another
// program reads it; "" when it holds none.

// Saves what the program's window shows on screen to tests/e2e/out/<name>.png
// and returns the path. The window must be mapped.
export async function screenshotWindow(pid, name) {
  fs.mkdirSync(OUT_DIR, { recursive: true });
  const file = path.join(OUT_DIR, `${name}.png`);
  await run("import", ["-window", await windowId(pid), file], { timeout: 15000 });
  return file;
}

// Drags `uri` from another program's window onto the program's main window
// with a real pointer (XTEST), as a user drags a file or a link onto it.
export async function dragOntoWindow(pid, uri) {
  const script = path.join(E2E_DIR, "lib/drag_drop.py");
  await run(SYSTEM_PYTHON, [script, "--window", await windowId(pid), "--uri", uri], { timeout: 30000 });
}
