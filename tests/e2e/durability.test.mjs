// What a reply showed is what a restart shows: with a long history (the
// whole document rewritten by every save), a reply that streams as fast as
// the platform sends it is kept whole by Quit, and an abrupt kill loses at
// most its last moments, never the document.
import assert from "node:assert/strict";
import {
  after,
  before,
  childrenOf,
  clearCredentials,
  isAlive,
  Key,
  longHistoryProfile,
  openLongHistory,
  processGroupOf,
  sendChat,
  shownPieces,
  startFakePlatform,
  startTrayHost,
  storedReplyTo,
  storeCredential,
  test,
  typeInto,
  useHarness,
  waitUntil,
} from "./lib/index.mjs";

useHarness();

const PIECES = 400;
// The store saves a streaming reply's text at most this often.
const SAVE_INTERVAL_MS = 250;
// Local storage's writer commits its transaction at most this long after a
// write; a kill of the whole group loses what it had not committed.
const WRITER_COMMIT_MS = 500;
// For the writer's own write and a busy machine.
const SLACK_MS = 500;
// Pieces `d0 d1 ... ` of the reply, one every PACE_MS while the kills are timed.
const PACE_MS = 5;
const reply = (count) => Array.from({ length: count }, (_, i) => `d${i} `).join("");

let history;
let platform;
let tray;
before(async () => {
  await clearCredentials();
  await storeCredential("api_key", "qb_test_durable_01");
  platform = await startFakePlatform();
  tray = await startTrayHost();
  // 500 messages, 1.8 million characters of saved document.
  history = await longHistoryProfile(500);
});
after(async () => {
  await tray?.stop();
  await clearCredentials();
});

const openProgram = () => openLongHistory(history);

const below = (pid) => childrenOf(pid).flatMap((child) => [child.pid, ...below(child.pid)]);

test("Quit from the tray right after a fast reply keeps all of it", { timeout: 180000 }, async () => {
  await platform.control("config", { first_delay_ms: 0, delta_delay_ms: 0 });
  const seen = tray.items.length;
  let session = await openProgram();
  try {
    const prompt = `!numbered ${PIECES} then Quit`;
    await sendChat(session.driver, prompt, 60000);
    await waitUntil(async () => (await shownPieces(session.driver, prompt)) === PIECES, "the whole reply on screen");

    const pid = session.appPid();
    await waitUntil(() => tray.items.length > seen, "the program's tray item");
    await tray.click("Quit", tray.items.at(-1));
    await waitUntil(() => !isAlive(pid), "the program to end", 40000);
    await session.quit();

    session = await openProgram();
    assert.equal(await storedReplyTo(session, prompt), reply(PIECES));
  } finally {
    await session.quit();
  }
});

for (const [how, allowanceMs] of [
  ["the program", SAVE_INTERVAL_MS + SLACK_MS],
  ["its process group", SAVE_INTERVAL_MS + WRITER_COMMIT_MS + SLACK_MS],
]) {
  test(`kill -9 of ${how} during a reply keeps what was shown but its last moments`, { timeout: 240000 }, async () => {
    await platform.control("config", { first_delay_ms: 0, delta_delay_ms: PACE_MS });
    let session = await openProgram();
    try {
      // Half way, near the end, and as the last piece shows (or is due).
      for (const share of [0.5, 0.9, 1]) {
        const prompt = `!numbered ${PIECES} killed (${how}) at ${share}`;
        const box = await typeInto(session.driver, "Message", prompt);
        const sent = Date.now();
        await box.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
        // [when it was read at the latest, pieces shown by then], until the
        // share is on screen or should have been.
        const reads = [];
        const due = sent + share * PIECES * PACE_MS;
        while (!reads.length || (reads.at(-1)[1] < share * PIECES && Date.now() < due)) {
          const count = await shownPieces(session.driver, prompt);
          reads.push([Date.now(), count]);
        }
        const pid = session.appPid();
        const helpers = below(pid);
        const killedAt = Date.now();
        process.kill(how === "the program" ? pid : -processGroupOf(pid), "SIGKILL");
        await waitUntil(() => !isAlive(pid) && helpers.every((p) => !isAlive(p)), "the program and WebKit's processes to end", 20000);
        await session.quit();

        session = await openProgram();
        // A kill moments after the send may take the message itself with it.
        const stored = (await storedReplyTo(session, prompt)) ?? "";
        const count = stored.split(" ").length - 1;
        assert.equal(stored, reply(count), "the stored reply is not a prefix of the reply");
        // No more than the platform can have sent by the kill, and at least
        // what had been on screen for longer than the allowance.
        assert.ok(count <= Math.min(PIECES, (killedAt - sent) / PACE_MS + 1), `${count} pieces stored`);
        const settled = reads.filter(([at]) => at <= killedAt - allowanceMs).at(-1)?.[1] ?? 0;
        assert.ok(
          count >= settled,
          `${count} pieces stored after a kill at ${share}, but ${settled} were on screen ${allowanceMs} ms earlier ` +
            `(${reads.at(-1)[1]} at the kill)`,
        );
        console.log(`kill -9 of ${how} at ${reads.at(-1)[1]} pieces shown: ${count} stored`);
      }
    } finally {
      await session.quit();
    }
  });
}
