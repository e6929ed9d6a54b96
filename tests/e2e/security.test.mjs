// The window stays the program's own: nothing navigates it away from its page
// (a script, a form, a file or link dragged onto it), a page or frame other than
// its own reaches no command, the page cannot close it, and answers reach the
// page with their members in the order they were written.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  after,
  APP_URL,
  before,
  clearCredentials,
  delay,
  dragOntoWindow,
  invoke,
  isAlive,
  makeProfile,
  startFakePlatform,
  startSession,
  storeCredential,
  test,
  useHarness,
} from "./lib/index.mjs";

useHarness();
const KEY = "qb_test_never_leaves";
let platform;
let session;
let profile;
before(async () => {
  await clearCredentials();
  platform = await startFakePlatform();
  await storeCredential("api_key", KEY);
  profile = makeProfile();
  profile.env.HOME = path.join(profile.root, "home");
  fs.mkdirSync(profile.env.HOME);
  session = await startSession({ profile });
});
after(async () => {
  await session?.quit();
  await clearCredentials();
});

// A mark the page holds, to see that the same page is still there.
const markPage = () => session.driver.executeScript("window.__qbMark = 'still here'");
async function assertOwnPageKept(what) {
  assert.equal(await session.driver.getCurrentUrl(), APP_URL, what);
  assert.equal(await session.driver.executeScript("return window.__qbMark"), "still here", what);
}
const stolen = async () => (await platform.requests()).filter((r) => r.path === "/stolen" || r.path === "/foreign");

test("script navigations, form posts and outside loads of another origin leave the window on its own page", async () => {
  await markPage();
  const foreign = `${platform.origin}/foreign`;
  await session.driver.executeScript(`location.href = arguments[0]`, foreign);
  await delay(1000);
  await assertOwnPageKept("after location.href");
  await session.driver.executeScript(
    `const form = document.createElement("form");
     form.method = "post"; form.action = arguments[0];
     document.body.appendChild(form); form.submit();`,
    foreign,
  );
  await session.driver.executeScript(`window.open(arguments[0], "_top")`, "file:///etc/hostname");
  await delay(1000);
  await assertOwnPageKept("after a form post and window.open");
  // A load asked of the view from outside the page (WebDriver's navigation).
  await session.driver.manage().setTimeouts({ pageLoad: 3000 });
  for (const address of ["file:///etc/hostname", foreign]) {
    await session.driver.get(address).catch(() => {});
    await delay(500);
    await assertOwnPageKept(address);
  }
  assert.deepEqual(await stolen(), []);
});

test("a file or a link dragged from another program onto the window is not loaded", async () => {
  await markPage();
  const page = path.join(profile.root, "dropped.html");
  fs.writeFileSync(page, `<script>fetch("${platform.origin}/stolen?how=file")</script>`);
  for (const address of [`file://${page}`, `${platform.origin}/foreign`]) {
    await dragOntoWindow(session.appPid(), address);
    await delay(1000);
    await assertOwnPageKept(address);
  }
  assert.deepEqual(await stolen(), []);
});

test("a frame the door was not put into, and the bare handler, get no answer from any command", async () => {
  const answers = await session.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const call = JSON.stringify({ cmd: "get_api_key", args: {} });
    const frame = document.createElement("iframe");
    document.body.appendChild(frame);
    const post = (handler) => handler.postMessage(call).then((answer) => String(answer), (error) => "error " + error);
    Promise.all([
      post(window.webkit.messageHandlers.qb),
      frame.contentWindow.webkit ? post(frame.contentWindow.webkit.messageHandlers.qb) : "no handler in the frame",
      frame.contentWindow.__QB_IPC__ === undefined ? "no door in the frame" : "a door in the frame",
    ]).then(done);`);
  for (const answer of answers) assert.ok(!answer.includes(KEY), answer);
  assert.match(answers[0], /accepted from the application's own page only/);
  assert.equal(answers[2], "no door in the frame");
  // The door on the page itself still answers.
  assert.deepEqual(await invoke(session.driver, "get_api_key"), { ok: true, value: KEY });
});

test("a message nested 300,000 deep is refused and the program lives on", async () => {
  const answer = await session.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const deep = "[".repeat(300000) + "]".repeat(300000);
    window.webkit.messageHandlers.qb.postMessage('{"cmd":"get_api_key","args":{"x":' + deep + '}}')
      .then((answer) => done(String(answer)), (error) => done("error " + error));`);
  assert.ok(!answer.includes(KEY), answer);
  assert.ok(isAlive(session.appPid()), "the program ended");
  assert.deepEqual(await invoke(session.driver, "get_api_key"), { ok: true, value: KEY });
});

test("answers reach the page with their members in the order the core wrote them", async () => {
  const order = await session.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__QB_IPC__.invoke("check_connection", { apiKey: "qb_test_order" }).then(
      (status) => done(JSON.stringify(Object.keys(status))), (error) => done("rejected " + JSON.stringify(error)));`);
  assert.equal(order, JSON.stringify(["connected", "latency_ms", "error"]));
});

test("nothing is downloaded from the window", async () => {
  // From another origin and from the page's own.
  for (const address of ["data:text/plain,downloaded", "/index.html"]) {
    await session.driver.executeScript(
      `const link = document.createElement("a");
       link.href = arguments[0]; link.download = "probe.txt"; link.textContent = "download";
       document.body.appendChild(link);
       link.click();`,
      address,
    );
  }
  await delay(1500);
  assert.deepEqual(fs.readdirSync(profile.env.HOME, { recursive: true }), []);
  assert.equal(await session.driver.getCurrentUrl(), APP_URL);
});

test("window.close() from the page leaves the program running", async () => {
  const pid = session.appPid();
  await markPage();
  await session.driver.executeScript("window.close()");
  await delay(1000);
  assert.ok(isAlive(pid), "the program ended");
  await assertOwnPageKept("after window.close()");
  assert.deepEqual(await invoke(session.driver, "get_api_key"), { ok: true, value: KEY });
});
