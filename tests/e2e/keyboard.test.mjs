// The main screen from the keyboard, with real key presses in the real
// window: where the focus goes when a conversation starts, and the settings
// dialog keeping it while open.
import assert from "node:assert/strict";
import {
  after,
  afterEach,
  before,
  beforeEach,
  By,
  clearCredentials,
  clickButton,
  field,
  Key,
  makeProfile,
  startFakePlatform,
  startSession,
  storeCredential,
  test,
  useHarness,
  waitForText,
  waitUntil,
} from "./lib/index.mjs";

useHarness();
let session;
before(() => startFakePlatform());
beforeEach(async () => {
  await clearCredentials();
  await storeCredential("api_key", "qb_test_keyboard_0001");
  session = await startSession({ profile: makeProfile() });
  await waitForText(session.driver, "Start a conversation");
});
afterEach(() => session?.quit());
after(() => clearCredentials());

// Key presses as the keyboard sends them, to whatever has the focus.
const press = (...keys) => {
  let actions = session.driver.actions({ async: true });
  for (const key of keys.slice(0, -1)) actions = actions.keyDown(key);
  actions = actions.sendKeys(keys.at(-1));
  for (const key of keys.slice(0, -1).reverse()) actions = actions.keyUp(key);
  return actions.perform();
};

// The focused element, as a person would name it, and whether it is in the dialog.
const focused = () =>
  session.driver.executeScript(`
    const e = document.activeElement;
    return {
      name: e === document.body ? "(page)" : e.getAttribute("aria-label") || e.innerText?.trim() || e.tagName,
      inDialog: !!e.closest("[role=dialog]"),
    };`);

const conversationCount = async () => (await session.driver.findElements(By.css("aside li"))).length;

test("after + New or Ctrl+N, what the user types lands in the new conversation's text box", async () => {
  const { driver } = session;
  const box = await field(driver, "Message");

  await clickButton(driver, "+ New");
  await press("hello from + New");
  assert.equal(await box.getAttribute("value"), "hello from + New");

  await box.clear();
  // The focus is elsewhere: nowhere in particular, after a click on the list's heading.
  await (await driver.findElement(By.xpath("//h2[normalize-space(.)='Conversations']"))).click();
  assert.equal((await focused()).name, "(page)");
  await press(Key.CONTROL, "n");
  await waitUntil(async () => (await conversationCount()) === 2, "Ctrl+N to start a second conversation");
  await press("hello from Ctrl+N");
  assert.equal(await box.getAttribute("value"), "hello from Ctrl+N");
});

test("the settings dialog takes the focus, Tab and Shift+Tab go round inside it, and closing gives it back", async () => {
  const { driver } = session;
  const box = await field(driver, "Message");
  await box.click();
  await press("a draft");

  await press(Key.CONTROL, ",");
  await waitUntil(async () => (await driver.findElements(By.css("[role=dialog]"))).length === 1, "Ctrl+, to open the dialog");
  const start = await focused();
  assert.ok(start.inDialog, `the focus stayed at ${start.name}`);

  // Round the dialog twice each way; "+ New", the list and the selects behind it are never reached.
  for (const backwards of [false, true]) {
    const seen = [];
    for (let i = 0; i < 16; i++) {
      await (backwards ? press(Key.SHIFT, Key.TAB) : press(Key.TAB));
      const now = await focused();
      assert.ok(now.inDialog, `${backwards ? "Shift+Tab" : "Tab"} went to ${now.name} behind the dialog after ${seen.join(", ")}`);
      seen.push(now.name);
    }
    assert.ok(seen.filter((name) => name === start.name).length >= 2, `the focus did not go round: ${seen.join(", ")}`);
  }

  await press(Key.ESCAPE);
  await waitUntil(async () => (await driver.findElements(By.css("[role=dialog]"))).length === 0, "Escape to close the dialog");
  assert.equal((await focused()).name, "Message");
  await press(" and more");
  assert.equal(await box.getAttribute("value"), "a draft and more");
});
