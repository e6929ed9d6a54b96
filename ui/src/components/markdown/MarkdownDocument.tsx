// The Markdown renderer proper: a reply's tokens (document.ts) made into
// React elements. Only the elements named here are made, with only the
// attributes named here: raw HTML in a reply stays text (the parser makes no
// HTML tokens, and any token of an unknown kind is drawn as its text), and
// link and image addresses pass the address filter. Loaded on its own,
// after the first screen is drawn (see MarkdownReply).
import {
  createElement,
  Fragment,
  isValidElement,
  cloneElement,
  memo,
  useId,
  useMemo,
  useRef,
  type ReactNode,
} from "react";
import type { Token } from "markdown-it";
import { boundMarks } from "../displayText";
import { PlainText } from "../MarkdownReply";
import { isFragmentAddress, scrollToFragment } from "../fragmentLink";
import { type Block, ReplyDocument, type ReplyView } from "./document";
import { filterAddress } from "./parser";

type Children = ReactNode[];

/** Where footnote references point: the number of each label, and for each
 *  block the number and the occurrence of each of its references. */
interface Numbering {
  numbers: Map<string, number>;
  counts: Map<string, number>;
  refs: Map<Block, [number, number][]>;
}

/** Table rows drawn at the last draw and at this one, by their place and
 *  content: the rows of a long table that is still arriving are drawn once. */
interface RowCache {
  last: Map<string, ReactNode>;
  next: Map<string, ReactNode>;
}

interface Context {
  /** Makes ids unique to the reply: every reply numbers its notes from 1. */
  prefix: string;
  rows?: RowCache;
  /** The references of the block being drawn, in order. */
  refs: [number, number][];
  ref: number;
}

const NO_REFS: [number, number][] = [];

const noteId = (prefix: string, n: number) => `${prefix}fn-${n}`;
const refId = (prefix: string, n: number, k: number) => `${prefix}fnref-${n}${k > 1 ? `-${k}` : ""}`;

function number(view: ReplyView): Numbering {
  const numbering: Numbering = { numbers: new Map(), counts: new Map(), refs: new Map() };
  const visit = (block: Block) => {
    if (block.notes.length === 0) return;
    const refs: [number, number][] = [];
    for (const label of block.notes) {
      let n = numbering.numbers.get(label);
      if (n === undefined) numbering.numbers.set(label, (n = numbering.numbers.size + 1));
      const k = (numbering.counts.get(label) ?? 0) + 1;
      numbering.counts.set(label, k);
      refs.push([n, k]);
    }
    numbering.refs.set(block, refs);
  };
  for (const block of view.blocks) if (block.kind === "markdown") visit(block);
  // Notes referred to from notes come after, in the order they are met.
  const seen = new Set<string>();
  for (let again = true; again;) {
    again = false;
    for (const label of numbering.numbers.keys()) {
      const note = view.footnotes.get(label);
      if (!note || seen.has(label)) continue;
      seen.add(label);
      visit(note);
      again = true;
    }
  }
  return numbering;
}

/** The text a token and its children show, as an image's alternative text. */
function plainText(tokens: Token[]): string {
  return tokens.map((t) => (t.children ? plainText(t.children) : t.type === "softbreak" ? "\n" : t.content)).join("");
}

function attr(token: Token, name: string): string | undefined {
  const found = token.attrs?.find(([key]) => key === name);
  return found === undefined ? undefined : String(found[1]);
}

// Every link opens in a new window: the shell hands qualifying addresses to
// the system browser and never lets a click navigate the application itself.
// An address the filter emptied is left out: an empty one would mean this page.
// A link to a place in the reply (a footnote) scrolls there instead.
function linkProps(token: Token, key: number): Record<string, unknown> {
  const href = filterAddress(attr(token, "href") ?? "");
  const title = attr(token, "title");
  if (isFragmentAddress(href)) return { key, href, title, onClick: scrollToFragment };
  return { key, href: href || undefined, title, target: "_blank", rel: "noreferrer" };
}

const INLINE_TAGS: Record<string, string> = { em_open: "em", strong_open: "strong", s_open: "del", link_open: "a" };

/** Elements of inline tokens that hold no footnote reference, by their token
 *  list: the same content parsed again is drawn with the same elements. */
const inlineElements = new WeakMap<Token[], Children>();

function inline(children: Token[], ctx: Context): Children {
  const cached = inlineElements.get(children);
  if (cached) return cached;
  const stack: { tag: string; props: Record<string, unknown>; children: Children }[] = [
    { tag: "", props: {}, children: [] },
  ];
  let references = false;
  for (const token of children) {
    const top = stack[stack.length - 1];
    const key = top.children.length;
    switch (token.type) {
      case "softbreak":
        top.children.push("\n");
        break;
      case "hardbreak":
        top.children.push(createElement("br", { key }));
        break;
      case "code_inline":
        top.children.push(createElement("code", { key }, token.content));
        break;
      case "image": {
        const src = filterAddress(attr(token, "src") ?? "");
        const alt = plainText(token.children ?? []);
        top.children.push(createElement("img", { key, src: src || undefined, alt, title: attr(token, "title") }));
        break;
      }
      case "footnote_ref": {
        references = true;
        const [n, k] = ctx.refs[ctx.ref++] ?? [0, 0];
        top.children.push(
          createElement(
            "sup",
            { key },
            createElement(
              "a",
              {
                href: `#${noteId(ctx.prefix, n)}`,
                id: refId(ctx.prefix, n, k),
                "data-footnote-ref": "",
                "aria-describedby": `${ctx.prefix}footnote-label`,
                onClick: scrollToFragment,
              },
              String(n),
            ),
          ),
        );
        break;
      }
      case "em_open":
      case "strong_open":
      case "s_open":
        stack.push({ tag: INLINE_TAGS[token.type], props: { key }, children: [] });
        break;
      case "link_open":
        stack.push({ tag: "a", props: linkProps(token, key), children: [] });
        break;
      case "em_close":
      case "strong_close":
      case "s_close":
      case "link_close": {
        if (stack.length === 1) break;
        const done = stack.pop()!;
        stack[stack.length - 1].children.push(createElement(done.tag, { ...done.props, children: done.children }));
        break;
      }
      default:
        // Text, escapes, and anything else: its text.
        if (token.content) top.children.push(token.content);
    }
  }
  while (stack.length > 1) {
    const done = stack.pop()!;
    stack[stack.length - 1].children.push(createElement(done.tag, { ...done.props, children: done.children }));
  }
  const out = stack[0].children;
  if (!references) inlineElements.set(children, out);
  return out;
}

const TASK = /^\[([ \txX])\](?=[ \t])/;

const BLOCK_TAGS: Record<string, string> = {
  blockquote_open: "blockquote",
  bullet_list_open: "ul",
  ordered_list_open: "ol",
  list_item_open: "li",
  table_open: "table",
  thead_open: "thead",
  tbody_open: "tbody",
  tr_open: "tr",
  th_open: "th",
  td_open: "td",
};

/** Code is put on the page in pieces of this many lines, each a text of its
 *  own: a long listing that grows changes only its last piece. */
const CODE_CHUNK_LINES = 64;

function codeChunks(code: string): string[] {
  const chunks: string[] = [];
  let start = 0;
  for (let line = 0, at = code.indexOf("\n"); at >= 0; at = code.indexOf("\n", at + 1)) {
    if (++line % CODE_CHUNK_LINES === 0) {
      chunks.push(code.slice(start, at + 1));
      start = at + 1;
    }
  }
  if (start < code.length) chunks.push(code.slice(start));
  return chunks;
}

interface Frame {
  tag: string;
  props: Record<string, unknown>;
  children: Children;
  /** A paragraph of a tight list, drawn as its content alone. */
  hidden?: boolean;
  /** A list item that has had its first text. */
  started?: boolean;
  /** The index of its opening token. */
  from: number;
}

/** Elements of the tokens of a block (or of a footnote's content). */
function blockElements(tokens: Token[], ctx: Context): Children {
  const stack: Frame[] = [{ tag: "", props: {}, children: [], from: 0 }];
  const top = () => stack[stack.length - 1];
  const push = (node: ReactNode) => top().children.push(node);
  for (let index = 0; index < tokens.length; index++) {
    const token = tokens[index];
    const key = top().children.length;
    if (token.nesting === 1) {
      const props: Record<string, unknown> = { key };
      let tag = BLOCK_TAGS[token.type] ?? token.tag;
      if (token.type === "paragraph_open") tag = "p";
      else if (token.type === "heading_open") tag = /^h[1-6]$/.test(token.tag) ? token.tag : "p";
      else if (!BLOCK_TAGS[token.type]) tag = "div";
      if (token.type === "ordered_list_open" && attr(token, "start")) props.start = Number(attr(token, "start"));
      const align = attr(token, "style")?.match(/^text-align:(left|right|center)$/)?.[1];
      if (align) props.style = { textAlign: align };
      stack.push({ tag, props, children: [], hidden: token.type === "paragraph_open" && token.hidden, from: index });
      continue;
    }
    if (token.nesting === -1) {
      if (stack.length === 1) continue;
      const done = stack.pop()!;
      if (done.hidden) {
        const at = top().children.length;
        top().children.push(...done.children.map((c, i) => (isValidElement(c) ? cloneElement(c, { key: at + i }) : c)));
        continue;
      }
      let element: ReactNode;
      if (done.tag === "tr" && ctx.rows) {
        const row = tokens.slice(done.from, index + 1);
        const content = row.map((t) => (t.type === "inline" ? t.content : `${t.type} ${attr(t, "style") ?? ""}`));
        const id = `${String(done.props.key)}\u0001${content.join("\u0001")}`;
        // A footnote reference's number may change; such a row is drawn anew.
        element = id.includes("[^") ? undefined : ctx.rows.last.get(id);
        element ??= createElement(done.tag, { ...done.props, children: done.children });
        ctx.rows.next.set(id, element);
      } else element = createElement(done.tag, { ...done.props, children: done.children });
      // Wide tables scroll inside the bubble instead of stretching it.
      if (done.tag === "table")
        element = createElement("div", { key: done.props.key as number, className: "overflow-x-auto" }, element);
      push(element);
      continue;
    }
    switch (token.type) {
      case "inline": {
        let nodes = inline(token.children ?? [], ctx);
        // A task list item: its first text starts with "[ ]" or "[x]".
        let item: Frame | undefined;
        for (let f = stack.length - 1; f > 0 && !item; f--) if (stack[f].tag === "li") item = stack[f];
        const inItem = item && (top() === item || (stack[stack.length - 2] === item && top().tag === "p"));
        if (item && inItem && !item.started) {
          const task = typeof nodes[0] === "string" ? TASK.exec(nodes[0]) : null;
          if (task) {
            item.props.className = "task-list-item";
            const list = stack[stack.indexOf(item) - 1];
            if (list) list.props.className = "contains-task-list";
            const box = createElement("input", {
              key: "task",
              type: "checkbox",
              disabled: true,
              readOnly: true,
              checked: task[1] !== " ",
            });
            nodes = [box, (nodes[0] as string).slice(3), ...nodes.slice(1)];
          }
        }
        if (item) item.started = true;
        push(createElement(Fragment, { key }, ...nodes));
        break;
      }
      case "fence":
      case "code_block": {
        const language = token.info.trim().split(/\s+/)[0];
        const code = createElement(
          "code",
          { className: language ? `language-${language}` : undefined },
          ...codeChunks(token.content),
        );
        push(createElement("pre", { key }, code));
        break;
      }
      case "hr":
        push(createElement("hr", { key }));
        break;
      default:
        if (token.content) push(token.content);
    }
  }
  return stack[0].children;
}

/** Drawn elements of finished blocks, with the references they were drawn with. */
const blockCache = new WeakMap<Block, { prefix: string; refs: string; node: ReactNode }>();

/** A block's elements, keyed by where it starts. */
function blockNode(block: Block, source: string, numbering: Numbering, prefix: string, rows: RowCache): ReactNode {
  const refs = numbering.refs.get(block) ?? NO_REFS;
  const signature = refs.join(" ");
  const cached = blockCache.get(block);
  if (cached && cached.prefix === prefix && cached.refs === signature) return cached.node;
  const node =
    block.kind === "text"
      ? createElement(PlainText, { key: block.start, text: source.slice(block.start, block.end).trimEnd() })
      : createElement(Fragment, { key: block.start }, ...blockElements(block.tokens, { prefix, refs, ref: 0, rows }));
  blockCache.set(block, { prefix, refs: signature, node });
  return node;
}

function footnoteSection(view: ReplyView, numbering: Numbering, prefix: string): ReactNode {
  const items: ReactNode[] = [];
  for (const [label, n] of numbering.numbers) {
    const note = view.footnotes.get(label);
    if (!note) continue;
    // The note's content, without the definition's own open and close tokens.
    const nodes = blockElements(note.tokens.slice(1, -1), {
      prefix,
      refs: numbering.refs.get(note) ?? NO_REFS,
      ref: 0,
    });
    const count = numbering.counts.get(label) ?? 1;
    const backs = Array.from({ length: count }, (_, i) =>
      createElement(
        "a",
        {
          key: `back-${i}`,
          href: `#${refId(prefix, n, i + 1)}`,
          "data-footnote-backref": "",
          "aria-label": `Back to reference ${n}${i > 0 ? `-${i + 1}` : ""}`,
          className: "data-footnote-backref",
          onClick: scrollToFragment,
        },
        "↩",
        i > 0 ? createElement("sup", null, String(i + 1)) : null,
      ),
    );
    const content = withTail(createElement(Fragment, null, ...nodes), createElement(Fragment, null, " ", ...backs));
    items.push(createElement("li", { key: label, id: noteId(prefix, n) }, content));
  }
  if (items.length === 0) return null;
  return createElement(
    "section",
    { key: "footnotes", "data-footnotes": "", className: "footnotes" },
    createElement("h2", { id: `${prefix}footnote-label`, className: "sr-only" }, "Footnotes"),
    createElement("ol", null, ...items),
  );
}

// Blocks that text not drawn yet goes into when the reply ends with one: it
// reads on from the reply's last paragraph, list item, quote, heading or code.
const CONTINUED = new Set(["p", "li", "ul", "ol", "blockquote", "pre", "code", "h1", "h2", "h3", "h4", "h5", "h6"]);

/** `node` with `tail` at its end, inside the innermost block it ends with. */
function withTail(node: ReactNode, tail: ReactNode): ReactNode {
  if (!isValidElement<{ children?: ReactNode }>(node)) return createElement(Fragment, null, node, tail);
  const children = node.props.children;
  const list: ReactNode[] = Array.isArray(children) ? children : children === undefined ? [] : [children];
  let last = list.length - 1;
  while (last >= 0 && (list[last] === null || (typeof list[last] === "string" && (list[last] as string).trim() === "")))
    last--;
  const end = list[last];
  const inside =
    isValidElement<{ children?: ReactNode }>(end) &&
    (end.type === Fragment ? false : typeof end.type === "string" && CONTINUED.has(end.type));
  const next = inside ? withTail(end, tail) : null;
  const rest = inside ? [...list.slice(0, last), next, ...list.slice(last + 1)] : [...list.slice(0, last + 1), tail];
  return cloneElement(node, {
    children: rest.map((child, i) =>
      isValidElement(child) && child.key === null ? cloneElement(child, { key: `t${i}` }) : child,
    ),
  } as never);
}

/** Text not drawn yet goes after a block longer than this rather than into
 *  it: a change of a block's text lays out all of the block again, once per
 *  frame while a reply streams. */
const TAIL_INSIDE_MAX = 8_192;

/** The text as the parser takes it: line ends as line feeds, no NUL, and a
 *  bounded number of combining marks. */
export function markdownSource(text: string): string {
  const lines = /[\r\0]/.test(text) ? text.replace(/\r\n?/g, "\n").replace(/\0/g, "\uFFFD") : text;
  return boundMarks(lines);
}

/**
 * A reply's Markdown, `text`, followed by `tail`, text that arrived after it
 * and is not drawn as Markdown yet (shown as it is at the end of the last
 * block). Finished blocks keep their elements, so a growing reply redraws
 * only its last blocks.
 */
export const MarkdownDocument = memo(function MarkdownDocument({ text, tail = "" }: { text: string; tail?: string }) {
  const document = useRef<ReplyDocument | null>(null);
  document.current ??= new ReplyDocument();
  const prefix = `r${useId().replace(/[^\w-]/g, "")}-`;
  const rows = useRef<RowCache>({ last: new Map(), next: new Map() });
  const source = useMemo(() => markdownSource(text), [text]);
  const view = useMemo(() => document.current!.update(source), [source]);
  const body = useMemo(() => {
    const numbering = number(view);
    const nodes: ReactNode[] = [];
    for (const block of view.blocks) {
      if (block.kind === "markdown" || block.kind === "text")
        nodes.push(blockNode(block, source, numbering, prefix, rows.current));
    }
    rows.current = { last: rows.current.next, next: new Map() };
    if (view.text.trim()) nodes.push(createElement(PlainText, { key: "text", text: view.text.trimEnd() }));
    return { nodes, footnotes: footnoteSection(view, numbering, prefix), view };
  }, [view, source, prefix]);

  // The renderer drops the white space at the end of the text (the space
  // before the next word, the blank line before the next paragraph): the tail
  // brings it back, and drops its own, as the whole reply drawn would.
  const rest = boundMarks(source.slice(source.trimEnd().length) + tail).trimEnd();
  let nodes = body.nodes;
  if (rest !== "") {
    const last = body.view.blocks.at(-1);
    const inside =
      rest.length <= TAIL_INSIDE_MAX &&
      !body.view.text &&
      last?.kind === "markdown" &&
      last.end - last.start <= TAIL_INSIDE_MAX;
    // A long tail (text that came in a large piece) is laid out in blocks.
    const shown = inside
      ? createElement("span", { key: "tail", className: "whitespace-pre-wrap" }, rest)
      : rest.length > TAIL_INSIDE_MAX
        ? createElement(PlainText, { key: "tail", text: rest })
        : createElement("span", { key: "tail", className: "whitespace-pre-wrap" }, rest);
    nodes = inside ? [...nodes.slice(0, -1), withTail(nodes.at(-1), shown)] : [...nodes, shown];
  }
  return (
    <>
      {nodes}
      {body.footnotes}
    </>
  );
});
