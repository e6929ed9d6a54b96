// Saved conversations when local storage is full: the web view's quota for
// the program's origin refuses a document that has grown too large. The user
// is told that conversations are no longer being saved, every saved action
// tries again, and once deleting makes room the notice goes and saving
// resumes, as a restart shows.
import assert from "node:assert/strict";
import {
  after,
  before,
  button,
  By,
  clearCredentials,
  makeProfile,
  pageText,
  restartSession,
  startSession,
  storeCredential,
  test,
  useHarness,
  waitForText,
  waitUntil,
} from "./lib/index.mjs";

const NOTICE = "Conversations are no longer being saved";

useHarness();
const profile = makeProfile();
let session;
before(async () => {
  await clearCredentials();
  await storeCredential("api_key", "qb_test_storage_01");
  session = await startSession({ profile });
  await waitForText(session.driver, "Start a conversation");
});
after(async () => {
  await session?.quit();
  await clearCredentials();
});

// Stores, the way the interface writes it, the largest document with one
// conversation holding one long message that the quota still admits, and
// returns the message's length. One character more is refused.
function fillStorageToTheBrim(driver) {
  return driver.executeScript(`
    const key = "quillbrook-state-v3";
    const doc = (n) => JSON.stringify({
      conversations: [{ id: "big", title: "Big conversation",
        messages: [{ id: "m1", role: "user", content: "x".repeat(n), timestamp: 1 }], createdAt: 1, updatedAt: 1 }],
      activeConversationId: "big", selectedModelId: "claude-sonnet-4-5-20250929",
      selectedProvider: "anthropic", connectionMethod: "direct" });
    const fits = (n) => {
      try { localStorage.setItem(key, doc(n)); return true; }
      catch (e) { if (e.name !== "QuotaExceededError") throw e; return false; }
    };
    let low = 0, high = 8000000;
    if (fits(high)) return { refusedAt: null };
    while (high - low > 1) {
      const middle = Math.floor((low + high) / 2);
      if (fits(middle)) low = middle; else high = middle;
    }
    fits(low);
    return { length: low, refusedAt: high };`);
}

const noticeShown = async () => (await session.driver.findElements(By.xpath(`//*[@role='alert' and starts-with(normalize-space(.), '${NOTICE}')]`))).length > 0;
const rows = () => session.driver.executeScript('return Array.from(document.querySelectorAll("aside li"), (li) => li.innerText.replace("×", "").trim())');

test("a refused save shows a lasting notice; deleting a conversation makes room and saving resumes", async () => {
  const fill = await fillStorageToTheBrim(session.driver);
  assert.ok(fill.refusedAt !== null, "local storage took 8 million characters: no quota to test against");
  console.log(`local storage quota: a document with a ${fill.length}-character message fits, one more is refused`);

  // The program loads the full document and can still rewrite it unchanged.
  session = await restartSession(session);
  const { driver } = session;
  await waitForText(driver, "Big conversation");
  assert.equal(await noticeShown(), false, "the notice shows before any save was refused");

  // A new conversation makes the document too large: the write is refused.
  await (await button(driver, "+ New")).click();
  await waitUntil(noticeShown, "the notice that conversations are not saved");
  assert.match(await pageText(driver), /Delete conversations/);
  await session.screenshot("storage-full-notice");

  // Each saved action tries again; the notice stays while they fail.
  await (await button(driver, "+ New")).click();
  await waitUntil(async () => (await rows()).length === 3, "a second new conversation in the list");
  assert.equal(await noticeShown(), true);

  // Deleting the big conversation makes room: the save goes through.
  const bigRow = await driver.findElement(By.xpath("//aside//li[.//button[normalize-space(.)='Big conversation']]"));
  await driver.actions().move({ origin: bigRow }).perform();
  await bigRow.findElement(By.css("button[aria-label='Delete conversation']")).click();
  await waitUntil(async () => !(await noticeShown()), "the notice to go once a save succeeds");

  // What was done while saving was refused is stored now too.
  session = await restartSession(session);
  await waitForText(session.driver, "New conversation");
  assert.deepEqual(await rows(), ["New conversation", "New conversation"]);
  assert.equal(await noticeShown(), false);
});
