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

/** Splits `text` into runs (see above) and measures its nesting. */
export function splitMarkdownBlocks(text: string): MarkdownBlocks {
  const runs: string[] = [];
  let tooDeep = false;
  let whole = false;
  let runStart = 0;
  let fence: string | null = null;
  let fenceIndent = 0;
  let previousBlank = false;
  for (let start = 0; start < text.length; ) {
    const newline = text.indexOf("\n", start);
    const complete = newline >= 0;
    const end = complete ? newline : text.length;
    const line = text.slice(start, end);
    if (fence !== null) {
      const close = FENCE.exec(line);
      if (close && close[1][0] === fence[0] && close[1].length >= fence.length && line.slice(close[0].length).trim() === "") fence = null;
      // An indented fence may sit in a list item that a less indented line
      // ends (and the fence with it): too close to call without parsing.
      else if (fenceIndent > 0 && line.trim() !== "" && line.length - line.trimStart().length < fenceIndent) whole = true;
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
      }
      if (open && !(open[1][0] === "`" && line.slice(open[0].length).includes("`"))) {
        fence = open[1];
        fenceIndent = open[0].length - open[1].length;
      }
      else if (WHOLE_TEXT.test(line)) whole = true;
      if (!tooDeep && nestingDepth(line) > MAX_NESTING) tooDeep = true;
      previousBlank = line.trim() === "";
    }
    start = complete ? newline + 1 : text.length;
  }
  if (whole) return { runs: text === "" ? [] : [text], tooDeep };
  if (runStart < text.length) runs.push(text.slice(runStart));
  return { runs, tooDeep };
}
