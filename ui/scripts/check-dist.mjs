// Fails the build when the output folder is not exactly what the native build
// embeds: the entry page, one entry script, the script chunks it loads later
// and one style sheet, with the entry page in its fixed shape and the theme in
// the style sheet.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

const THEME = {
  "qb-red": "#bd2c2c",
  "qb-green": "#319733",
  background: "#fff",
  foreground: "#0a0a0a",
  muted: "#f5f5f5",
  "muted-foreground": "#737373",
  border: "#e5e5e5",
  input: "#e5e5e5",
  ring: "#319733",
  primary: "#319733",
  "primary-foreground": "#fff",
  destructive: "#bd2c2c",
  "destructive-foreground": "#fff",
  accent: "#f5f5f5",
  sidebar: "#fafafa",
  "sidebar-foreground": "#0a0a0a",
  "sidebar-border": "#e5e5e5",
};

function listFiles(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) =>
      relative(dir, join(entry.parentPath ?? entry.path, entry.name))
        .split(sep)
        .join("/"),
    )
    .sort();
}

/** Splits markup into tags ({name, attrs, closing}) and non-blank text runs. */
function tokenize(html) {
  const tokens = [];
  const re =
    /<!doctype\s+html\s*>|<(\/?)([a-zA-Z][\w-]*)((?:\s+[^\s=>\/]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))?)*)\s*\/?>|([^<]+)|(<)/gi;
  for (const m of html.matchAll(re)) {
    if (m[0].toLowerCase().startsWith("<!doctype")) tokens.push({ doctype: true });
    else if (m[2]) {
      const attrs = {};
      for (const a of m[3].matchAll(/([^\s=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?/g)) {
        attrs[a[1].toLowerCase()] = a[2] ?? a[3] ?? a[4] ?? "";
      }
      tokens.push({ name: m[2].toLowerCase(), closing: m[1] === "/", attrs });
    } else if (m[4] !== undefined) {
      if (m[4].trim() !== "") tokens.push({ text: m[4].trim() });
    } else tokens.push({ text: "<" });
  }
  return tokens;
}

function describe(token) {
  if (!token) return "end of page";
  if (token.doctype) return "<!doctype html>";
  if (token.text !== undefined) return JSON.stringify(token.text);
  const attrs = Object.entries(token.attrs).map(([k, v]) => (v === "" ? k : `${k}="${v}"`));
  return `<${token.closing ? "/" : ""}${[token.name, ...attrs].join(" ")}>`;
}

/** Returns the list of problems with the built folder `dir` (empty when it is right). */
export function checkDist(dir) {
  const problems = [];
  const files = listFiles(dir);
  const js = files.filter((f) => /^assets\/index-[\w-]+\.js$/.test(f));
  const chunks = files.filter((f) => /^assets\/[A-Za-z]\w*-[\w-]+\.js$/.test(f) && !js.includes(f));
  const css = files.filter((f) => /^assets\/index-[\w-]+\.css$/.test(f));
  const expectedSet = ["index.html", ...js, ...chunks, ...css].sort();
  if (js.length !== 1 || css.length !== 1 || JSON.stringify(files) !== JSON.stringify(expectedSet)) {
    problems.push(
      `expected index.html, one assets/index-{hash}.js, its chunks assets/{name}-{hash}.js and one assets/index-{hash}.css; found: ${files.join(", ")}`,
    );
    return problems;
  }

  const html = readFileSync(join(dir, "index.html"), "utf8");
  const expected = [
    { doctype: true },
    { name: "html", attrs: { lang: "en" } },
    { name: "head", attrs: {} },
    { name: "meta", attrs: { charset: "UTF-8" } },
    { name: "link", attrs: { rel: "icon", type: "image/svg+xml", href: "/quillbrook.svg" } },
    { name: "meta", attrs: { name: "viewport", content: "width=device-width, initial-scale=1.0" } },
    { name: "title", attrs: {} },
    { text: "QuillBrook" },
    { name: "title", closing: true, attrs: {} },
    { name: "script", attrs: { type: "module", crossorigin: "", src: `/${js[0]}` } },
    { name: "script", closing: true, attrs: {} },
    { name: "link", attrs: { rel: "stylesheet", crossorigin: "", href: `/${css[0]}` } },
    { name: "head", closing: true, attrs: {} },
    { name: "body", attrs: {} },
    { name: "div", attrs: { id: "root" } },
    { name: "div", closing: true, attrs: {} },
    { name: "body", closing: true, attrs: {} },
    { name: "html", closing: true, attrs: {} },
  ].map((t) => ({ closing: false, ...t }));
  const actual = tokenize(html);
  const length = Math.max(expected.length, actual.length);
  for (let i = 0; i < length; i++) {
    const want = expected[i] && describe(expected[i]);
    const got = describe(actual[i]);
    if (want !== got) {
      problems.push(`index.html, item ${i + 1}: expected ${want ?? "end of page"}, found ${got}`);
      break;
    }
  }

  const sheet = readFileSync(join(dir, css[0]), "utf8");
  for (const [token, value] of Object.entries(THEME)) {
    const m = sheet.match(new RegExp(`--color-${token}:\\s*([^;}]+)`));
    const found = m?.[1].trim().toLowerCase();
    const long = (v) => (/^#[0-9a-f]{3}$/.test(v) ? `#${[...v.slice(1)].map((c) => c + c).join("")}` : v);
    if (!found || long(found) !== long(value))
      problems.push(`style sheet: --color-${token} should be ${value}, found ${found ?? "nothing"}`);
  }
  if (/prefers-color-scheme/.test(sheet))
    problems.push("style sheet: the theme is light only, but a rule depends on prefers-color-scheme");
  for (const [name, text] of [
    ...[...js, ...chunks].map((file) => [file, readFileSync(join(dir, file), "utf8")]),
    [css[0], sheet],
  ]) {
    if (/sourceMappingURL/.test(text)) problems.push(`${name}: refers to a source map`);
  }
  return problems;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const dir = process.argv[2] ?? fileURLToPath(new URL("../../dist", import.meta.url));
  const problems = checkDist(dir);
  if (problems.length) {
    for (const p of problems) console.error(`check-dist: ${p}`);
    process.exit(1);
  }
  console.log(`check-dist: ${dir} holds the expected files`);
}
