// The interface as a person meets it: texts on screen, buttons by their
// label, fields by their label or placeholder. Each helper waits a little
// for its element, since the page redraws after every answer.
import { By } from "./session.mjs";
import { waitUntil } from "./processes.mjs";

// An XPath string literal for any text (quotes of both kinds included).
function literal(text) {
  if (!text.includes("'")) return `'${text}'`;
  return `concat(${text.split("'").map((part) => `'${part}'`).join(`, "'", `)})`;
}

// What the window shows as text (hidden elements left out).
export const pageText = (driver) => driver.executeScript("return document.body.innerText");

// Waits until the page shows `text` (a string or a RegExp); returns the page text.
// On a time-out the error shows what the page showed instead.
export async function waitForText(driver, text, timeoutMs = 10000) {
  const found = (page) => (typeof text === "string" ? page.includes(text) : text.test(page));
  let page = "";
  try {
    return await waitUntil(async () => {
      page = await pageText(driver);
      return found(page) && page;
    }, `the page to show ${text}`, timeoutMs);
  } catch (error) {
    error.message += `; it shows:\n${page}`;
    throw error;
  }
}

async function findOne(driver, xpath, what, timeoutMs) {
  return waitUntil(async () => (await driver.findElements(By.xpath(xpath)))[0], what, timeoutMs);
}

// The button labelled `name`: its whole text, its accessible label, or the
// title line of a card button (whose text is title and description).
export function button(driver, name, timeoutMs = 10000) {
  const l = literal(name);
  return findOne(driver, `//button[normalize-space(.)=${l} or @aria-label=${l} or ./*[1][normalize-space(.)=${l}]]`, `a button "${name}"`, timeoutMs);
}

export async function clickButton(driver, name) {
  await (await button(driver, name)).click();
}

// The input, text box or selection box named `name` by its label, its
// accessible label or its placeholder.
export function field(driver, name, timeoutMs = 10000) {
  const l = literal(name);
  const tags = "self::input or self::textarea or self::select";
  return findOne(
    driver,
    `//*[(${tags}) and (@aria-label=${l} or @placeholder=${l} or @id=//label[normalize-space(.)=${l}]/@for)]`,
    `a field "${name}"`,
    timeoutMs,
  );
}

// Replaces what field `name` holds by typing `text` into it.
export async function typeInto(driver, name, text) {
  const element = await field(driver, name);
  await element.clear();
  await element.sendKeys(text);
  return element;
}

// The texts of a selection box's options, in order, and its chosen value.
export function selectState(driver, id) {
  return driver.executeScript(
    `const box = document.getElementById(arguments[0]);
     return box && {value: box.value, options: [...box.options].map((o) => o.text), values: [...box.options].map((o) => o.value)};`,
    id,
  );
}
