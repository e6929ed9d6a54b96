import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MARKDOWN_CLASSES, MarkdownReply, PLAIN_BLOCK } from "./MarkdownReply";
import { MarkdownRun } from "./MarkdownRun";
import {
  MarkdownSplitter,
  MAX_ELEMENTS,
  MAX_MARKDOWN_LENGTH,
  MAX_NESTING,
  MAX_RUN_ELEMENTS,
  splitMarkdownBlocks,
  weightOf,
} from "./markdownBlocks";

afterEach(cleanup);

const runTexts = (text: string) => splitMarkdownBlocks(text).runs.map((run) => run.text);

/** The reply parsed whole, in one go, as the renderer does it. */
function wholeHtml(text: string): string {
  const whole = render(
    <div className={MARKDOWN_CLASSES}>
      <MarkdownRun text={text} />
    </div>,
    { container: document.createElement("div") },
  );
  const html = whole.container.innerHTML;
  whole.unmount();
  return html;
}

// Replies whose structure is only settled by text that arrives later.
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
    "a link whose definition comes last",
    'A [link][ref] and [ref].\n\nOther text.\n\n[ref]: https://example.com/x "T"\n',
  ],
  ["a raw HTML block across a blank line", "<!--\n\nhidden?\n-->\n\n<div>\n\n*md*\n\n</div>\n"],
  [
    "an indented fence in a list item, ended by a less indented line",
    "- item\n\n  ```\n  code\n\nout\n\n```\nreal\n\nfence\n```\n",
  ],
  ["a setext heading, a rule and a quote", "Title\n=====\n\n> quoted\nlazy\n\n> again\n\n---\n\n***\n\n* * *\n"],
  ["nested quotes and lists", "> - a\n>   - b\n>\n>     c\n\n   - d\n\ntext"],
  ["CR LF line ends", "a\r\n\r\n```\r\nx\r\n\r\ny\r\n```\r\n\r\nb"],
  [
    "a redaction-free reply with a task list and a strike",
    "- [ ] todo\n- [x] done\n\n~~old~~ new\n\nhttps://example.com\n",
  ],
];

describe("incremental Markdown rendering", () => {
  it.each(TRICKY)(
    "gives the same DOM as whole rendering at every delta: %s",
    (_name, reply) => {
      const { container, rerender } = render(<MarkdownReply text="" />, { container: document.createElement("div") });
      for (let end = 1; end <= reply.length; end++) {
        const prefix = reply.slice(0, end);
        rerender(<MarkdownReply text={prefix} />);
        const incremental = container.innerHTML;
        expect(incremental, `after ${JSON.stringify(prefix)}`).toBe(wholeHtml(prefix));
      }
      // Two renders per character: slow on a busy machine, so a generous limit.
    },
    60_000,
  );

  it("parses a finished run once and only the last run again", () => {
    const text = "First paragraph.\n\nSecond paragraph.\n\nThird";
    expect(runTexts(`${text}\n`)).toEqual(["First paragraph.\n\n", "Second paragraph.\n\n", "Third\n"]);
    // Until the line after the blank one is complete, the run stays open.
    expect(runTexts(text)).toEqual(["First paragraph.\n\n", "Second paragraph.\n\nThird"]);
    expect(runTexts("a\n\nb")).toEqual(["a\n\nb"]);
    expect(runTexts("a\n\n- b\n")).toEqual(["a\n\n- b\n"]);
  });
});

describe("text not drawn yet", () => {
  // Where the tail goes: in the run's last block, or after it when that block
  // holds no running text.
  it.each([
    ["a paragraph", "First.\n\nSecond", " and more", "p"],
    ["a paragraph ending in white space", "First.\n\nSecond ", "word", "p", " word"],
    ["a paragraph ending in a blank line", "First.\n\n", "Second ", "p", "\n\nSecond"],
    ["a list item", "- one\n- two", " still two", "li"],
    ["a nested list item", "- one\n  - inner", " text", "li"],
    ["a code block", "```\ncode", "\nmore code", "pre"],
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
    expect(container.innerHTML).toBe(render(<MarkdownReply text={text} />).container.innerHTML);
  });

  it("is shown after plain text, and alone while nothing is drawn", () => {
    const heavy = Array.from({ length: MAX_RUN_ELEMENTS }, (_, i) => `[${i}](x)`).join(" ");
    for (const [text, tail] of [
      [heavy, " more"],
      ["", "**not yet**"],
    ]) {
      const { container } = render(<MarkdownReply text={text} tail={tail} />);
      expect(container.textContent).toBe(text + tail);
      expect(container.querySelector("a, strong")).toBeNull();
      cleanup();
    }
    // As its drawing will show it: no white space at its end.
    expect(render(<MarkdownReply text="" tail="Hello! " />).container.textContent).toBe("Hello!");
  });
});

describe("a text that is replaced rather than grown", () => {
  it.each([
    ["a paragraph replaced by a list", "Intro\n\nNext paragraph\n", "Intro\n\n- a list"],
    ["a run's first line changed", "a\n\nb\n\nc\n", "a\n\nb\n\n- c\n"],
    ["a text cut short", "a\n\nb\n\nc\n", "a\n\n"],
    ["another text", "a\n\nb\n", "x\n\n> y\n"],
  ])("splits as a whole split does: %s", (_name, before, after) => {
    const splitter = new MarkdownSplitter();
    splitter.split(before);
    expect(splitter.split(after)).toEqual(splitMarkdownBlocks(after));
  });
});

describe("budgets", () => {
  const links = (n: number) => Array.from({ length: n }, (_, i) => `[${i}](https://e.com/${i})`).join(" ");
  const images = (n: number) => Array.from({ length: n }, (_, i) => `![${i}](https://e.com/${i}.png)`).join(" ");
  const cells = (n: number) => `| a |\n|---|\n${"| x |\n".repeat(n)}`;
  const shown = (text: string) => {
    const { container } = render(<MarkdownReply text={text} />);
    return container;
  };

  // The reply's weight grows by the same for each item; items are one to a
  // run, so that no run passes its own budget.
  const weight = (text: string) => text.split("\n").reduce((sum, line) => sum + weightOf(line), 0);
  it.each([
    ["links", (n: number) => links(n).replace(/ /g, "\n\n"), "a"],
    ["images", (n: number) => images(n).replace(/ /g, "\n\n"), "img"],
    ["table cells", (n: number) => Array.from({ length: n }, () => cells(10)).join("\nText\n\n"), "td"],
  ])("renders %s up to the reply's budget and shows more as plain text", (_name, make, tag) => {
    const each = weight(make(2)) - weight(make(1));
    const most = Math.floor((MAX_ELEMENTS - (weight(make(1)) - each)) / each);
    const within = make(most);
    expect(weight(within)).toBeLessThanOrEqual(MAX_ELEMENTS);
    expect(within.length).toBeLessThan(MAX_MARKDOWN_LENGTH);
    expect(shown(within).querySelectorAll(tag).length).toBeGreaterThan(0);
    cleanup();
    const beyond = make(most + 1);
    const container = shown(beyond);
    expect(container.querySelector(tag)).toBeNull();
    expect(container.textContent).toBe(beyond);
  });

  it("shows a run past its own budget as plain text and the other runs as Markdown", () => {
    const heavy = links(MAX_RUN_ELEMENTS / 2 + 10);
    const text = `**before**\n\n${heavy}\n\n*after*\n`;
    const container = shown(text);
    expect(container.querySelector("strong")?.textContent).toBe("before");
    expect(container.querySelector("em")?.textContent).toBe("after");
    expect(container.querySelector("a")).toBeNull();
    expect(container.textContent).toContain(heavy);
  });

  it("shows a reply longer than the budget as plain text, unscanned, in blocks that stay put as it grows", () => {
    const line = "word ".repeat(MAX_MARKDOWN_LENGTH / 5 + 1);
    const lines = "a **line** of text\n".repeat(MAX_MARKDOWN_LENGTH / 10);
    expect(splitMarkdownBlocks(`${"> ".repeat(MAX_NESTING + 1)}${line}`).plain).toBe(true);
    for (const text of [line, lines]) {
      const { container, rerender } = render(<MarkdownReply text={text} />);
      expect(container.querySelector("strong")).toBeNull();
      expect(container.textContent).toBe(text);
      const blocks = () => Array.from(container.firstElementChild!.children, (e) => e.textContent!);
      const first = blocks();
      expect(first.length).toBeGreaterThan(1);
      expect(Math.max(...first.map((b) => b.length))).toBeLessThanOrEqual(PLAIN_BLOCK);
      rerender(<MarkdownReply text={text + text} />);
      expect(blocks().slice(0, first.length - 1)).toEqual(first.slice(0, -1));
      expect(container.textContent).toBe(text + text);
      cleanup();
    }
  });
});

describe("nesting depth", () => {
  const quotes = (n: number) => `${">".repeat(n)} deep`;

  it("renders quotes up to the limit as Markdown and deeper ones as plain text", () => {
    const { container, rerender } = render(<MarkdownReply text={quotes(MAX_NESTING)} />);
    expect(container.querySelectorAll("blockquote")).toHaveLength(MAX_NESTING);
    rerender(<MarkdownReply text={`ok\n\n${quotes(MAX_NESTING + 1)}`} />);
    expect(container.querySelector("blockquote")).toBeNull();
    expect(container.textContent).toBe(`ok\n\n${quotes(MAX_NESTING + 1)}`);
  });

  it.each([
    ["lists in lists", Array.from({ length: 40 }, (_, i) => `${"  ".repeat(i)}- level ${i}`).join("\n")],
    ["quotes and list markers mixed", "> - > 1. ".repeat(10) + "x"],
  ])("counts %s", (_name, text) => {
    expect(splitMarkdownBlocks(text).plain).toBe(true);
  });

  it("shows a 20,000-deep quote as plain text", () => {
    const text = `${">".repeat(20000)} x`;
    const { container } = render(<MarkdownReply text={text} />);
    expect(container.textContent).toBe(text);
  });

  it("does not count markers inside code fences or after text", () => {
    expect(splitMarkdownBlocks("```\n" + ">".repeat(100) + "\n```\n" + "a " + "> ".repeat(50)).plain).toBe(false);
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
    expect(container.innerHTML).toBe(render(<MarkdownReply text={text} />).container.innerHTML);
  });
});
