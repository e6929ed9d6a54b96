// A piece of a reply shown just before an orderly end (SIGTERM, SIGINT,
// SIGHUP: the road of the tray's Quit) is there after a restart, however long
// the history that every save rewrites: the end waits until local storage
// has taken the page's last save.
import assert from "node:assert/strict";
import {
  after,
  before,
  clearCredentials,
  isAlive,
  Key,
  longHistoryProfile,
  openLongHistory,
  shownPieces,
  startFakePlatform,
  storedReplyTo,
  storeCredential,
  test,
  typeInto,
  useHarness,
  waitUntil,
} from "./lib/index.mjs";

useHarness();

const reply = (count) => Array.from({ length: count }, (_, i) => `d${i} `).join("");
const histories = {};
let platform;
before(async () => {
  await clearCredentials();
  await storeCredential("api_key", "qb_test_orderly_01");
  platform = await startFakePlatform();
  // A model's pace: the end comes moments after a piece shows, well within the
  // time the interface may hold a piece back before it saves it.
  await platform.control("config", { first_delay_ms: 0, delta_delay_ms: 1000 });
  histories["1.8 MB"] = await longHistoryProfile(500);
  histories["4 MB"] = await longHistoryProfile(1100);
});
after(() => clearCredentials());

for (const size of ["1.8 MB", "4 MB"]) {
  test(`a piece shown just before an orderly end is kept, with a ${size} history`, { timeout: 150000 }, async () => {
    let session = await openLongHistory(histories[size]);
    try {
      for (const how of ["SIGTERM", "SIGINT", "SIGHUP"]) {
        const prompt = `!numbered 40 ended by ${how} (${size})`;
        const box = await typeInto(session.driver, "Message", prompt);
        await box.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
        const earlier = await waitUntil(
          async () => {
            const count = await shownPieces(session.driver, prompt);
            return count >= 2 && count;
          },
          "the reply's first pieces",
          30000,
        );
        // The end follows the next piece as closely as it can be seen.
        let shown;
        while ((shown = await shownPieces(session.driver, prompt)) === earlier);
        const pid = session.appPid();
        process.kill(pid, how);
        await waitUntil(() => !isAlive(pid), "the program to end", 40000);
        await session.quit();

        session = await openLongHistory(histories[size]);
        const stored = (await storedReplyTo(session, prompt)) ?? "";
        const count = stored.split(" ").length - 1;
        console.log(`${size}, ${how}: ${shown} pieces shown at the end, ${count} stored`);
        assert.ok(count >= shown && stored === reply(count), `${count} pieces stored of the ${shown} shown: ${stored}`);
      }
    } finally {
      await session.quit();
    }
  });
}
