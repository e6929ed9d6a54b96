// A reply's Markdown, parsed as it grows. The text is made of top-level
// blocks; a block followed by a blank line and the complete first line of
// another block is finished: nothing added at the end of the text can change
// where it ends or what it holds (CommonMark closes a block for good once a
// line cannot continue it, and a blank line ends every lookahead: a setext
// underline, a table's delimiter row, a definition's title on the next line).
// Finished blocks are parsed once and kept; each update parses the text from
// the first unfinished block on, so a reply that grows costs what is new.
//
// Two things tie distant blocks together: link reference definitions and
// footnotes. Their definitions are collected from every block; a block
// remembers the labels it looked up, and is parsed again when one of them is
// defined later (footnotes usually are, at the end of a reply) or changes
// (a definition still arriving).
// Footnotes are numbered in the order of their first reference when the
// reply is drawn (elements.tsx).
//
// Hostile text is bounded: a block too large to draw in one go is shown as
// its text (tooHeavy), and so is everything from a line nested deeper than
// MAX_NESTING on (the parser would drop what lies deeper than its limit).
import type { Token } from "markdown-it";
import { markdown } from "./parser";

/** Quotes and lists nested deeper than this are shown as text. */
export const MAX_NESTING = 32;
/** A paragraph, heading or table cell longer than this is shown as text. */
export const MAX_INLINE_LENGTH = 50_000;
/** A paragraph, heading or table cell with more places that can start an
 *  element than this is shown as text. */
export const MAX_INLINE_MARKERS = 2_000;
/** A block of more tokens than this (about one per element) is shown as
 *  text: a table of 3,500 rows of five cells held the page for 2 s when drawn
 *  (the 1,000-row table of the benchmarks, 17,000 tokens, 0.6 s, on a loaded
 *  machine). */
export const MAX_BLOCK_TOKENS = 30_000;
/** A reply whose finished blocks have more tokens than this shows the rest as
 *  text: 900 KB of small sections (400,000 tokens) took the page seconds to
 *  lay out; the 1,000-row table of the benchmarks has 22,000. */
export const MAX_REPLY_TOKENS = 50_000;

export type BlockKind = "markdown" | "footnote" | "definition" | "text";

/** One top-level block of a reply. */
export interface Block {
  /** Where it starts in the text, and where its last line ends. */
  start: number;
  end: number;
  /** "footnote": a footnote's definition, drawn at the end of the reply;
   *  "definition": a link reference definition, not drawn; "text": too
   *  large to draw as Markdown, drawn as its text. */
  kind: BlockKind;
  /** Its tokens, inline ones with their children (empty for "text"). */
  tokens: Token[];
  /** A footnote definition's label. */
  label?: string;
  /** The labels of the footnotes it refers to, in order. */
  notes: string[];
  /** Labels of references and footnotes it looked up, defined or not. */
  lookups: Set<string>;
}

export interface ReplyView {
  /** The blocks in order; those finished before are the same objects. */
  blocks: Block[];
  /** Footnote definitions by label (the first of a label counts). */
  footnotes: Map<string, Block>;
  /** Text after the blocks that is shown as it is (deep nesting). */
  text: string;
  /** Offset in the text where `text` starts. */
  textFrom: number;
}

interface Definitions {
  references: Record<string, { href: string; title: string }>;
  footnotes: Map<string, Block>;
}

interface InlineParse {
  children: Token[];
  notes: string[];
  lookups: string[];
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const LIST_MARKER = /^(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
// Places where an inline element can start.
const MARKERS = /[[\]*_~`<!:@]|www\./g;
const BLANK = /^[ \t]*$/;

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

/** Finds the first line nested deeper than MAX_NESTING outside fenced code,
 *  reading each complete line once as the text grows. */
class DepthScan {
  offset = 0;
  private fence: string | null = null;

  /** The offset of the first too deep line in `text`, or -1. The last line
   *  counts before it is complete: more text cannot make it less deep. */
  scan(text: string): number {
    for (let start = this.offset; start < text.length; start = this.offset) {
      const newline = text.indexOf("\n", start);
      const line = text.slice(start, newline < 0 ? text.length : newline);
      if (newline < 0) return this.fence === null && nestingDepth(line) > MAX_NESTING ? start : -1;
      this.offset = newline + 1;
      const open = FENCE.exec(line);
      if (this.fence !== null) {
        if (
          open &&
          open[1][0] === this.fence[0] &&
          open[1].length >= this.fence.length &&
          BLANK.test(line.slice(open[0].length))
        )
          this.fence = null;
      } else if (open && !(open[1][0] === "`" && line.slice(open[0].length).includes("`"))) {
        this.fence = open[1];
      } else if (nestingDepth(line) > MAX_NESTING) {
        return start;
      }
    }
    return -1;
  }
}

/** A block's tokens and their children. */
function weightOf(block: Block): number {
  let weight = block.tokens.length;
  for (const token of block.tokens) weight += token.children?.length ?? 0;
  return weight;
}

function tooHeavy(tokens: Token[]): boolean {
  if (tokens.length > MAX_BLOCK_TOKENS) return true;
  for (const token of tokens) {
    if (token.type !== "inline") continue;
    if (token.content.length > MAX_INLINE_LENGTH) return true;
    MARKERS.lastIndex = 0;
    let markers = 0;
    while (MARKERS.exec(token.content)) if (++markers > MAX_INLINE_MARKERS) return true;
  }
  return false;
}

/** Splits block tokens into top-level blocks. */
function topLevel(tokens: Token[]): Token[][] {
  const groups: Token[][] = [];
  for (let i = 0; i < tokens.length;) {
    let j = i;
    if (tokens[i].nesting === 1) while (!(tokens[j].nesting === -1 && tokens[j].level === tokens[i].level)) j++;
    groups.push(tokens.slice(i, j + 1));
    i = j + 1;
  }
  return groups;
}

/** The label of a footnote or reference definition. */
function labelOf(block: Block): string {
  return block.label ?? String((block.tokens[0].meta as { label: string }).label);
}

/**
 * The index of the first block of `blocks` (parsed from `tail`, whose lines
 * start at `starts`) that is not finished: the last one that starts on a
 * complete line, after a blank line when it follows a reference definition
 * (whose title may still come on the next line). 0 when none is finished.
 */
function firstOpen(blocks: Block[], tail: string, starts: number[], from: number): number {
  for (let b = blocks.length - 1; b > 0; b--) {
    const start = blocks[b].start - from;
    if (tail.indexOf("\n", start) < 0) continue;
    const line = starts.indexOf(start);
    if (blocks[b - 1].kind !== "definition" || (line > 0 && BLANK.test(tail.slice(starts[line - 1], start - 1))))
      return b;
  }
  return 0;
}

function lineStarts(text: string): number[] {
  const starts = [0];
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) starts.push(at + 1);
  return starts;
}

/**
 * The parse of one reply, kept between updates. `update` takes the reply's
 * text (as shown: see displayText.ts) each time it changes; a text that
 * holds the same up to the first unfinished block is parsed from there on,
 * any other text afresh.
 */
export class ReplyDocument {
  private source = "";
  private finished: Block[] = [];
  /** Where the first unfinished block starts. */
  private openFrom = 0;
  /** Definitions in finished blocks. */
  private defined: Definitions = { references: Object.create(null), footnotes: new Map() };
  /** The labels defined at the last update, finished blocks or not. */
  private labels = new Map<string, string>();
  /** Inline parses of the unfinished blocks at the last update, by content. */
  private inlines = new Map<string, InlineParse>();
  private depth = new DepthScan();
  /** Where the text shown as it is starts (deep nesting, the budget), if it does. */
  private textFrom = Infinity;
  /** The tokens of the finished blocks. */
  private weight = 0;

  update(text: string): ReplyView {
    if (!text.startsWith(this.source.slice(0, Math.max(this.openFrom, this.depth.offset)))) this.reset();
    this.source = text;
    if (this.textFrom === Infinity) {
      const deep = this.depth.scan(text);
      if (deep >= 0) this.textFrom = deep;
    }
    const tail = text.slice(this.openFrom, Math.min(text.length, this.textFrom));
    const env: { references?: Definitions["references"] } = {};
    const tokens: Token[] = [];
    markdown.block.parse(tail, markdown, env, tokens);
    const starts = lineStarts(tail);
    const groups = topLevel(tokens);
    const made = groups.map((group, g) => this.block(group, tail, starts, groups[g + 1]));
    const open = firstOpen(made, tail, starts, this.openFrom);

    // Definitions: those of finished blocks first, the first of a label counts.
    for (const block of made.slice(0, open)) {
      if (block.kind !== "definition") continue;
      const label = labelOf(block);
      if (!(label in this.defined.references) && env.references?.[label])
        this.defined.references[label] = env.references[label];
    }
    const all: Definitions = {
      references: Object.assign(Object.create(null), env.references, this.defined.references),
      footnotes: new Map(this.defined.footnotes),
    };
    for (const block of made)
      if (block.kind === "footnote" && !all.footnotes.has(labelOf(block))) all.footnotes.set(labelOf(block), block);
    const parser = new InlineParser(all);
    // Each label with what it stands for: a link's address and title changes
    // the blocks that use it, a footnote's content only its note.
    const labels = new Map<string, string>();
    for (const [label, { href, title }] of Object.entries(all.references)) labels.set(label, `${href}\n${title}`);
    for (const label of all.footnotes.keys()) labels.set(`:${label}`, "");
    // A definition that was there and is not (a line that read as one until
    // more of it came): start again, as for another text.
    for (const label of this.labels.keys()) {
      if (!labels.has(label)) {
        this.reset();
        return this.update(text);
      }
    }
    const fresh = [...labels.keys()].filter((l) => this.labels.get(l) !== labels.get(l));
    this.labels = labels;
    // Finished blocks that looked up what is defined now are parsed again.
    if (fresh.length > 0) {
      this.inlines.clear();
      this.finished = this.finished.map((block) =>
        fresh.some((l) => block.lookups.has(l))
          ? this.inlineParse({ ...block, tokens: reparse(block.tokens) }, parser)
          : block,
      );
    }
    const cache = this.inlines;
    this.inlines = new Map();
    const parsed = made.map((block) => this.inlineParse(block, parser, cache));
    this.finished.push(...parsed.slice(0, open));
    if (open > 0) this.openFrom = parsed[open].start;
    for (const block of parsed.slice(0, open)) this.weight += weightOf(block);
    // Past the reply's budget, the text from the first unfinished block on
    // is shown as it is.
    if (this.weight > MAX_REPLY_TOKENS) this.textFrom = Math.min(this.textFrom, this.openFrom);
    const blocks = [...this.finished, ...(this.textFrom <= this.openFrom ? [] : parsed.slice(open))];
    const footnotes = new Map<string, Block>();
    for (const block of blocks)
      if (block.kind === "footnote" && !footnotes.has(labelOf(block))) footnotes.set(labelOf(block), block);
    for (const block of this.finished)
      if (block.kind === "footnote" && footnotes.get(labelOf(block)) === block)
        this.defined.footnotes.set(labelOf(block), block);
    const textFrom = Math.min(text.length, this.textFrom);
    return { blocks, footnotes, text: text.slice(textFrom), textFrom };
  }

  private reset(): void {
    this.finished = [];
    this.openFrom = 0;
    this.defined = { references: Object.create(null), footnotes: new Map() };
    this.labels = new Map();
    this.inlines = new Map();
    this.depth = new DepthScan();
    this.textFrom = Infinity;
    this.weight = 0;
  }

  private block(group: Token[], tail: string, starts: number[], next: Token[] | undefined): Block {
    const [first, last] = group[0].map!;
    const start = this.openFrom + starts[first];
    // A block's lines end where the next block's begin (blank lines included),
    // or at the end of the text.
    const endLine = next ? next[0].map![0] : last;
    const end = this.openFrom + (endLine < starts.length ? starts[endLine] : tail.length);
    const base = { start, end, tokens: group, notes: [], lookups: new Set<string>() };
    if (group[0].type === "reference_definition") return { ...base, kind: "definition" };
    if (tooHeavy(group)) return { ...base, kind: "text", tokens: [] };
    if (group[0].type === "footnote_reference_open") {
      return { ...base, kind: "footnote", label: String((group[0].meta as { label: string }).label) };
    }
    return { ...base, kind: "markdown" };
  }

  /** `block` with the children of its inline tokens parsed against the
   *  definitions `parser` holds, reusing `cache`d parses of the same content. */
  private inlineParse(block: Block, parser: InlineParser, cache?: Map<string, InlineParse>): Block {
    if (block.kind === "text" || block.kind === "definition") return block;
    const notes: string[] = [];
    const lookups = new Set<string>();
    for (const token of block.tokens) {
      if (token.type !== "inline") continue;
      let parse = cache?.get(token.content);
      if (!parse) parse = parser.parse(token.content);
      this.inlines.set(token.content, parse);
      token.children = parse.children;
      notes.push(...parse.notes);
      for (const lookup of parse.lookups) lookups.add(lookup);
    }
    return { ...block, notes, lookups };
  }
}

/** Copies of block tokens whose inline children can be set anew. */
function reparse(tokens: Token[]): Token[] {
  return tokens.map((token) => {
    if (token.type !== "inline") return token;
    const copy = Object.assign(Object.create(Object.getPrototypeOf(token)), token) as Token;
    copy.children = [];
    return copy;
  });
}

/** The inline tokens of `content`, and what it referred to. */
/** Parses inline content against a set of definitions, noting the labels
 *  each parse looks up: the block is parsed again when what they stand for
 *  changes. */
class InlineParser {
  private lookups: string[] = [];
  private env: Record<string, unknown>;

  constructor(all: Definitions) {
    const lookups = () => this.lookups;
    const references = new Proxy(all.references, {
      get(target, key) {
        if (typeof key !== "string") return undefined;
        lookups().push(key);
        return target[key];
      },
    });
    const refs = new Proxy({} as Record<string, number>, {
      get(_target, key) {
        if (typeof key !== "string") return undefined;
        lookups().push(key);
        return all.footnotes.has(key.slice(1)) ? -1 : undefined;
      },
      set: () => true,
    });
    this.env = { references, footnotes: { refs, list: [] } };
  }

  parse(content: string): InlineParse {
    this.lookups = [];
    const children = markdown.parseInline(content, this.env)[0]?.children ?? [];
    const notes: string[] = [];
    for (const child of children)
      if (child.type === "footnote_ref") notes.push(String((child.meta as { label: string }).label));
    return { children, notes, lookups: this.lookups };
  }
}
