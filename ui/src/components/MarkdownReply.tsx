// A reply rendered as GitHub-flavoured Markdown. Raw HTML in the reply stays
// text (react-markdown turns raw nodes into text unless a raw-HTML plugin is
// added, and none is), and link and image addresses pass the renderer's
// default address filter.
import { Fragment, memo, useRef, type ComponentPropsWithoutRef } from "react";
import Markdown, { defaultUrlTransform, type Components, type ExtraProps } from "react-markdown";
import remarkGfm from "remark-gfm";
import { isFragmentAddress, scrollToFragment } from "./fragmentLink";
import { MarkdownSplitter } from "./markdownBlocks";

const REMARK_PLUGINS = [remarkGfm];

// Every link opens in a new window: the shell hands qualifying addresses to
// the system browser and never lets a click navigate the application itself.
// An address the filter emptied is left out: an empty one would mean this page.
// A link to a place in the reply (a footnote) scrolls there instead.
function ReplyLink({ node: _node, href, ...props }: ComponentPropsWithoutRef<"a"> & ExtraProps) {
  if (isFragmentAddress(href)) return <a {...props} href={href} onClick={scrollToFragment} />;
  return <a {...props} href={href || undefined} target="_blank" rel="noreferrer" />;
}

function ReplyImage({ node: _node, src, ...props }: ComponentPropsWithoutRef<"img"> & ExtraProps) {
  return <img {...props} src={src || undefined} />;
}

// Wide tables scroll inside the bubble instead of stretching it.
function ReplyTable({ node: _node, ...props }: ComponentPropsWithoutRef<"table"> & ExtraProps) {
  return (
    <div className="overflow-x-auto">
      <table {...props} />
    </div>
  );
}

const COMPONENTS: Components = { a: ReplyLink, img: ReplyImage, table: ReplyTable };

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
  "[&_#footnote-label]:sr-only [&_sup]:text-[0.7em]",
].join(" ");

/** One run of blocks (or a whole text); memoised on its text, so a finished
 *  run is parsed once. */
export const MarkdownRun = memo(function MarkdownRun({ text }: { text: string }) {
  return (
    <Markdown remarkPlugins={REMARK_PLUGINS} components={COMPONENTS} urlTransform={defaultUrlTransform}>
      {text}
    </Markdown>
  );
});

/**
 * Renders `text` as Markdown with the GitHub-flavoured extensions. The text is
 * parsed in runs of blocks that cannot change as text is added at its end, so
 * a streaming reply parses only its last run again on each delta; the runs
 * together give the same elements as parsing the whole text at once (with the
 * line break the renderer puts between top-level blocks). Nesting too deep to
 * render in reasonable time is shown as plain text.
 */
export const MarkdownReply = memo(function MarkdownReply({ text }: { text: string }) {
  const splitter = useRef<MarkdownSplitter | null>(null);
  splitter.current ??= new MarkdownSplitter();
  const { runs, tooDeep } = splitter.current.split(text);
  if (tooDeep) return <div className="whitespace-pre-wrap break-words">{text}</div>;
  return (
    <div className={MARKDOWN_CLASSES}>
      {runs.map((run, i) => (
        <Fragment key={i}>
          {i > 0 && "\n"}
          <MarkdownRun text={run} />
        </Fragment>
      ))}
    </div>
  );
});
