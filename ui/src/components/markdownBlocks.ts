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

/** Deeper nesting of quotes and lists than this is shown as plain text: the
 *  renderer's cost grows much faster than the text with the depth. */
export const MAX_NESTING = 32;

export interface MarkdownBlocks {
  /** The runs, in order; joined they give the text back. */
  runs: string[];
  /** Some line nests quotes or lists deeper than MAX_NESTING. */
  tooDeep: boolean;
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const LIST_MARKER = /^(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
// Outside fenced code, anything that ties blocks together or lets a block run
// on past a blank line: a definition's "]:", a footnote's "[^", a line that
// starts raw HTML, and a carriage return (line ends the scan would misread).
const WHOLE_TEXT = /\]:|\[\^|^ {0,3}<|\r/;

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

// Where a scan can pick up again: the start of a run, with what the text
// before it gave. A run starts outside fenced code, after a blank line.
interface Checkpoint {
  offset: number;
  runs: string[];
  whole: boolean;
  tooDeep: boolean;
}

const START: Checkpoint = { offset: 0, runs: [], whole: false, tooDeep: false };

function scan(text: string, from: Checkpoint): { blocks: MarkdownBlocks; last: Checkpoint } {
  const runs = from.runs.slice();
  let { whole, tooDeep } = from;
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
        runs.push(text.slice(runStart, start));
        runStart = start;
        last = { offset: start, runs: runs.slice(), whole, tooDeep };
      }
      if (open && !(open[1][0] === "`" && line.slice(open[0].length).includes("`"))) {
        fence = open[1];
        fenceIndent = open[0].length - open[1].length;
      } else if (WHOLE_TEXT.test(line)) whole = true;
      if (!tooDeep && nestingDepth(line) > MAX_NESTING) tooDeep = true;
      previousBlank = line.trim() === "";
    }
    start = complete ? newline + 1 : text.length;
  }
  if (runStart < text.length) runs.push(text.slice(runStart));
  return { blocks: { runs: whole ? (text === "" ? [] : [text]) : runs, tooDeep }, last };
}

/** Splits `text` into runs (see above) and measures its nesting. */
export function splitMarkdownBlocks(text: string): MarkdownBlocks {
  return scan(text, START).blocks;
}

/**
 * splitMarkdownBlocks for a text that grows at its end: each call scans only
 * from the start of the last run of the text before, when the new text
 * begins with everything before that run, and hands back the same strings
 * for the runs that did not change.
 */
export class MarkdownSplitter {
  private last: Checkpoint = START;
  private settled = "";

  split(text: string): MarkdownBlocks {
    const from = text.startsWith(this.settled) ? this.last : START;
    const { blocks, last } = scan(text, from);
    this.last = last;
    this.settled = text.slice(0, last.offset);
    return blocks;
  }
}
