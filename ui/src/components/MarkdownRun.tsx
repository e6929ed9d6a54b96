// The Markdown renderer proper: GitHub-flavoured Markdown to elements. Raw
// HTML in the reply stays text (react-markdown turns raw nodes into text
// unless a raw-HTML plugin is added, and none is), and link and image
// addresses pass the renderer's default address filter. Loaded on its own,
// after the first screen is drawn (see MarkdownReply).
import { memo, type ComponentPropsWithoutRef } from "react";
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

/** One run of blocks (or a whole text); memoised on its text, so a finished
 *  run is parsed once. */
export const MarkdownRun = memo(function MarkdownRun({ text }: { text: string }) {
  return (
    <Markdown remarkPlugins={REMARK_PLUGINS} components={COMPONENTS} urlTransform={defaultUrlTransform}>
      {text}
    </Markdown>
  );
});
