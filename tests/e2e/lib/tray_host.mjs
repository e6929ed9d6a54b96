// Drives lib/tray_host.py, the stand-in tray: it owns the StatusNotifier
// watcher on the session bus, so the program's tray item registers with it,
// and it reads and clicks the item's menu.
import path from "node:path";
import readline from "node:readline";
import { E2E_DIR, SYSTEM_PYTHON } from "./paths.mjs";
import { startProcess, waitUntil } from "./processes.mjs";

// Starts the tray host and waits until it owns the watcher name. Returns
// {items, waitForItem(timeoutMs), menu(item), status(item), click(label, item), stop()}.
// `item` ("<bus name><object path>") may be left out when one item is registered.
export async function startTrayHost() {
  const proc = startProcess(SYSTEM_PYTHON, [path.join(E2E_DIR, "lib/tray_host.py")], { stdin: "pipe" });
  const items = [];
  const answers = [];
  let ready = false;
  let failure = null;
  readline.createInterface({ input: proc.child.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    if (message.event === "ready") ready = true;
    else if (message.event === "registered") items.push(message.item);
    else if (message.event === "error") failure = message.error;
    else answers.shift()?.(message);
  });
  await waitUntil(() => {
    if (failure || !proc.alive()) throw new Error(`tray host failed: ${failure ?? proc.output()}`);
    return ready;
  }, "the tray host to own org.kde.StatusNotifierWatcher");

  const request = (message) =>
    new Promise((resolve, reject) => {
      answers.push((answer) => (answer.ok ? resolve(answer) : reject(new Error(`tray host: ${answer.error}`))));
      proc.child.stdin.write(JSON.stringify(message) + "\n");
    });

  return {
    items,
    waitForItem(timeoutMs = 10000) {
      return waitUntil(() => items[0], "a tray item to register", timeoutMs);
    },
    // The menu's entries: {labels, entries: [{id, label, enabled, visible}]}.
    menu(item) {
      return request({ cmd: "menu", item });
    },
    // The item's status: "Active", or "Passive" once the program has taken it off the tray.
    async status(item) {
      return (await request({ cmd: "status", item })).status;
    },
    // Sends the dbusmenu "clicked" event to the entry with this label.
    click(label, item) {
      return request({ cmd: "click", label, item });
    },
    async stop() {
      proc.child.stdin.end();
      await proc.stop();
    },
  };
}
