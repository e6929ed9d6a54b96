// The Markdown parser of replies: CommonMark with the GitHub-flavoured
// extensions (tables, strikethrough, autolinks, task lists, footnotes), raw
// HTML kept as text. The parser only makes tokens; elements are built from
// them (elements.tsx), never from markup, so nothing in a reply can become
// live HTML.
import MarkdownIt, { type StateBlock } from "markdown-it";
import footnotes from "markdown-it-footnote";

export const markdown = new MarkdownIt({ html: false, linkify: true });
markdown.use(footnotes);
// A footnote's definition gets the lines it spans, as every other block.
type BlockRule = (state: StateBlock, startLine: number, endLine: number, silent: boolean) => boolean;
const blockRules = (markdown.block.ruler as unknown as { __rules__: { name: string; fn: BlockRule; alt: string[] }[] })
  .__rules__;
const { fn: footnoteDefinition, alt } = { ...blockRules.find((rule) => rule.name === "footnote_def")! };
markdown.block.ruler.at(
  "footnote_def",
  (state: StateBlock, startLine: number, endLine: number, silent: boolean) => {
    const at = state.tokens.length;
    if (!footnoteDefinition(state, startLine, endLine, silent)) return false;
    if (!silent) state.tokens[at].map = [startLine, state.line];
    return true;
  },
  { alt: [...alt] },
);
// GitHub has no inline footnotes ("^[note]").
markdown.inline.ruler.disable("footnote_inline");
// Footnotes are numbered and collected for the whole reply when it is drawn
// (document.ts), not by the parse of one block.
markdown.core.ruler.disable("footnote_tail");
// Every address becomes a link and is filtered when drawn (filterAddress):
// the parser's own check would leave a link it refuses as text.
markdown.validateLink = () => true;

// Autolinks as GitHub makes them: addresses with http or https, "www."
// addresses and e-mail addresses; not bare domains, ftp or "//" addresses.
// (The linkifier's own search for addresses without a scheme would find bare
// domains too, and costs far more.)
let wwwAddress: RegExp | undefined;
markdown.linkify
  .add("ftp:", null)
  .add("//", null)
  .add("www.", {
    validate(text, pos, self) {
      const re = self.re as unknown as { get_fuzzy_url_host_port(): RegExp; get_path(): RegExp };
      wwwAddress ??= new RegExp(re.get_fuzzy_url_host_port().source + re.get_path().source, "iy");
      wwwAddress.lastIndex = pos;
      return wwwAddress.exec(text)?.[0].length ?? 0;
    },
    normalize(match) {
      match.url = `http://${match.url}`;
    },
  });

const SAFE_SCHEME = /^(?:https?|ircs?|mailto|xmpp)$/i;

/** A link or image address as it may be used: as written when it has no
 *  scheme (no ":" before the first "/", "?" or "#") or one of http, https,
 *  irc, ircs, mailto and xmpp in any letter case; any other becomes empty. */
export function filterAddress(address: string): string {
  const colon = address.indexOf(":");
  if (colon < 0) return address;
  for (const stop of ["/", "?", "#"]) {
    const at = address.indexOf(stop);
    if (at >= 0 && at < colon) return address;
  }
  return SAFE_SCHEME.test(address.slice(0, colon)) ? address : "";
}
