// A long saved conversation, for what must hold whatever the size of the
// stored document (every save rewrites it whole): a profile that holds one,
// the program opened on it, and the reply to a message as it was stored.
import assert from "node:assert/strict";
import { saveConversation, shownPieces } from "./chat.mjs";
import { makeProfile } from "./profile.mjs";
import { delay, waitUntil } from "./processes.mjs";
import { startSession } from "./session.mjs";
import { isAlive } from "./system.mjs";

// A fresh profile whose saved conversation "Long" holds `count` plain-text
// messages of about 3,600 characters each (500 make 1.8 million characters of
// document, 1,100 make 4 million). Returns {profile, count, chars}.
// `settleMs`: a pause before the end, for builds whose end does not wait for
// local storage (bench/end measures such builds too).
export async function longHistoryProfile(count, { settleMs = 0 } = {}) {
  const profile = makeProfile();
  const session = await startSession({ profile });
  const messages = Array.from({ length: count }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 === 0 ? "user" : "assistant",
    content: `Message ${i}: ${"Some words of an earlier exchange. ".repeat(104)}`,
    timestamp: i + 1,
  }));
  await saveConversation(session.driver, "Long", messages);
  const chars = await session.driver.executeScript('return localStorage.getItem("quillbrook-state-v3").length');
  assert.ok(chars > count * 3600, `the history is ${chars} characters`);
  // An orderly end, which waits until local storage has the document.
  await delay(settleMs);
  const pid = session.appPid();
  process.kill(pid, "SIGTERM");
  await waitUntil(() => !isAlive(pid), "the program to end", 40000);
  await session.quit();
  return { profile, count, chars };
}

// A session on the history's profile, once the long conversation shows,
// scrolled to its newest message as a reader would (a reply out of view is
// not drawn).
export async function openLongHistory({ profile, count }) {
  const session = await startSession({ profile, loadTimeoutMs: 60000 });
  await waitUntil(
    () =>
      session.driver.executeScript(
        // The main screen may not be there yet (the page is still starting).
        'return document.querySelector("main")?.textContent.includes(arguments[0]) ?? false',
        `Message ${count - 1}:`,
      ),
    "the long conversation",
    60000,
  );
  await waitUntil(
    () =>
      session.driver.executeScript(`
        const view = document.querySelector("main .overflow-y-auto");
        const atEnd = view.scrollTop > 0 && view.scrollTop + view.clientHeight >= view.scrollHeight - 2;
        view.scrollTop = view.scrollHeight;
        return atEnd;`),
    "the view at the newest message",
    30000,
  );
  return session;
}

// The stored reply to the message `prompt` (a `!numbered` one), read by a
// fresh start on the profile, whose page must hold it again (the document
// loads); null when the message itself is not stored.
export async function storedReplyTo(session, prompt) {
  const doc = JSON.parse(await session.driver.executeScript('return localStorage.getItem("quillbrook-state-v3")'));
  const messages = doc.conversations[0].messages;
  const asked = messages.findLastIndex((m) => m.content === prompt);
  if (asked < 0) return null;
  const content = messages[asked + 1]?.content ?? "";
  const pieces = content.split(" ").length - 1;
  await waitUntil(async () => (await shownPieces(session.driver, prompt)) === pieces, `the page to hold ${pieces} pieces`, 30000);
  return content;
}
