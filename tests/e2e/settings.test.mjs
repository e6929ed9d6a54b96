// The settings dialog in the real window: opening and closing it, the
// dashboard, clearing all conversations, changing the key, and removing the
// token, each checked where it lands (the browser, the keyring, the disk).
import assert from "node:assert/strict";
import {
  after,
  afterEach,
  before,
  beforeEach,
  By,
  button,
  clearCredentials,
  clickButton,
  field,
  installUrlRecorder,
  Key,
  makeProfile,
  pageText,
  PLATFORM_PORT,
  readCredential,
  restartSession,
  startFakePlatform,
  startSession,
  storeCredential,
  test,
  typeInto,
  useHarness,
  waitForText,
  waitUntil,
} from "./lib/index.mjs";

const KEY = "qb_test_settings_0001";
const MAIN_SCREEN = "Start a conversation";

useHarness();
let session;
let recorder;
before(() => startFakePlatform());
beforeEach(() => clearCredentials());
afterEach(() => session?.quit());
after(() => clearCredentials());

/** A fresh profile with these credentials in the keyring, on the main screen;
 *  its browser records what it is asked to open, unless there is none. */
async function startWith(credentials, { browser = true } = {}) {
  for (const [name, value] of Object.entries(credentials)) await storeCredential(name, value);
  const profile = makeProfile();
  recorder = browser ? installUrlRecorder(profile) : null;
  session = await startSession({ profile });
  await waitForText(session.driver, MAIN_SCREEN);
}

async function restart() {
  session = await restartSession(session);
  await waitForText(session.driver, MAIN_SCREEN);
}

const dialogs = () => session.driver.findElements(By.css("[role=dialog]"));
const isOpen = async () => (await dialogs()).length === 1;

async function openSettings() {
  await clickButton(session.driver, "Settings");
  await waitUntil(isOpen, "the settings dialog to open");
}

async function showTab(name) {
  await (await session.driver.findElement(By.xpath(`//*[@role='tab'][normalize-space(.)='${name}']`))).click();
  await waitUntil(
    async () => (await session.driver.findElement(By.xpath(`//*[@role='tab'][normalize-space(.)='${name}']`)).getAttribute("aria-selected")) === "true",
    `the tab ${name}`,
  );
}

const pressKey = (...keys) => session.driver.switchTo().activeElement().then((e) => e.sendKeys(Key.chord(...keys)));

test("opens from the button and Ctrl+, and closes with × and Escape; each tab without a token", async () => {
  await startWith({ api_key: KEY });
  const { driver } = session;

  await openSettings();
  await waitForText(driver, "Default Model");
  await session.screenshot("settings-general-key-only");
  await clickButton(driver, "Close");
  await waitUntil(async () => !(await isOpen()), "× to close the dialog");

  await pressKey(Key.CONTROL, ",");
  await waitUntil(isOpen, "Ctrl+, to open the dialog");
  await showTab("API Key");
  await waitForText(driver, "qb_test_se****0001");
  await session.screenshot("settings-apikey-key-only");
  await showTab("Connection");
  await waitForText(driver, "Login with QuillBrook");
  assert.match(await pageText(driver), new RegExp(`MCP server at 127\\.0\\.0\\.1:${PLATFORM_PORT}`));
  await session.screenshot("settings-connection-key-only");
  await pressKey(Key.ESCAPE);
  await waitUntil(async () => !(await isOpen()), "Escape to close the dialog");

  // Closing kept the tab.
  await pressKey(Key.CONTROL, ",");
  await waitForText(driver, "Login with QuillBrook");
});

test("Open Dashboard hands the dashboard's address to the browser", async () => {
  await startWith({ api_key: KEY });
  await openSettings();
  await clickButton(session.driver, "Open Dashboard");
  await waitUntil(() => recorder.urls().length > 0, "the dashboard to reach the browser");
  assert.deepEqual(recorder.urls(), [`http://127.0.0.1:${PLATFORM_PORT}`]);
  assert.ok(await isOpen(), "the dialog closed");
});

test("Clear All Conversations asks first, and the conversations stay gone after a restart", async () => {
  await startWith({ api_key: KEY });
  const { driver } = session;
  await clickButton(driver, "+ New");
  await clickButton(driver, "+ New");
  await openSettings();

  await clickButton(driver, "Clear All Conversations");
  await waitForText(driver, "This will delete all conversations. This cannot be undone.");
  await session.screenshot("settings-clear-confirmation");
  await clickButton(driver, "Cancel");
  await button(driver, "Clear All Conversations");
  assert.equal((await driver.findElements(By.css("aside li"))).length, 2);

  await clickButton(driver, "Clear All Conversations");
  await clickButton(driver, "Confirm Delete");
  await waitForText(driver, "No conversations yet");

  await restart();
  await waitForText(session.driver, "No conversations yet");
});

test("Update Key stores another valid key, which the keyring still holds after a restart", async () => {
  await startWith({ api_key: KEY });
  const { driver } = session;
  await openSettings();
  await showTab("API Key");

  await typeInto(driver, "Change API Key", "sk-not-a-platform-key");
  await clickButton(driver, "Update Key");
  await waitForText(driver, "API key must start with 'qb_live_' or 'qb_test_'");
  await session.screenshot("settings-apikey-rule-error");

  await typeInto(driver, "Change API Key", "qb_live_settings_0002");
  await clickButton(driver, "Update Key");
  await waitUntil(async () => (await readCredential("api_key")) === "qb_live_settings_0002", "the new key in the keyring");
  await waitForText(driver, "Default Model");

  await restart();
  assert.equal(await readCredential("api_key"), "qb_live_settings_0002");
  await openSettings();
  await showTab("API Key");
  await waitForText(session.driver, "qb_live_se****0002");
});

test("with only a token, each tab shows it, and removing it brings back the first-run setup", async () => {
  await startWith({ openai_token: "fake-access-settings-token-0001" });
  const { driver } = session;
  await openSettings();
  await waitForText(driver, "MCP (Model Context Protocol)");
  await session.screenshot("settings-general-token-only");
  await showTab("API Key");
  await waitForText(driver, "No API key");
  await session.screenshot("settings-apikey-token-only");
  await showTab("Connection");
  await waitForText(driver, "fake-acc****0001");
  await session.screenshot("settings-connection-token-only");

  await clickButton(driver, "Remove Token");
  await waitForText(driver, "Choose your AI provider");
  assert.equal(await readCredential("openai_token"), null);
});

test("without a browser the sign-in shows its address, and its code step can go back to the Login button", async () => {
  await startWith({ api_key: KEY }, { browser: false });
  const { driver } = session;
  await openSettings();
  await showTab("Connection");
  await clickButton(driver, "Login with QuillBrook");
  await waitForText(driver, "The browser could not be opened. Open this address in a browser to sign in:");
  const address = await (await field(driver, "Sign-in address")).getAttribute("value");
  assert.ok(address.startsWith(`http://127.0.0.1:${PLATFORM_PORT}/authorize?response_type=code&`), address);
  await session.screenshot("settings-connection-no-browser");

  await clickButton(driver, "Back");
  await button(driver, "Login with QuillBrook");
  assert.deepEqual(await driver.findElements(By.css("[aria-label='Authentication code']")), []);
  assert.ok(await isOpen(), "Back closed the dialog");
});
