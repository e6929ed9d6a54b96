// The page as the program serves it: title, language, the interface's first
// screen, links leaving for the browser, and the content security policy
// refusing inline scripts.
import assert from "node:assert/strict";
import { APP_URL, By, installUrlRecorder, makeProfile, PLATFORM_PORT, test, useSession, waitUntil } from "./lib/index.mjs";

let recorder;
const session = useSession(() => {
  const profile = makeProfile();
  recorder = installUrlRecorder(profile);
  return { profile };
});
const bodyText = () => session.driver.executeScript("return document.body.innerText");

test("the entry page is served under the program's origin with its title and language", async () => {
  const { driver } = session;
  assert.equal(await driver.getCurrentUrl(), APP_URL);
  assert.equal(await driver.getTitle(), "QuillBrook");
  const page = await driver.executeScript(
    "return {lang: document.documentElement.lang, secure: window.isSecureContext, origin: location.origin, root: !!document.getElementById('root')}",
  );
  assert.deepEqual(page, { lang: "en", secure: true, origin: "qb-app://localhost", root: true });
});

test("on a fresh profile the interface starts in the first-run setup", async () => {
  const { driver } = session;
  await waitUntil(async () => (await bodyText()).includes("Choose your AI provider"), "the setup's provider step");
  const text = await bodyText();
  for (const expected of ["QuillBrook", "Anthropic (Claude)", "OpenAI (GPT)", "Mistral AI", "QuillBrook Dashboard"]) {
    assert.ok(text.includes(expected), `"${expected}" is not on the page:\n${text}`);
  }
  // The style sheet applies: the heading is drawn in the product's green (#319733).
  const heading = await driver.findElement(By.xpath("//body//*[normalize-space(text())='QuillBrook']"));
  assert.equal(await heading.getCssValue("color"), "rgb(49, 151, 51)");
  console.log(`screenshot: ${await session.screenshot("setup-provider-step")}`);
});

test("a click on the dashboard link opens it in the default browser, not in the window", async () => {
  const { driver } = session;
  await driver.findElement(By.linkText("QuillBrook Dashboard")).click();
  await waitUntil(() => recorder.urls().length > 0, "the dashboard address to reach the browser");
  // The page hands over the link's resolved address, which has the root path.
  assert.deepEqual(recorder.urls(), [`http://127.0.0.1:${PLATFORM_PORT}/`]);
  assert.equal(await driver.getCurrentUrl(), APP_URL);
  assert.ok((await bodyText()).includes("Choose your AI provider"));
});

test("an inline script added to the page is refused by the content security policy", async () => {
  const { driver } = session;
  const outcome = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI, disposition: e.disposition }));
    const script = document.createElement("script");
    script.textContent = "window.__inlineRan = 1";
    document.body.appendChild(script);
    // Violation events are dispatched as a task; give them a moment.
    setTimeout(() => done({ ran: typeof window.__inlineRan, violations }), 200);
  `);
  assert.equal(outcome.ran, "undefined", "the inline script ran");
  assert.equal(outcome.violations.length, 1, JSON.stringify(outcome.violations));
  assert.match(outcome.violations[0].directive, /^script-src/);
  assert.equal(outcome.violations[0].blocked, "inline");
  assert.equal(outcome.violations[0].disposition, "enforce");
});

test("an inline event handler does not run either", async () => {
  const { driver } = session;
  const ran = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const img = document.createElement("img");
    img.setAttribute("onerror", "window.__handlerRan = 1");
    img.src = "data:,not-an-image";
    document.body.appendChild(img);
    setTimeout(() => done(typeof window.__handlerRan), 300);
  `);
  assert.equal(ran, "undefined");
});
