// Copying from the window as a person does: select, press Ctrl+C, read what
// reached the X clipboard (a selection the page holds can still copy less).
import { execFileSync } from "node:child_process";
import { delay } from "./processes.mjs";
import { Key } from "./session.mjs";

// What the X clipboard holds as text (empty while it holds nothing).
export function clipboardText() {
  try {
    return execFileSync("xclip", ["-o", "-selection", "clipboard"], {
      encoding: "utf8",
      maxBuffer: 64 << 20,
      stdio: ["ignore", "pipe", "ignore"],
    });
  } catch {
    return ""; // nothing on the clipboard yet
  }
}

// Selects all of `element`, copies it with Ctrl+C and returns the clipboard's
// text (the same text copied twice in a row is not told from no copy).
export async function copyElementText(driver, element) {
  const before = clipboardText();
  await driver.executeScript(
    "const selection = window.getSelection(); selection.removeAllRanges(); selection.selectAllChildren(arguments[0]);",
    element,
  );
  // A person takes a moment between selecting and copying.
  await delay(300);
  await driver
    .actions()
    .keyDown(Key.CONTROL)
    .sendKeys("c")
    .keyUp(Key.CONTROL)
    .perform();
  // The program takes the clipboard over asynchronously.
  for (let i = 0; i < 50; i++) {
    const text = clipboardText();
    if (text !== before) return text;
    await delay(100);
  }
  return before;
}
