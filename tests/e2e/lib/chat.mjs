// The chat view as a person uses it: type a message, send it, read the reply.
import assert from "node:assert/strict";
import { button, typeInto } from "./page.mjs";
import { waitUntil } from "./processes.mjs";
import { By, Key } from "./session.mjs";

const SHOWN_MESSAGES = "main [data-display]";

// The last message on screen: its display ("user", "markdown", "redacted",
// "blocked", "error"), its text and the element.
export async function lastMessage(driver) {
  const shown = await driver.findElements(By.css(SHOWN_MESSAGES));
  const element = shown.at(-1);
  return (
    element && {
      display: await element.getAttribute("data-display"),
      text: await element.getText(),
      element,
    }
  );
}

// Types `text` into the message box and presses Ctrl+Enter, then waits until
// the reply has ended (the Send button is back) and returns the last message.
export async function sendChat(driver, text, timeoutMs = 15000) {
  const before = (await driver.findElements(By.css(SHOWN_MESSAGES))).length;
  const box = await typeInto(driver, "Message", text);
  await box.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
  await waitUntil(
    async () =>
      (await driver.findElements(By.css(SHOWN_MESSAGES))).length >= before + 2,
    "the exchange to show",
  );
  assert.equal(
    await box.getAttribute("value"),
    "",
    "the box is not empty once the send began",
  );
  await button(driver, "Send", timeoutMs);
  return lastMessage(driver);
}

// Saves, in the page's local storage, a document holding one conversation
// with these messages, active; the program reads it at its next start.
export function saveConversation(driver, title, messages) {
  const document = {
    conversations: [{ id: "c1", title, messages, createdAt: 1, updatedAt: 2 }],
    activeConversationId: "c1",
    selectedModelId: "claude-sonnet-4-5-20250929",
    selectedProvider: "anthropic",
    connectionMethod: "direct",
  };
  return driver.executeScript(
    'localStorage.setItem("quillbrook-state-v3", arguments[0])',
    JSON.stringify(document),
  );
}

// Waits until the message list has not moved for ten frames (a click while
// it glides may miss what it aims at); answers whether it then shows the
// list's end.
export function viewAtRest(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[0];
    const scroller = document.querySelector("main .overflow-y-auto");
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    (async () => {
      for (let still = 0, last = -1; still < 10; last = scroller.scrollTop) {
        await frame();
        still = scroller.scrollTop === last ? still + 1 : 0;
      }
      const marker = scroller.firstElementChild.lastElementChild;
      return marker.getBoundingClientRect().bottom <= scroller.getBoundingClientRect().bottom + 1;
    })().then(done);`);
}

// How many pieces of a numbered reply ("d0 d1 ...", the fake platform's
// "!numbered") to the message `prompt` are on screen: one more than the last
// number shown; 0 while the reply to `prompt` is not the last message.
export const shownPieces = (driver, prompt) =>
  driver.executeScript(
    `const shown = document.querySelectorAll(arguments[1]);
     if (shown.length < 2 || shown[shown.length - 2].textContent.trim() !== arguments[0]) return 0;
     const end = shown[shown.length - 1].textContent.match(/d(\\d+)\\s*$/);
     return end ? Number(end[1]) + 1 : 0;`,
    prompt,
    SHOWN_MESSAGES,
  );
