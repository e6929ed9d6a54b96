// Saves a conversation history of about N million characters into the
// program's local storage under the current XDG folders, so that the start-up
// bench can time and weigh the program with it:
//   node bench/startup/seed_history.mjs MILLION_CHARS
import { delay, startSession, STORAGE_SETTLE_MS } from "../../tests/e2e/lib/index.mjs";
import { historyOfSize } from "../lib/history.mjs";

const chars = Math.round(Number(process.argv[2]) * 1e6);
const session = await startSession({ profile: { env: process.env } });
try {
  const saved = await session.driver.executeScript(
    `localStorage.setItem("quillbrook-state-v3", arguments[0]); return localStorage.getItem("quillbrook-state-v3").length;`,
    JSON.stringify(historyOfSize(chars)),
  );
  console.log(`saved history: ${(saved / 1e6).toFixed(2)} M characters`);
  await delay(STORAGE_SETTLE_MS);
} finally {
  await session.quit();
}
