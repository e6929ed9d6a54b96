// Footnotes in a reply, in the real window: a footnote reference and its
// back-link move within the reply; nothing is handed to the browser and the
// window stays on the program's page.
import assert from "node:assert/strict";
import {
  after,
  APP_URL,
  before,
  By,
  clearCredentials,
  installUrlRecorder,
  makeProfile,
  restartSession,
  saveConversation,
  startSession,
  storeCredential,
  test,
  until,
  useHarness,
  viewAtRest,
  waitForText,
  waitUntil,
} from "./lib/index.mjs";

useHarness();
const profile = makeProfile();
const recorder = installUrlRecorder(profile);
let session;

// A saved conversation whose reply cites a note far below the reference.
const filler = Array.from(
  { length: 80 },
  (_, i) => `Filler paragraph ${i + 1}.`,
).join("\n\n");
const reply = `The claim rests on one source[^1].\n\n${filler}\n\n[^1]: The cited source, in full.`;
const messages = [
  { id: "m1", role: "user", content: "Where is this from?", timestamp: 1 },
  { id: "m2", role: "assistant", content: reply, timestamp: 2 },
];

before(async () => {
  await clearCredentials();
  await storeCredential("api_key", "qb_test_links_001");
  session = await startSession({ profile });
  await waitForText(session.driver, "Start a conversation");
  await saveConversation(session.driver, "Sources", messages);
  session = await restartSession(session);
  // The reply shows as text at once and as Markdown once the renderer has loaded.
  await session.driver.wait(
    until.elementLocated(By.css("main a[data-footnote-ref]")),
    10000,
  );
});
after(async () => {
  await session?.quit();
  await clearCredentials();
});

const inView = (element) =>
  session.driver.executeScript(
    "const r = arguments[0].getBoundingClientRect(); return r.top >= 0 && r.bottom <= window.innerHeight",
    element,
  );

test("a footnote's back-link and reference scroll within the reply and open nothing", async () => {
  const { driver } = session;
  const reference = await driver.findElement(
    By.css("main a[data-footnote-ref]"),
  );
  const backLink = await driver.findElement(
    By.css("main a[data-footnote-backref]"),
  );
  const note = await driver.findElement(
    By.xpath("//main//li[starts-with(normalize-space(.), 'The cited source')]"),
  );
  // The view starts at the bottom, where the note is, once it has come to
  // rest there (a click while it glides may miss what it aims at).
  await waitUntil(() => inView(backLink), "the note at the bottom to show");
  await viewAtRest(driver);
  assert.equal(
    await inView(reference),
    false,
    "the reference is on screen already: the reply is too short to tell",
  );

  await backLink.click();
  await waitUntil(
    () => inView(reference),
    "the back-link to scroll up to the reference",
  );
  await reference.click();
  await waitUntil(
    () => inView(note),
    "the reference to scroll down to its note",
  );

  assert.equal(await driver.getCurrentUrl(), APP_URL);
  assert.deepEqual(recorder.urls(), []);
});
