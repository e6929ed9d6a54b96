// The first-run setup as a new user goes through it: an empty keyring and an
// empty profile show the setup; a key or a sign-in leads to the main screen,
// which a restart then shows at once.
import assert from "node:assert/strict";
import {
  after,
  afterEach,
  before,
  beforeEach,
  button,
  clearCredentials,
  clickButton,
  clipboardText,
  closeWindowTitled,
  field,
  installUrlRecorder,
  invoke,
  makeProfile,
  openWithDefaultHandler,
  pageText,
  readCredential,
  restartSession,
  selectState,
  startFakePlatform,
  startLockedKeyring,
  startSession,
  test,
  typeInto,
  UNLOCK_PROMPT_TITLE,
  useHarness,
  waitForText,
  waitUntil,
} from "./lib/index.mjs";

useHarness();
let platform;
let session;
before(async () => {
  platform = await startFakePlatform();
});
beforeEach(() => clearCredentials());
afterEach(() => session?.quit());
after(() => clearCredentials());

const MAIN_SCREEN = "Start a conversation";

async function startFresh() {
  const profile = makeProfile();
  const recorder = installUrlRecorder(profile);
  session = await startSession({ profile });
  await waitForText(session.driver, "Choose your AI provider");
  return { recorder };
}

async function restart() {
  session = await restartSession(session);
  // The loading screen gives way to the main screen, never to the setup.
  const text = await waitForText(session.driver, /Start a conversation|Choose your AI provider/);
  assert.ok(text.includes(MAIN_SCREEN), `the setup came back after a restart:\n${text}`);
}

test("an API key with the right prefix connects and the main screen shows the chosen provider", async () => {
  await startFresh();
  const { driver } = session;
  await session.screenshot("setup-1-provider");
  await clickButton(driver, "OpenAI (GPT)");
  await waitForText(driver, "How do you want to connect?");
  await session.screenshot("setup-2-method");
  await clickButton(driver, "Direct API");
  await waitForText(driver, "OpenAI (GPT) via Direct API");

  const connect = await button(driver, "Connect");
  for (const wrong of ["sk-live-0123456789", "QB_TEST_abc", " qb_test_abc"]) {
    await typeInto(driver, "QuillBrook API Key", wrong);
    assert.equal(await connect.isEnabled(), false, `Connect is enabled for ${JSON.stringify(wrong)}`);
  }

  // The platform is down: the check fails, the error shows and nothing is stored.
  await platform.control("health", { status: 503 });
  await typeInto(driver, "QuillBrook API Key", "qb_test_setup_0001");
  assert.equal(await connect.isEnabled(), true);
  await connect.click();
  const alert = await waitUntil(async () => (await driver.findElements({ css: "[role=alert]" }))[0], "the error box");
  assert.notEqual((await alert.getText()).trim(), "");
  await session.screenshot("setup-3-api-key-error");
  assert.equal(await readCredential("api_key"), null);

  await platform.control("health", { status: 200 });
  await connect.click();
  await waitForText(driver, MAIN_SCREEN);
  assert.equal(await readCredential("api_key"), "qb_test_setup_0001");
  assert.equal((await selectState(driver, "provider-select")).value, "openai");
  assert.equal((await selectState(driver, "model-select")).value, "gpt-4o");
  await waitForText(driver, "Using OpenAI (GPT) via direct API");
  await waitForText(driver, "Direct API");
  await session.screenshot("main-empty");

  await restart();
  assert.equal((await selectState(session.driver, "provider-select")).value, "openai");
});

test("signing in with QuillBrook stores the token and the main screen shows the MCP method", async () => {
  const { recorder } = await startFresh();
  const { driver } = session;
  await clickButton(driver, "Mistral AI");
  await clickButton(driver, "MCP (Model Context Protocol)");
  await waitForText(driver, "Mistral AI via MCP");
  await session.screenshot("setup-4-mcp-login");
  await clickButton(driver, "Login with QuillBrook");

  // The browser got the authorization page; the person opens it and copies the code.
  await waitUntil(() => recorder.urls().length === 1, "the authorization page to reach the browser");
  const [authorizationUrl] = recorder.urls();
  assert.ok(authorizationUrl.startsWith(`${platform.origin}/authorize?`), authorizationUrl);
  assert.equal((await fetch(authorizationUrl)).status, 200);
  const { pasted } = await platform.control("last-code");

  await waitForText(driver, "Paste Authentication Code");
  // The browser took the address, so the page does not show it.
  assert.doesNotMatch(await pageText(driver), /could not be opened/);
  const verify = await button(driver, "Verify Code");
  assert.equal(await verify.isEnabled(), false);
  await typeInto(driver, "Paste code here...", `  ${pasted}\n`);
  await session.screenshot("setup-5-mcp-code");
  await verify.click();

  await waitForText(driver, MAIN_SCREEN);
  await waitForText(driver, "Using Mistral AI via MCP");
  const token = await invoke(driver, "get_openai_token");
  assert.equal(token.ok, true);
  assert.match(token.value, /^fake-access-/);
  assert.equal(await invoke(driver, "get_api_key").then((a) => a.value), null);
  assert.equal((await selectState(driver, "provider-select")).value, "mistral");
  assert.equal((await selectState(driver, "model-select")).value, "mistral-large-latest");
  // Without an API key no health check runs: the bar keeps "Connected" without a latency.
  const footer = await driver.findElement({ css: "footer" }).getText();
  assert.match(footer, /Connected/);
  assert.match(footer, /MCP/);
  assert.doesNotMatch(footer, /\d+ms/);

  await restart();
  await waitForText(session.driver, "Using Mistral AI via MCP");
});

test("a wrong code shows the server's refusal and keeps the code step", async () => {
  await startFresh();
  const { driver } = session;
  await clickButton(driver, "Anthropic (Claude)");
  await clickButton(driver, "MCP (Model Context Protocol)");
  await clickButton(driver, "Login with QuillBrook");
  await typeInto(driver, "Paste code here...", "not-a-code");
  await clickButton(driver, "Verify Code");
  const text = await waitForText(driver, "OpenAI token exchange failed:");
  assert.ok(text.includes("Paste Authentication Code"), text);
  assert.equal((await field(driver, "Paste code here...").then((f) => f.getAttribute("value"))), "not-a-code");
  assert.equal(await readCredential("openai_token"), null);
});

test("without a browser the sign-in shows its address to open by hand and copy, and the pasted code signs in", async () => {
  const profile = makeProfile();
  // Nothing stands in for a browser in this profile: the desktop must really have none.
  assert.notEqual(await openWithDefaultHandler(profile, `${platform.origin}/`), null, "this desktop has a default browser");
  session = await startSession({ profile });
  const { driver } = session;
  await clickButton(driver, "Anthropic (Claude)");
  await clickButton(driver, "MCP (Model Context Protocol)");
  await clickButton(driver, "Login with QuillBrook");

  await waitForText(driver, "The browser could not be opened. Open this address in a browser to sign in:");
  await session.screenshot("setup-mcp-no-browser");
  const address = await (await field(driver, "Sign-in address")).getAttribute("value");
  assert.ok(address.startsWith(`${platform.origin}/authorize?response_type=code&`), address);
  assert.match(session.driverProcess.output(), /\[oauth\] Could not open the sign-in page in a browser: \S/);
  await clickButton(driver, "Copy");
  await waitUntil(async () => (await clipboardText()) === address, "the address on the clipboard");

  // The person opens the address in a browser elsewhere and brings the code back.
  assert.equal((await fetch(address)).status, 200);
  const { pasted } = await platform.control("last-code");
  await typeInto(driver, "Paste code here...", pasted);
  await clickButton(driver, "Verify Code");
  await waitForText(driver, MAIN_SCREEN);
  assert.match(await readCredential("openai_token"), /^fake-access-/);
});

test("a keyring that refuses the key (its unlock prompt dismissed) says so with the keyring's reason", async () => {
  const profile = makeProfile();
  const keyring = await startLockedKeyring(profile);
  try {
    session = await startSession({ profile, env: keyring.env });
    const { driver } = session;
    await waitForText(driver, "Choose your AI provider");
    await clickButton(driver, "Anthropic (Claude)");
    await clickButton(driver, "Direct API");
    await typeInto(driver, "QuillBrook API Key", "qb_test_refused_0001");
    await clickButton(driver, "Connect");

    // The keyring asks for its password; the person dismisses the prompt.
    await waitUntil(() => closeWindowTitled(UNLOCK_PROMPT_TITLE).then(() => true, () => false), "the keyring's unlock prompt", 20000);
    const text = await waitForText(driver, "The system keyring refused to store the API key: ");
    await session.screenshot("setup-keyring-refused");
    const [, reason] = session.driverProcess.output().match(/\[keychain\] Write credential for 'api_key' failed: (.+)/) ?? [];
    assert.ok(reason, session.driverProcess.output());
    assert.ok(text.includes(`The system keyring refused to store the API key: ${reason}`), text);
    assert.ok(!text.includes("Unexpected error"), text);
    assert.equal(await (await button(driver, "Connect")).isEnabled(), true);
  } finally {
    await session?.quit();
    await keyring.stop();
  }
});
