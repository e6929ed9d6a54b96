// The Markdown renderer proper: GitHub-flavoured Markdown to elements. Raw
// HTML in the reply stays text (react-markdown turns raw nodes into text
// unless a raw-HTML plugin is added, and none is), and link and image
// addresses pass the renderer's default address filter. Loaded on its own,
// after the first screen is drawn (see MarkdownReply).
import {
  cloneElement,
  isValidElement,
  memo,
  useMemo,
  type ComponentPropsWithoutRef,
  type ReactElement,
  type ReactNode,
} from "react";
import Markdown, { defaultUrlTransform, type Components, type ExtraProps } from "react-markdown";
import remarkGfm from "remark-gfm";
import { isFragmentAddress, scrollToFragment } from "./fragmentLink";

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

// Blocks that text not drawn yet goes into when a run ends with one: it reads
// on from the run's last paragraph, list item, quote, heading or code block.
const CONTINUED = new Set(["p", "li", "ul", "ol", "blockquote", "pre", "h1", "h2", "h3", "h4", "h5", "h6"]);

/** `node` (the renderer's elements for a run) with `tail` at its end, inside
 *  the innermost block it ends with. */
function withTail(node: ReactElement<{ children?: ReactNode }>, tail: ReactNode): ReactElement {
  const children = node.props.children;
  const list: ReactNode[] = Array.isArray(children) ? children : children === undefined ? [] : [children];
  // The renderer puts a line break between blocks: the last block is the
  // last child that is not white space.
  let last = list.length - 1;
  while (last >= 0 && typeof list[last] === "string" && (list[last] as string).trim() === "") last--;
  const end = list[last];
  if (isValidElement<{ children?: ReactNode }>(end) && typeof end.type === "string" && CONTINUED.has(end.type)) {
    return cloneElement(node, undefined, ...list.slice(0, last), withTail(end, tail), ...list.slice(last + 1));
  }
  return cloneElement(node, undefined, ...list.slice(0, last + 1), tail);
}

/** Text not drawn yet goes after a run longer than this rather than into
 *  its last block: a change of a block's text lays out all of the block
 *  again, once per frame while a reply streams, and a paragraph of 50,000
 *  characters then takes a fifth of the page's frames. */
const TAIL_INSIDE_MAX = 8_192;

/** One run of blocks (or a whole text), and text that arrived after it and
 *  is not drawn as Markdown yet (shown as it is at the run's end). Memoised
 *  on its text, so a finished run is parsed once, and a new tail alone does
 *  not parse the run again. */
export const MarkdownRun = memo(function MarkdownRun({ text, tail = "" }: { text: string; tail?: string }) {
  const elements = useMemo(
    () =>
      Markdown({
        remarkPlugins: REMARK_PLUGINS,
        components: COMPONENTS,
        urlTransform: defaultUrlTransform,
        children: text,
      }),
    [text],
  );
  // The renderer drops the white space at the end of a run (the space before
  // the next word, the blank line before the next paragraph): the tail brings
  // it back, and drops its own, as the whole reply drawn would.
  const rest = (text.slice(text.trimEnd().length) + tail).trimEnd();
  if (rest === "") return elements;
  const shown = <span className="whitespace-pre-wrap">{rest}</span>;
  if (text.length > TAIL_INSIDE_MAX) {
    return (
      <>
        {elements}
        {shown}
      </>
    );
  }
  return withTail(elements as ReactElement<{ children?: ReactNode }>, shown);
});
