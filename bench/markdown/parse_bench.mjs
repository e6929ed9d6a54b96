// Parse time of Markdown renderers on replies as models write them
// (bench/fixtures) and on hostile shapes: each parser turns the text into
// what the page would draw (static markup), one core, no DOM. The median of
// --runs runs after two warm-up runs, in milliseconds.
//
//   bench/markdown/run.sh [--runs N] [--only NAME-PART]
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import MarkdownIt from "markdown-it";
import markdownItFootnote from "markdown-it-footnote";
import { Marked } from "marked";
import markedFootnote from "marked-footnote";
import { micromark } from "micromark";
import { gfm, gfmHtml } from "micromark-extension-gfm";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";

const here = path.dirname(fileURLToPath(import.meta.url));
const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const RUNS = Number(option("runs", 9));
const ONLY = option("only", "");

const fixture = (name) =>
  fs.readFileSync(path.join(here, "../fixtures", name), "utf8");
const TEXTS = [
  ["code answer, 2,000 lines", fixture("code-answer.md")],
  ["table, 100 rows", fixture("table-100.md")],
  ["table, 1,000 rows", fixture("table-1000.md")],
  ["tutorial, 110 KB", fixture("tutorial-110k.md")],
  ["tutorial with footnotes, 40 KB", fixture("tutorial-footnotes-40k.md")],
  [
    "hostile: 100,000 links",
    Array.from(
      { length: 100_000 },
      (_, i) => `[link ${i}](https://example.com/${i})`,
    ).join(" "),
  ],
  [
    "hostile: table of 20,000 rows",
    `| a | b | c |\n|---|---|---|\n${"| x | `y` | z |\n".repeat(20_000)}`,
  ],
  [
    "hostile: 1,000-deep list",
    Array.from(
      { length: 1_000 },
      (_, i) => `${"  ".repeat(i)}- level ${i}`,
    ).join("\n"),
  ],
  ["hostile: 90,000 unclosed emphasis", "*a ".repeat(90_000)],
].filter(([name]) => name.includes(ONLY));

const markdownIt = new MarkdownIt({ linkify: true }).use(markdownItFootnote);
const marked = new Marked({ gfm: true }).use(markedFootnote());
const PARSERS = [
  [
    "react-markdown + remark-gfm",
    (text) =>
      renderToStaticMarkup(
        createElement(Markdown, { remarkPlugins: [remarkGfm] }, text),
      ),
  ],
  [
    "micromark + GFM",
    (text) =>
      micromark(text, { extensions: [gfm()], htmlExtensions: [gfmHtml()] }),
  ],
  ["markdown-it + footnotes (tokens)", (text) => markdownIt.parse(text, {})],
  ["markdown-it + footnotes (HTML)", (text) => markdownIt.render(text)],
  ["marked + footnotes", (text) => marked.parse(text)],
];

function time(parse, text) {
  const times = [];
  for (let i = 0; i < RUNS + 2; i++) {
    const start = performance.now();
    parse(text);
    times.push(performance.now() - start);
  }
  return times.slice(2).sort((a, b) => a - b)[RUNS >> 1];
}

const width = Math.max(...PARSERS.map(([name]) => name.length));
console.log(
  `median of ${RUNS} runs, ms\n${"".padEnd(32)}${PARSERS.map(([name]) => name.padStart(width + 2)).join("")}`,
);
for (const [name, text] of TEXTS) {
  const cells = PARSERS.map(([, parse]) => {
    // A parse over two seconds is timed once: hostile shapes take minutes otherwise.
    const once = performance.now();
    parse(text);
    const first = performance.now() - once;
    if (first > 2_000) return `~${first.toFixed(0)}`.padStart(width + 2);
    return time(parse, text)
      .toFixed(1)
      .padStart(width + 2);
  });
  console.log(
    `${name.padEnd(32)}${cells.join("")}   (${(text.length / 1024).toFixed(0)} K chars)`,
  );
}
