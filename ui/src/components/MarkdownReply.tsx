// A reply rendered as GitHub-flavoured Markdown. The renderer itself
// (markdown/MarkdownDocument, with its parser, a large part of the interface's
// script) is a module of its own, loaded after the first screen is drawn or
// when a reply first needs it; until it is there, a reply shows as plain text.
import { memo, useDeferredValue, useEffect, useSyncExternalStore } from "react";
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

/** Text shown as it is, line breaks and spaces kept, in one piece: a
 *  selection of it copies all of it. */
export function PlainReply({ text }: { text: string }) {
  return <div className="whitespace-pre-wrap break-words">{boundMarks(text)}</div>;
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
