// The shell's permission grant as the page meets it: granted component
// commands answer, others are refused with the shell's text, unknown
// application commands are refused by name, and the link opener keeps to its
// four schemes (the system's default handler is a recording stub here).
import assert from "node:assert/strict";
import { installUrlRecorder, invoke, makeProfile, test, useSession, waitUntil } from "./lib/index.mjs";

let recorder;
const session = useSession(() => {
  const profile = makeProfile();
  recorder = installUrlRecorder(profile);
  return { profile };
});

test("a granted window query answers and a window setter is refused", async () => {
  assert.deepEqual(await invoke(session.driver, "shell:window|title", {}), { ok: true, value: "QuillBrook" });
  assert.deepEqual(await invoke(session.driver, "shell:window|set_title", { title: "changed" }), {
    ok: false,
    error: "Command shell:window|set_title not allowed by ACL",
  });
  // The refused setter changed nothing.
  assert.equal(await session.driver.getTitle(), "QuillBrook");
});

test("commands outside the grant are refused with the shell's text", async () => {
  for (const cmd of ["shell:opener|open_path", "shell:window|close", "shell:webview|set_webview_size", "shell:nosuch|thing"]) {
    assert.deepEqual(await invoke(session.driver, cmd, {}), { ok: false, error: `Command ${cmd} not allowed by ACL` }, cmd);
  }
});

test("an unknown application command is refused with a text naming it", async () => {
  const answer = await invoke(session.driver, "no_such_command", {});
  assert.equal(answer.ok, false);
  assert.equal(typeof answer.error, "string");
  assert.match(answer.error, /no_such_command/);
  assert.doesNotMatch(answer.error, /not allowed by ACL/);
});

test("the link opener refuses other schemes and hands the four allowed ones to the default handler", async () => {
  for (const url of ["file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/x", "qb-app://localhost/index.html"]) {
    assert.deepEqual(await invoke(session.driver, "shell:opener|open_url", { url }), { ok: false, error: `Not allowed to open url ${url}` }, url);
  }
  const allowed = ["https://example.com/a?b=c", "http://example.com/", "mailto:someone@example.com", "tel:+15550100"];
  for (const url of allowed) {
    const answer = await invoke(session.driver, "shell:opener|open_url", { url });
    assert.equal(answer.ok, true, `${url}: ${JSON.stringify(answer)}`);
  }
  await waitUntil(() => recorder.urls().length >= allowed.length, "the recorder to see every opened URL");
  assert.deepEqual([...recorder.urls()].sort(), [...allowed].sort());
});
