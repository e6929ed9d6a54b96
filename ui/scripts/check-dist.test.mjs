// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { checkDist } from "./check-dist.mjs";

const page = `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <link rel="icon" type="image/svg+xml" href="/quillbrook.svg" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>QuillBrook</title>
    <script type="module" crossorigin src="/assets/index-Ab1_x.js"></script>
    <link rel="stylesheet" crossorigin href="/assets/index-Cd2-y.css">
  </head>
  <body>
    <div id="root"></div>
  </body>
</html>
`;
const theme =
  ":root{--color-qb-red:#bd2c2c;--color-qb-green:#319733;--color-background:#fff;--color-foreground:#0a0a0a;" +
  "--color-muted:#f5f5f5;--color-muted-foreground:#737373;--color-border:#e5e5e5;--color-input:#e5e5e5;" +
  "--color-ring:#319733;--color-primary:#319733;--color-primary-foreground:#ffffff;--color-destructive:#bd2c2c;" +
  "--color-destructive-foreground:#fff;--color-accent:#f5f5f5;--color-sidebar:#fafafa;" +
  "--color-sidebar-foreground:#0a0a0a;--color-sidebar-border:#e5e5e5}body{margin:0}";

const dirs = [];
function dist(files) {
  const dir = mkdtempSync(join(tmpdir(), "dist-"));
  dirs.push(dir);
  const all = {
    "index.html": page,
    "assets/index-Ab1_x.js": "console.log(1)",
    "assets/index-Cd2-y.css": theme,
    ...files,
  };
  for (const [name, text] of Object.entries(all)) {
    if (text === null) continue;
    mkdirSync(join(dir, name, ".."), { recursive: true });
    writeFileSync(join(dir, name), text);
  }
  return dir;
}
afterEach(() => dirs.splice(0).forEach((d) => rmSync(d, { recursive: true })));

describe("checkDist", () => {
  it("accepts the expected files, with or without chunks loaded later", () => {
    expect(checkDist(dist({}))).toEqual([]);
    expect(checkDist(dist({ "assets/MarkdownRun-Ef3_z.js": "export const a = 1" }))).toEqual([]);
  });

  it.each([
    ["an extra public file", { "vite.svg": "<svg/>" }, /found: .*vite\.svg/],
    ["a source map", { "assets/index-Ab1_x.js.map": "{}" }, /found: .*\.map/],
    ["a second entry script", { "assets/index-Zz9.js": "" }, /one assets\/index-\{hash\}\.js/],
    ["a chunk outside the assets folder", { "MarkdownRun-Ef3.js": "" }, /found: .*MarkdownRun-Ef3\.js/],
    ["no style sheet", { "assets/index-Cd2-y.css": null }, /one assets\/index-\{hash\}\.css/],
    [
      "an inline script",
      { "index.html": page.replace("<body>", "<body><script>1</script>") },
      /expected <div id="root">, found <script>/,
    ],
    [
      "a stylesheet without crossorigin",
      { "index.html": page.replace('stylesheet" crossorigin', 'stylesheet"') },
      /item 12/,
    ],
    [
      "the style sheet before the script",
      { "index.html": page.replace(/(<script.*<\/script>)\n(\s*)(<link rel="stylesheet".*>)/, "$3\n$2$1") },
      /item 10/,
    ],
    ["a wrong title", { "index.html": page.replace(">QuillBrook<", ">Vite<") }, /expected "QuillBrook", found "Vite"/],
    [
      "a missing theme token",
      { "assets/index-Cd2-y.css": theme.replace("--color-sidebar:#fafafa;", "") },
      /--color-sidebar should be #fafafa/,
    ],
    [
      "a dark-mode rule",
      { "assets/index-Cd2-y.css": theme + "@media (prefers-color-scheme:dark){body{color:#fff}}" },
      /light only/,
    ],
    ["a source-map reference", { "assets/index-Ab1_x.js": "x\n//# sourceMappingURL=index.js.map" }, /source map/],
    [
      "a source-map reference in a chunk",
      { "assets/MarkdownRun-Ef3.js": "x\n//# sourceMappingURL=m.js.map" },
      /MarkdownRun-Ef3\.js: refers to a source map/,
    ],
  ])("rejects %s", (_name, files, problem) => {
    const problems = checkDist(dist(files));
    expect(problems.join("\n")).toMatch(problem);
  });
});
