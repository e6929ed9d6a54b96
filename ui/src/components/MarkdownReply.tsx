// A reply rendered as GitHub-flavoured Markdown. The renderer itself
// (markdown/MarkdownDocument, with its parser, a large part of the interface's
// script) is a module of its own, loaded after the first screen is drawn or
// when a reply first needs it; until it is there, a reply shows as plain text.
import { memo, useDeferredValue, useEffect, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import { boundMarks } from "./displayText";
import type { MarkdownDocument } from "./markdown/MarkdownDocument";

// The page's base rules reset these elements to plain text; these give a
// reply back its structure, scoped to the rendered reply.
export const MARKDOWN_CLASSES = [
  "min-w-0 leading-relaxed break-words",
  "[&>*+*]:mt-3",
  // Headings
  "[&_:is(h1,h2,h3,h4,h5,h6)]:font-semibold [&_:is(h1,h2,h3,h4,h5,h6)]:leading-snug",
  "[&_h1]:text-lg [&_h2]:text-base [&_h3]:text-sm [&_:is(h4,h5,h6)]:text-sm [&_:is(h4,h5,h6)]:text-foreground/80",
  "[&_*+:is(h1,h2,h3)]:mt-4",
  // Lists, task lists included
  "[&_ul]:list-disc [&_ol]:list-decimal [&_:is(ul,ol)]:pl-5 [&_li]:mt-1 [&_li::marker]:text-foreground/50",
  "[&_li>:is(ul,ol)]:mt-1 [&_li>p+p]:mt-2",
  "[&_.contains-task-list]:list-none [&_.contains-task-list]:pl-1 [&_.task-list-item_input]:mr-2 [&_.task-list-item_input]:align-middle",
  // Code
  "[&_:not(pre)>code]:rounded [&_:not(pre)>code]:bg-foreground/[0.07] [&_:not(pre)>code]:px-1 [&_:not(pre)>code]:py-0.5",
  "[&_:not(pre)>code]:font-mono [&_:not(pre)>code]:text-[0.85em]",
  "[&_pre]:overflow-x-auto [&_pre]:rounded-md [&_pre]:border [&_pre]:border-foreground/10 [&_pre]:bg-background",
  "[&_pre]:px-3 [&_pre]:py-2.5 [&_pre]:font-mono [&_pre]:text-xs [&_pre]:leading-relaxed",
  // Quotes and rules
  "[&_blockquote]:border-l-2 [&_blockquote]:border-foreground/20 [&_blockquote]:pl-3 [&_blockquote]:text-foreground/70",
  "[&_hr]:border-foreground/15",
  // Tables
  "[&_table]:border-collapse [&_table]:text-xs",
  "[&_:is(th,td)]:border [&_:is(th,td)]:border-foreground/15 [&_:is(th,td)]:px-2.5 [&_:is(th,td)]:py-1.5 [&_:is(th,td)]:text-left",
  "[&_th]:bg-foreground/5 [&_th]:font-semibold",
  // Links, images, footnotes
  "[&_a]:text-primary [&_a]:underline [&_a]:underline-offset-2 [&_a:hover]:text-primary/80",
  // A link whose address the filter emptied goes nowhere: it must not look live.
  "[&_a:not([href])]:text-inherit [&_a:not([href])]:no-underline [&_a:not([href])]:hover:text-inherit",
  "[&_img]:max-w-full [&_img]:rounded",
  "[&_del]:text-foreground/60",
  "[&_.footnotes]:border-t [&_.footnotes]:border-foreground/15 [&_.footnotes]:pt-2 [&_.footnotes]:text-xs [&_.footnotes]:text-foreground/70",
  "[&_sup]:text-[0.7em]",
].join(" ");

type Renderer = typeof MarkdownDocument;

let renderer: Renderer | null = null;
let loading: Promise<Renderer> | null = null;
const loadListeners = new Set<() => void>();

/** Loads the Markdown renderer once; every reply on screen redraws with it. A
 *  failed load is tried again by the next call. */
export function loadMarkdownRenderer(): Promise<Renderer> {
  loading ??= import("./markdown/MarkdownDocument").then(
    (module) => {
      renderer = module.MarkdownDocument;
      for (const listener of loadListeners) listener();
      return renderer;
    },
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

function subscribeToLoad(listener: () => void): () => void {
  loadListeners.add(listener);
  return () => loadListeners.delete(listener);
}

/** Whether the renderer has arrived; until then replies show their plain text. */
export function useMarkdownRendererLoaded(): boolean {
  return useSyncExternalStore(subscribeToLoad, () => renderer !== null);
}

/** The renderer, or null while it is being loaded (the load is begun here).
 *  Its arrival redraws the reply in the background (see MarkdownBubble). */
function useMarkdownRenderer(): Renderer | null {
  const loaded = useDeferredValue(useSyncExternalStore(subscribeToLoad, () => renderer));
  useEffect(() => {
    if (!renderer) loadMarkdownRenderer().catch(() => {});
  }, []);
  return loaded;
}

/** Long text shown as it is is laid out in blocks of about this many
 *  characters, each skipped while out of view: text added at the end lays
 *  out only the last block again, and a long text costs what is in view. */
export const PLAIN_BLOCK = 16_384;

/** Where the block of text that starts at `start` ends: after the last line
 *  break in its second half, else after the last space there (a line that
 *  long wraps anyway), else at PLAIN_BLOCK characters (not between the halves
 *  of a surrogate pair). Depends only on the text up to there, so the blocks
 *  of a growing text do not move. */
function plainBlockEnd(text: string, start: number): number {
  const limit = start + PLAIN_BLOCK;
  if (limit >= text.length) return text.length;
  for (const separator of ["\n", " "]) {
    const at = text.lastIndexOf(separator, limit - 1);
    if (at >= start + PLAIN_BLOCK / 2) return at + 1;
  }
  const code = text.charCodeAt(limit - 1);
  return code >= 0xd800 && code < 0xdc00 ? limit + 1 : limit;
}

// The height a block of text is taken to have until it has been drawn once:
// its lines, counting a line of about 100 characters for each wrap, at the
// bubble's line height.
function estimatedHeight(block: string): string {
  let lines = 0;
  for (let start = 0; start < block.length;) {
    const newline = block.indexOf("\n", start);
    const end = newline < 0 ? block.length : newline;
    lines += 1 + Math.floor((end - start) / 100);
    start = end + 1;
  }
  return `auto ${lines * 20}px`;
}

/** Whether the page's selection reaches into `element` (or has done so). */
function useSelectedOnce(element: RefObject<HTMLElement | null>, watch: boolean): boolean {
  const [selected, setSelected] = useState(false);
  useEffect(() => {
    if (!watch || selected) return;
    const onChange = () => {
      const selection = document.getSelection();
      if (selection && !selection.isCollapsed && element.current && selection.containsNode(element.current, true))
        setSelected(true);
    };
    document.addEventListener("selectionchange", onChange);
    return () => document.removeEventListener("selectionchange", onChange);
  }, [element, watch, selected]);
  return selected;
}

/** Text shown as it is, line breaks and spaces kept. A long text's blocks
 *  out of view are skipped until the user selects in it: then all of it is
 *  laid out, so that a copy holds all of it. */
export function PlainText({ text }: { text: string }) {
  const shown = boundMarks(text);
  const blocks: string[] = [];
  for (let start = 0; start < shown.length;) {
    const end = plainBlockEnd(shown, start);
    blocks.push(shown.slice(start, end));
    start = end;
  }
  const element = useRef<HTMLDivElement>(null);
  const whole = useSelectedOnce(element, blocks.length > 1);
  return (
    <div ref={element} className="whitespace-pre-wrap break-words">
      {blocks.length <= 1
        ? shown
        : blocks.map((block, i) => (
            <div
              key={i}
              className={whole ? undefined : "[content-visibility:auto]"}
              style={whole ? undefined : { containIntrinsicSize: estimatedHeight(block) }}
            >
              {block}
            </div>
          ))}
    </div>
  );
}

/** A reply shown as its text. */
export function PlainReply({ text }: { text: string }) {
  return <PlainText text={text} />;
}

/**
 * Renders `text` as Markdown with the GitHub-flavoured extensions, followed
 * by `tail`, text that arrived after it, as it is (see MarkdownDocument). A
 * reply that grows at its end parses only its last blocks again.
 */
export const MarkdownReply = memo(function MarkdownReply({ text, tail = "" }: { text: string; tail?: string }) {
  const Document = useMarkdownRenderer();
  if (!Document) return <PlainReply text={text + tail} />;
  // Nothing drawn yet: the tail alone, without the white space at its end
  // that its drawing would drop, so the reply never shrinks once drawn.
  if (text === "" && tail !== "") return <PlainReply text={tail.trimEnd()} />;
  return (
    <div className={MARKDOWN_CLASSES}>
      <Document text={text} tail={tail} />
    </div>
  );
});
