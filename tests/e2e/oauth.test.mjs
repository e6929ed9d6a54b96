// OAuth sign-in through the real page against the fake authorization
// server: the browser is a URL recorder, and the test plays the person who
// opens the recorded page and copies the code it shows.
import assert from "node:assert/strict";
import { before, installUrlRecorder, invoke, makeProfile, startFakePlatform, test, useSession, waitUntil } from "./lib/index.mjs";

let recorder;
let platform;
const session = useSession(() => {
  const profile = makeProfile();
  recorder = installUrlRecorder(profile);
  return { profile };
});
before(async () => {
  platform = await startFakePlatform();
});

const call = (cmd, args) => invoke(session.driver, cmd, args);
const tokenRequests = async () => (await platform.requests()).filter((r) => r.path === "/oauth/token");

// oauth_start from the page, then the browser's part: the recorded page is
// opened, the fake signs in at once and shows "CODE#STATE".
async function signIn() {
  const opened = recorder.urls().length;
  const answer = await call("oauth_start");
  assert.equal(answer.ok, true, JSON.stringify(answer));
  const start = answer.value;
  await waitUntil(() => recorder.urls().length > opened, "the authorization page to reach the browser");
  const url = recorder.urls().at(-1);
  const page = await fetch(url);
  assert.equal(page.status, 200, await page.text());
  const shown = await platform.control("last-code");
  return { start, url, shown };
}

test("oauth_start hands the URL to the browser and answers it, the state, the verifier and that the browser took it", async () => {
  const { start, url, shown } = await signIn();
  // (WebDriver does not keep the members' order; the native tests check it.)
  assert.deepEqual(Object.keys(start).sort(), ["authorization_url", "browser_opened", "state", "verifier"]);
  assert.equal(start.browser_opened, true);
  assert.match(start.state, /^[A-Za-z0-9_-]{32}$/);
  assert.match(start.verifier, /^[A-Za-z0-9_-]{64}$/);
  assert.equal(url, start.authorization_url);
  assert.ok(
    url.startsWith(
      `${platform.origin}/authorize?response_type=code&client_id=quillbrook-desktop&redirect_uri=quillbrook%3A%2F%2Foauth%2Fcallback` +
        `&scope=openid%20profile%20email&state=${start.state}&code_challenge=`,
    ),
    url,
  );
  // The fake checked the seven parameters and the challenge's form before it issued a code.
  assert.equal(shown.state, start.state);
  assert.equal(shown.pasted, `${shown.code}#${start.state}`);

  const again = (await signIn()).start;
  assert.notEqual(again.state, start.state);
  assert.notEqual(again.verifier, start.verifier);
});

test("the pasted code is exchanged for tokens with the right verifier", async () => {
  const { start, shown } = await signIn();
  const before = Math.floor(Date.now() / 1000);
  const answer = await call("oauth_exchange", { codeResponse: shown.pasted, state: start.state, verifier: start.verifier });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  assert.deepEqual(Object.keys(answer.value).sort(), ["access_token", "expires_at", "refresh_token"]);
  assert.match(answer.value.access_token, /^fake-access-/);
  assert.match(answer.value.refresh_token, /^fake-refresh-/);
  assert.ok(Math.abs(answer.value.expires_at - (before + 3600)) <= 5, `expires_at ${answer.value.expires_at}`);
  // The state stays with the program: the server gets the bare code.
  const sent = new URLSearchParams((await tokenRequests()).at(-1).body);
  assert.equal(sent.get("code"), shown.code);
  assert.equal(sent.get("code_verifier"), start.verifier);
});

test("a wrong verifier is refused by the server and reaches the page as an application error", async () => {
  const { start, shown } = await signIn();
  const wrong = start.verifier.slice(1) + (start.verifier[0] === "A" ? "B" : "A");
  const answer = await call("oauth_exchange", { codeResponse: shown.pasted, state: start.state, verifier: wrong });
  assert.equal(answer.ok, false);
  assert.equal(answer.error.kind, "api");
  assert.equal(answer.error.status, 400);
  assert.equal(answer.error.code, "TOKEN_EXCHANGE_FAILED");
  assert.equal(answer.error.request_id, null);
  assert.match(answer.error.message, /^OpenAI token exchange failed: \{.*PKCE verification failed/);
});

test("a pasted code whose state is not the sign-in's is refused before anything is sent", async () => {
  const { start, shown } = await signIn();
  const sentBefore = (await tokenRequests()).length;
  // Another state of the same shape (32 base64url characters), so that it is read as one.
  const otherState = (start.state[0] === "A" ? "B" : "A") + start.state.slice(1);
  const answer = await call("oauth_exchange", { codeResponse: `${shown.code}#${otherState}`, state: start.state, verifier: start.verifier });
  assert.deepEqual(answer, { ok: false, error: { kind: "validation", message: "Sign-in state does not match. Please sign in again." } });
  assert.equal((await tokenRequests()).length, sentBefore);
  // The code was not spent: the right paste still signs in.
  const retry = await call("oauth_exchange", { codeResponse: shown.pasted, state: start.state, verifier: start.verifier });
  assert.equal(retry.ok, true, JSON.stringify(retry));
});
