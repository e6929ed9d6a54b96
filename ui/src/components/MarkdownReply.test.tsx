import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MAX_MARKS } from "./displayText";
import { act } from "@testing-library/react";
import { MARKDOWN_CLASSES, MarkdownReply, PLAIN_BLOCK, PlainText } from "./MarkdownReply";
import { MAX_BLOCK_TOKENS, MAX_INLINE_LENGTH, MAX_NESTING, MAX_REPLY_TOKENS, ReplyDocument } from "./markdown/document";
import { MarkdownDocument } from "./markdown/MarkdownDocument";
import { filterAddress, markdown } from "./markdown/parser";

afterEach(cleanup);

/** The markup of `node`, attributes in a fixed order (an attribute set by an
 *  update comes last in the page's own markup) and ids without the part that
 *  is unique to each reply drawn. */
function canonical(node: Node): string {
  if (!(node instanceof Element)) return node.textContent ?? "";
  const attributes = Array.from(node.attributes, (a) => `${a.name}="${a.value}"`).sort();
  const inner = Array.from(node.childNodes, canonical).join("");
  return `<${node.localName} ${attributes.join(" ")}>${inner}</${node.localName}>`.replace(
    /r[\w-]*?-(fn|fnref|footnote)/g,
    "reply-$1",
  );
}
const sameIds = (html: string) => {
  const holder = document.createElement("div");
  holder.innerHTML = html;
  return canonical(holder);
};

/** The reply parsed whole, in one go. */
function wholeHtml(text: string): string {
  const whole = render(
    <div className={MARKDOWN_CLASSES}>
      <MarkdownDocument text={text} />
    </div>,
    { container: document.createElement("div") },
  );
  const html = whole.container.innerHTML;
  whole.unmount();
  return sameIds(html);
}

// Replies whose structure is only settled by text that arrives later, and
// text that a splitter of blocks got wrong.
const TRICKY: [string, string][] = [
  [
    "a code fence with blank lines, closed late",
    "Intro\n\n```python\ndef f():\n\n    return 1\n\nx = 2\n```\n\nAfter the code.\n",
  ],
  ["an unclosed fence at the end", "Text\n\n~~~\nstill code\n\nmore code"],
  [
    "a fence closed by a longer fence, and backticks in an info string",
    "````\n```\n\nin\n`````\n\n``` a`b\nnot a fence\n\nend",
  ],
  ["a table whose delimiter row comes later", "Before\n\n| a | b |\n|---|--:|\n| 1 | 2 |\n| 3 | 4 |\n\nAfter\n"],
  [
    "a list that turns loose and goes on after a paragraph",
    "- one\n- two\n\n- three\n\n  continued\n\nPara\n\n1. x\n2. y\n\n3) z\n",
  ],
  [
    "a footnote referenced before its definition",
    "See this[^1] and that[^note].\n\nMiddle paragraph.\n\n[^1]: First.\n[^note]: Second\n    with more.\n",
  ],
  [
    "a link whose definition comes last, with its title on the next line",
    'A [link][ref] and [ref].\n\nOther text.\n\n[ref]: https://example.com/x\n"T"\n\nEnd\n',
  ],
  ["raw HTML across a blank line", "<!--\n\nhidden?\n-->\n\n<div>\n\n*md*\n\n</div>\n"],
  [
    "an indented fence in a list item, ended by a less indented line",
    "- item\n\n  ```\n  code\n\nout\n\n```\nreal\n\nfence\n```\n",
  ],
  ["a setext heading, a rule and a quote", "Title\n=====\n\n> quoted\nlazy\n\n> again\n\n---\n\n***\n\n* * *\n"],
  ["nested quotes and lists", "> - a\n>   - b\n>\n>     c\n\n   - d\n\ntext"],
  ["CR LF line ends", "a\r\n\r\n```\r\nx\r\n\r\ny\r\n```\r\n\r\nb"],
  ["a task list, a strike and an autolink", "- [ ] todo\n- [x] done\n\n~~old~~ new\n\nhttps://example.com\n"],
  // White space that is not a blank line to CommonMark.
  ["a line of a no-break space", "\u00a0\n$\n"],
  ["a list item continued after a line of a no-break space", "- item\n\u00a0\n  still the item\n\nafter\n"],
  ["a table whose last row follows a line of an ideographic space", "| a |\n|---|\n| 1 |\n\u3000\n| 2 |\n"],
  ["a line starting with < and prose with ]:", "<kbd>Ctrl</kbd>+C\n\n<= 3 retries\n\nx[0]: the name\n"],
];

describe("incremental Markdown rendering", () => {
  it.each(TRICKY)(
    "gives the same DOM as whole rendering at every delta: %s",
    (_name, reply) => {
      const { container, rerender } = render(<MarkdownReply text="" />, { container: document.createElement("div") });
      for (let end = 1; end <= reply.length; end++) {
        const prefix = reply.slice(0, end);
        rerender(<MarkdownReply text={prefix} />);
        expect(sameIds(container.innerHTML), `after ${JSON.stringify(prefix)}`).toBe(wholeHtml(prefix));
      }
    },
    // Two renders per character: slow on a busy machine, so a generous limit.
    60_000,
  );

  it("parses what is new, not the whole text, as a reply of many blocks grows", () => {
    // 21,846 paragraphs of one letter: a splitter that copied its list of
    // blocks at each new one took 35 s for this.
    const text = "a\n\n".repeat(21_846);
    const parse = vi.spyOn(markdown.block, "parse");
    const document = new ReplyDocument();
    let view;
    for (let end = 300; end < text.length + 300; end += 300) view = document.update(text.slice(0, end));
    const parsed = parse.mock.calls.reduce((sum, [src]) => sum + src.length, 0);
    parse.mockRestore();
    // As many paragraphs as the reply's budget takes (give or take the last
    // update's 100), the rest as text.
    expect(Math.abs(view!.blocks.length - MAX_REPLY_TOKENS / 4)).toBeLessThanOrEqual(100);
    expect(view!.text).toBe(text.slice(view!.textFrom));
    expect(parsed).toBeLessThan(2 * text.length);
  });

  it("keeps finished blocks as they were and parses them again only when a later definition concerns them", () => {
    const document = new ReplyDocument();
    const first = document.update("Intro [x] here.\n\nA note[^1].\n\nPlain.\n\nMore\n").blocks;
    expect(first[0].lookups.has("X")).toBe(true);
    const second = document.update(
      "Intro [x] here.\n\nA note[^1].\n\nPlain.\n\nMore\n\n[^1]: The note.\n\n[x]: /y\n\nEnd\n",
    ).blocks;
    // The intro waited for its link and the note's paragraph for its note.
    expect(second[0]).not.toBe(first[0]);
    expect(second[0].tokens[1].children!.some((t) => t.type === "link_open")).toBe(true);
    expect(second[1].notes).toEqual(["1"]);
    expect(second[2]).toBe(first[2]);
  });
});

describe("text not drawn yet", () => {
  // Where the tail goes: in the last block, or after it when that block
  // holds no running text.
  it.each([
    ["a paragraph", "First.\n\nSecond", " and more", "p"],
    ["a paragraph ending in white space", "First.\n\nSecond ", "word", "p", " word"],
    ["a paragraph ending in a blank line", "First.\n\n", "Second ", "p", "\n\nSecond"],
    ["a list item", "- one\n- two", " still two", "li"],
    ["a nested list item", "- one\n  - inner", " text", "li"],
    ["a code block", "```\ncode", "\nmore code", "code"],
    ["a quote", "> quoted", " on", "p"],
    ["a table", "| a |\n|---|\n| 1 |", "\n| 2 |", "div"],
    // Laying out a long paragraph again for every delta would cost frames.
    ["a long paragraph", `${"word ".repeat(2000)}end`, " more", "div"],
  ])("reads on from the end of %s, as it is", (_name, text, tail, parent, shownText = tail) => {
    const { container } = render(<MarkdownReply text={text} tail={tail} />);
    const shown = container.querySelector("span.whitespace-pre-wrap")!;
    expect(shown.textContent).toBe(shownText);
    expect(shown.parentElement!.tagName.toLowerCase()).toBe(parent);
    // The drawn part is as without the tail.
    shown.remove();
    expect(sameIds(container.innerHTML)).toBe(sameIds(render(<MarkdownReply text={text} />).container.innerHTML));
  });

  it("is shown alone, as its drawing will show it, while nothing is drawn", () => {
    const { container } = render(<MarkdownReply text="" tail="**not yet** " />);
    expect(container.textContent).toBe("**not yet**");
    expect(container.querySelector("strong")).toBeNull();
  });
});

describe("the address filter", () => {
  it.each([
    ["https://example.com/a?b=1", "https://example.com/a?b=1"],
    ["HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"],
    ["mailto:someone@example.com", "mailto:someone@example.com"],
    ["irc://irc.example.net/chan", "irc://irc.example.net/chan"],
    ["IRCS://irc.example.net", "IRCS://irc.example.net"],
    ["xmpp:someone@example.com", "xmpp:someone@example.com"],
    ["relative/page", "relative/page"],
    ["/a:b", "/a:b"],
    ["?q=a:b", "?q=a:b"],
    ["#a:b", "#a:b"],
    ["javascript:alert(1)", ""],
    ["JaVaScRiPt:alert(1)", ""],
    ["vbscript:x", ""],
    ["file:///etc/passwd", ""],
    ["data:text/html,hi", ""],
    ["ftp://example.com/f", ""],
    ["tel:+123", ""],
    ["qb-app://localhost/index.html", ""],
  ])("%s becomes %j", (address, expected) => {
    expect(filterAddress(address)).toBe(expected);
  });

  it("applies to autolinks and to links whose address is only valid to the parser", () => {
    const { container } = render(<MarkdownReply text={"<javascript:alert(1)> and [x](<file:///etc/passwd>)"} />);
    const links = Array.from(container.querySelectorAll("a"));
    expect(links).toHaveLength(2);
    for (const link of links) expect(link.hasAttribute("href")).toBe(false);
  });
});

describe("GitHub-flavoured Markdown", () => {
  it("links www. addresses and e-mail addresses, not bare domains", () => {
    const { container } = render(<MarkdownReply text="www.example.com, someone@example.com and example.com" />);
    expect(Array.from(container.querySelectorAll("a"), (a) => a.getAttribute("href"))).toEqual([
      "http://www.example.com",
      "mailto:someone@example.com",
    ]);
  });

  it("has no inline footnotes", () => {
    const { container } = render(<MarkdownReply text="A claim^[an inline note]." />);
    expect(container.textContent).toBe("A claim^[an inline note].");
  });
});

describe("footnotes", () => {
  const reply =
    "First[^b], second[^a], first again[^b].\n\n[^a]: Note A.\n[^b]: Note B.\n[^b]: Another B.\n[^c]: Unused.\n";

  it("are numbered by their first reference, listed once each with a back-link per reference", () => {
    const { container } = render(<MarkdownReply text={reply} />);
    const refs = Array.from(container.querySelectorAll("a[data-footnote-ref]"));
    expect(refs.map((a) => a.textContent)).toEqual(["1", "2", "1"]);
    const notes = Array.from(container.querySelectorAll("section.footnotes li"));
    expect(notes.map((li) => li.textContent)).toEqual(["Note B. ↩↩2", "Note A. ↩"]);
    // Every reference leads to its note and every back-link to its reference.
    for (const a of [...refs, ...container.querySelectorAll("a[data-footnote-backref]")]) {
      const target = container.querySelector(`[id="${a.getAttribute("href")!.slice(1)}"]`);
      expect(target, a.outerHTML).not.toBeNull();
    }
  });

  it("have ids of their own in each reply", () => {
    const { container } = render(
      <>
        <MarkdownReply text={reply} />
        <MarkdownReply text={reply} />
      </>,
    );
    const ids = Array.from(container.querySelectorAll("[id]"), (e) => e.id);
    expect(new Set(ids).size).toBe(ids.length);
  });

  it("are drawn as they are defined, also when the definition comes after the reference has been drawn", () => {
    const { container, rerender } = render(<MarkdownReply text={"A claim[^1].\n\nMore text.\n\n"} />);
    expect(container.querySelector("a[data-footnote-ref]")).toBeNull();
    rerender(<MarkdownReply text={"A claim[^1].\n\nMore text.\n\n[^1]: The source.\n"} />);
    expect(container.querySelector("a[data-footnote-ref]")?.textContent).toBe("1");
    expect(container.querySelector("section.footnotes")?.textContent).toContain("The source.");
  });
});

describe("raw HTML", () => {
  it.each([
    ["an inline tag", 'Hi <img src=x onerror="alert(1)"> there', "img"],
    ["a script block", "<script>alert(2)</script>", "script"],
    ["a block of HTML", "<div onclick=alert(1)>\n\n*x*\n\n</div>", "div[onclick]"],
    ["a frame", '<iframe src="https://example.com"></iframe>', "iframe"],
    ["a style", "<style>body{display:none}</style>", "style"],
  ])("%s shows as text", (_name, text, selector) => {
    const { container } = render(<MarkdownReply text={text} />);
    expect(container.querySelector(selector)).toBeNull();
    expect(container.textContent).toContain(text.split("\n")[0]);
  });
});

describe("budgets", () => {
  const shown = (text: string) => render(<MarkdownReply text={text} />).container;

  it("shows a block too large to draw at once as its text, and the other blocks as Markdown", () => {
    const links = Array.from({ length: 6_000 }, (_, i) => `[${i}](https://e.com/${i})`).join(" ");
    const rows = `| a |\n|---|\n${"| x |\n".repeat(MAX_BLOCK_TOKENS / 5)}`;
    const long = "word ".repeat(MAX_INLINE_LENGTH / 5 + 1);
    for (const heavy of [links, rows, long]) {
      const text = `**before**\n\n${heavy.trimEnd()}\n\n*after*\n`;
      const container = shown(text);
      expect(container.querySelector("strong")?.textContent).toBe("before");
      expect(container.querySelector("em")?.textContent).toBe("after");
      expect(container.querySelector("a, td")).toBeNull();
      // As the text holds it: whole, with no break that is not in it.
      expect(container.querySelector("div.whitespace-pre-wrap")!.textContent).toBe(heavy.trimEnd());
      cleanup();
    }
  });

  it("shows the rest of a reply past its budget as its text", () => {
    // Each paragraph is six tokens: its own three and its content's three.
    const count = MAX_REPLY_TOKENS / 6 + 1000;
    const text = "*a* b\n\n".repeat(count);
    const container = shown(text);
    const drawn = container.querySelectorAll("em").length;
    expect(drawn).toBeGreaterThan(MAX_REPLY_TOKENS / 6 - 100);
    expect(drawn).toBeLessThan(count);
    expect(container.textContent!.replace(/[*\s]/g, "")).toBe(text.replace(/[*\s]/g, ""));
  });

  it("draws the fixtures' kind of table, a thousand rows of five cells", () => {
    const rows = Array.from(
      { length: 1000 },
      (_, i) => `| \`E${i}\` | Norway | stable | ${i}.5 % | Builds the value |`,
    );
    const container = shown(`| a | b | c | d | e |\n|---|---|---|---:|---|\n${rows.join("\n")}\n`);
    expect(container.querySelectorAll("tbody tr")).toHaveLength(1000);
  });

  it("shows quotes nested up to the limit as Markdown and the text from a deeper one on as it is", () => {
    const quotes = (n: number) => `${">".repeat(n)} deep`;
    const { container, rerender } = render(<MarkdownReply text={quotes(MAX_NESTING)} />);
    expect(container.querySelectorAll("blockquote")).toHaveLength(MAX_NESTING);
    const deep = `${quotes(MAX_NESTING + 1)}\n\n**after**`;
    rerender(<MarkdownReply text={`**ok**\n\n${deep}`} />);
    expect(container.querySelector("strong")?.textContent).toBe("ok");
    expect(container.querySelector("blockquote")).toBeNull();
    expect(container.querySelector("div.whitespace-pre-wrap")?.textContent).toBe(deep);
  });

  it.each([
    [
      "lists in lists",
      Array.from({ length: 40 }, (_, i) => `${"  ".repeat(i)}- level ${i}`).join("\n") + "\n",
      MAX_NESTING,
    ],
    ["quotes and list markers mixed", "> - > 1. ".repeat(10) + "x\n", 0],
    ["a 20,000-deep quote, its line not complete", `${">".repeat(20000)} x`, 0],
  ])("keeps all of %s on screen, the deepest part as text", (_name, text, drawn) => {
    const container = shown(text);
    expect(container.querySelectorAll("li")).toHaveLength(drawn);
    const plain = container.querySelector("div.whitespace-pre-wrap")!.textContent!;
    expect(text.trimEnd().endsWith(plain)).toBe(true);
    expect(text.length - plain.length).toBeLessThan(text.length);
  });

  it("does not count markers inside code fences", () => {
    const container = shown("```\n" + "> ".repeat(100) + "\n```\n\n**bold**\n");
    expect(container.querySelector("pre")).not.toBeNull();
    expect(container.querySelector("strong")).not.toBeNull();
  });
});

describe("combining marks", () => {
  it.each([50_000, 200_000])("shows at most %#-th bound on one letter, the text left as it came", (count) => {
    const text = `a${"\u0301".repeat(count)} and **more**`;
    const container = render(<MarkdownReply text={text} />).container;
    expect(container.querySelector("strong")?.textContent).toBe("more");
    expect(container.textContent).toBe(`a${"\u0301".repeat(MAX_MARKS)} and more`);
  });
});

describe("the renderer loaded after the first screen", () => {
  it("shows a reply as its text until the renderer is there, then as Markdown", async () => {
    // A fresh copy of the module, whose renderer is not loaded yet.
    vi.resetModules();
    const { MarkdownReply: FreshReply } = await import("./MarkdownReply");
    const text = "**bold** and `code`\n\n| a |\n|---|\n| 1 |";
    const { container } = render(<FreshReply text={text} />);
    expect(container.querySelector("strong")).toBeNull();
    expect(container.textContent).toBe(text);
    await waitFor(() => expect(container.querySelector("strong")?.textContent).toBe("bold"));
  });
});

describe("text shown as it is", () => {
  const blocksOf = (container: HTMLElement) => Array.from(container.firstElementChild!.children, (e) => e.textContent!);

  it.each([
    ["lines", "a line of text\n".repeat(5000)],
    ["one long line", "word ".repeat(20_000)],
  ])("is laid out in blocks that end at a line break or a space, never inside a word: %s", (_name, text) => {
    const { container } = render(<PlainText text={text} />);
    const blocks = blocksOf(container);
    expect(blocks.length).toBeGreaterThan(1);
    expect(blocks.join("")).toBe(text);
    for (const block of blocks.slice(0, -1)) {
      expect(block.length).toBeLessThanOrEqual(PLAIN_BLOCK);
      expect(block).toMatch(/[\n ]$/);
    }
  });

  it("lays out all of its blocks once the user selects in it, so that a copy holds all of it", () => {
    const { container } = render(<PlainText text={"word ".repeat(20_000)} />);
    const skipped = () => container.querySelectorAll("[class*='content-visibility']").length;
    expect(skipped()).toBeGreaterThan(0);
    act(() => {
      document.getSelection()!.selectAllChildren(container);
      document.dispatchEvent(new Event("selectionchange"));
    });
    expect(skipped()).toBe(0);
  });
});
