// A long saved conversation: bubbles out of view may be skipped when the page
// is drawn again, but scrolling back through them must move the view by just
// the distance scrolled, with no jump as they come into view.
import assert from "node:assert/strict";
import {
  after,
  before,
  clearCredentials,
  makeProfile,
  restartSession,
  saveConversation,
  startSession,
  storeCredential,
  test,
  useHarness,
  waitForText,
} from "./lib/index.mjs";

useHarness();
const profile = makeProfile();
let session;

// Messages of very different heights: a line, paragraphs, a table, code.
function message(i) {
  const shapes = [
    `Question ${i}?`,
    `Paragraph one of ${i}. ${"Some words that wrap. ".repeat(30)}\n\nParagraph two. ${"More words. ".repeat(20)}`,
    `| a | b |\n|---|---|\n${Array.from({ length: 8 }, (_, r) => `| ${i}.${r} | x |`).join("\n")}`,
    "```\n" +
      Array.from({ length: 15 }, (_, r) => `line ${r} of ${i}`).join("\n") +
      "\n```",
  ];
  return {
    id: `m${i}`,
    role: i % 2 === 0 ? "user" : "assistant",
    content: shapes[i % shapes.length],
    timestamp: i + 1,
  };
}

before(async () => {
  await clearCredentials();
  await storeCredential("api_key", "qb_test_history_01");
  session = await startSession({ profile });
  await waitForText(session.driver, "Start a conversation");
  await saveConversation(
    session.driver,
    "Long",
    Array.from({ length: 240 }, (_, i) => message(i)),
  );
  session = await restartSession(session);
  await waitForText(session.driver, "line 14 of 239");
});
after(async () => {
  await session?.quit();
  await clearCredentials();
});

test("a long conversation comes to rest at its end, and scrolling up through it moves it by the distance scrolled, earlier messages included", async () => {
  const result = await session.driver.executeAsyncScript(`
    const done = arguments[0];
    const scroller = document.querySelector("main .overflow-y-auto");
    const box = scroller.getBoundingClientRect();
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    (async () => {
      // First let the view come to rest at the newest message.
      for (let still = 0, last = -1; still < 10; last = scroller.scrollTop) {
        await frames();
        still = scroller.scrollTop === last ? still + 1 : 0;
      }
      // How far short of the newest message it came to rest (the list's end
      // marker below the view): Markdown drawn after the view set off for
      // the end must not leave it short.
      const marker = scroller.firstElementChild.lastElementChild;
      const short = Math.round(marker.getBoundingClientRect().bottom - box.bottom);
      const restedAtTheEnd = short <= 1 || short;
      // Then up in steps of 300 px, until the first message is in view: what
      // was in the middle of the view must move down by just those 300 px.
      const jumps = [];
      for (let step = 0; step < 600 && !document.body.innerText.includes("Question 0?"); step++) {
        // The message nearest the middle of the view (the point itself may
        // fall in the gap between two).
        const middle = box.top + box.height / 2;
        const distance = (e) => {
          const r = e.getBoundingClientRect();
          return r.top > middle ? r.top - middle : r.bottom < middle ? middle - r.bottom : 0;
        };
        const shown = Array.from(document.querySelectorAll("[data-display]")).reduce((a, b) =>
          distance(b) < distance(a) ? b : a,
        );
        const top = shown.getBoundingClientRect().top;
        const scrolled = Math.min(300, scroller.scrollTop);
        // As the wheel does: an input, then the view moves.
        scroller.dispatchEvent(new WheelEvent("wheel", { deltaY: -300, bubbles: true }));
        scroller.scrollTop -= 300;
        await frames();
        const moved = Math.round(shown.getBoundingClientRect().top - top);
        if (moved !== scrolled) jumps.push({ step, moved, scrolled });
      }
      done({ restedAtTheEnd, jumps, reachedTheFirst: document.body.innerText.includes("Question 0?") });
    })().catch((error) => done(String(error)));`);
  assert.deepEqual(result, {
    restedAtTheEnd: true,
    jumps: [],
    reachedTheFirst: true,
  });
});
