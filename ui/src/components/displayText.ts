// Text from outside (replies, messages, notices) as it is put on screen.

/** At most this many combining marks (and joiners) are shown on one
 *  character. The text engine lays out one character with its marks in time
 *  that grows with the square of their number: 50,000 marks on one letter
 *  held the page for 20 s. Real scripts use a handful. */
export const MAX_MARKS = 32;

const MARKS = `[\\p{M}\\u200c\\u200d]`;
const TOO_MANY_MARKS = new RegExp(`${MARKS}{${MAX_MARKS + 1},}`, "u");
const MARK_RUNS = new RegExp(`(${MARKS}{${MAX_MARKS}})${MARKS}+`, "gu");

/** `text` with each run of combining marks cut to MAX_MARKS; the text itself
 *  (what is stored, sent and copied from the store) stays as it came. A text
 *  that grows at its end gives a display text that grows at its end. */
export function boundMarks(text: string): string {
  return TOO_MANY_MARKS.test(text) ? text.replace(MARK_RUNS, "$1") : text;
}
