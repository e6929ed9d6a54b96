// Splits a Markdown reply into runs of top-level blocks that parse the same on
// their own as inside the whole text, so that a reply growing at its end can be
// rendered piece by piece: every run but the last is finished and never changes
// again, and only the last one has to be parsed again when text arrives.
//
// A run ends at a blank line that is followed by a complete line starting in
// the first column, outside a fenced code block, that cannot continue what came
// before (a list item marker could continue a list above it, so it never starts
// a run). A CommonMark block cannot reach across such a place, with three
// exceptions that make the whole text one run: link reference definitions and
// footnotes (they tie distant parts of the text together), and raw HTML blocks
// (some run on across blank lines).
//
// A reply or run beyond a budget is shown as plain text instead: the
// renderer's cost grows with the text and the elements it makes, and the parse
// of one run holds the page until it ends.

/** Deeper nesting of quotes and lists than this is shown as plain text: the
 *  renderer's cost grows much faster than the text with the depth. */
export const MAX_NESTING = 32;
/** A longer reply is shown as plain text. A reply of 4,096 tokens is about a
 *  quarter of this. */
export const MAX_MARKDOWN_LENGTH = 65_536;
/** A reply that weighs more than this (see weightOf) is shown as plain text. */
export const MAX_ELEMENTS = 4_000;
/** A run that weighs more than this is shown as plain text; its parse would
 *  hold the page for about a tenth of a second. */
export const MAX_RUN_ELEMENTS = 1_000;

export interface MarkdownRunText {
  text: string;
  /** Too heavy to render: show it as plain text. */
  plain: boolean;
}

export interface MarkdownBlocks {
  /** The runs, in order; joined they give the text back. Empty when `plain`. */
  runs: MarkdownRunText[];
  /** The text nests too deep or passes a budget: show it as plain text. */
  plain: boolean;
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const LIST_MARKER = /^(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
// Outside fenced code, anything that ties blocks together or lets a block run
// on past a blank line: a definition's "]:", a footnote's "[^", a line that
// starts raw HTML, and a carriage return (line ends the scan would misread).
const WHOLE_TEXT = /\]:|\[\^|^ {0,3}<|\r/;
// What can start a link, an image, a table cell, an autolink or an inline
// element (see weightOf).
const ELEMENT = /[[|<@:*_~`]|www\./g;

/** How many quotes and list items the line opens at its start (each level of
 *  indentation in front of a marker counted as one more). */
export function nestingDepth(line: string): number {
  let depth = 0;
  let indent = 0;
  let i = 0;
  while (i < line.length) {
    const c = line[i];
    if (c === " " || c === "\t") {
      if (depth === 0) indent += c === "\t" ? 4 : 1;
      i++;
    } else if (c === ">") {
      depth++;
      i++;
    } else {
      const marker = LIST_MARKER.exec(line.slice(i, i + 12));
      if (!marker) break;
      depth++;
      i += marker[0].length;
    }
  }
  return depth === 0 ? 0 : depth + (indent >> 1);
}

/** What a line outside fenced code costs the renderer, in elements at most:
 *  one for the line (a list item, a paragraph, a heading), one for each place
 *  that can start another (ELEMENT), and one for every 64 characters. */
export function weightOf(line: string): number {
  let weight = (line.trim() === "" ? 0 : 1) + (line.length >> 6);
  ELEMENT.lastIndex = 0;
  while (ELEMENT.exec(line)) weight++;
  return weight;
}

// Where a scan can pick up again: the start of a run, with what the text
// before it gave. A run starts outside fenced code, after a blank line, at a
// line that `decided` ends: text that holds the same up to there has a run
// starting at the same place.
interface Checkpoint {
  offset: number;
  decided: number;
  runs: MarkdownRunText[];
  whole: boolean;
  tooDeep: boolean;
  elements: number;
}

const START: Checkpoint = { offset: 0, decided: 0, runs: [], whole: false, tooDeep: false, elements: 0 };
const PLAIN: MarkdownBlocks = { runs: [], plain: true };

function scan(text: string, from: Checkpoint): { blocks: MarkdownBlocks; last: Checkpoint } {
  const runs = from.runs.slice();
  let { whole, tooDeep, elements } = from;
  let runElements = 0;
  let runStart = from.offset;
  let last = from;
  let fence: string | null = null;
  let fenceIndent = 0;
  let previousBlank = from.offset > 0;
  for (let start = from.offset; start < text.length;) {
    const newline = text.indexOf("\n", start);
    const complete = newline >= 0;
    const end = complete ? newline : text.length;
    const line = text.slice(start, end);
    if (fence !== null) {
      const close = FENCE.exec(line);
      if (
        close &&
        close[1][0] === fence[0] &&
        close[1].length >= fence.length &&
        line.slice(close[0].length).trim() === ""
      )
        fence = null;
      // An indented fence may sit in a list item that a less indented line
      // ends (and the fence with it): too close to call without parsing.
      else if (fenceIndent > 0 && line.trim() !== "" && line.length - line.trimStart().length < fenceIndent)
        whole = true;
      previousBlank = false;
    } else {
      const open = FENCE.exec(line);
      const first = line[0];
      if (
        complete &&
        previousBlank &&
        start > runStart &&
        first !== undefined &&
        first !== " " &&
        first !== "\t" &&
        !LIST_MARKER.test(line)
      ) {
        runs.push({ text: text.slice(runStart, start), plain: runElements > MAX_RUN_ELEMENTS });
        runStart = start;
        runElements = 0;
        last = { offset: start, decided: newline + 1, runs: runs.slice(), whole, tooDeep, elements };
      }
      if (open && !(open[1][0] === "`" && line.slice(open[0].length).includes("`"))) {
        fence = open[1];
        fenceIndent = open[0].length - open[1].length;
      } else if (WHOLE_TEXT.test(line)) whole = true;
      if (!tooDeep && nestingDepth(line) > MAX_NESTING) tooDeep = true;
      const weight = weightOf(line);
      elements += weight;
      runElements += weight;
      previousBlank = line.trim() === "";
    }
    start = complete ? newline + 1 : text.length;
  }
  if (runStart < text.length) runs.push({ text: text.slice(runStart), plain: runElements > MAX_RUN_ELEMENTS });
  if (tooDeep || elements > MAX_ELEMENTS) return { blocks: PLAIN, last };
  if (!whole) return { blocks: { runs, plain: false }, last };
  const all = text === "" ? [] : [{ text, plain: elements > MAX_RUN_ELEMENTS }];
  return { blocks: { runs: all, plain: false }, last };
}

/** Splits `text` into runs (see above), or finds that it is to be shown as
 *  plain text; a text beyond MAX_MARKDOWN_LENGTH is not scanned at all. */
export function splitMarkdownBlocks(text: string): MarkdownBlocks {
  return text.length > MAX_MARKDOWN_LENGTH ? PLAIN : scan(text, START).blocks;
}

/**
 * splitMarkdownBlocks for a text that grows at its end: each call scans only
 * from the start of the last run of the text before, when the new text holds
 * the same up to the line that started that run, and hands back the same
 * strings for the runs that did not change. Any other text is scanned afresh.
 */
export class MarkdownSplitter {
  private last: Checkpoint = START;
  private settled = "";

  split(text: string): MarkdownBlocks {
    if (text.length > MAX_MARKDOWN_LENGTH) return PLAIN;
    if (!text.startsWith(this.settled)) this.last = START;
    const { blocks, last } = scan(text, this.last);
    this.last = last;
    this.settled = text.slice(0, last.decided);
    return blocks;
  }
}
