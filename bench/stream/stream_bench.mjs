// Delta-to-screen benchmark of the real program: the fake platform streams
// numbered deltas ("d0 d1 ..."), and the page times each one from its arrival
// on the channel to its text being in the DOM (and to the next frame).
// Run it through bench/stream/run.sh, which provides Xvfb, a session bus and
// a keyring.
//
//   node bench/stream/stream_bench.mjs [--deltas N] [--paragraphs N] [--history N] [--repeat N]
//                                      [--skip-saves] [--long-history-only] [--paced-only] [--delay-ms N]
//                                      [--floors-only] [--history-chars N] [--fixtures NAMES]
// --fixtures NAMES (comma-separated names of bench/fixtures/*.md, or "all")
// streams those replies, as models write them, in place of the numbered
// deltas: see measureFixture.
// --history-chars N makes the long history as many messages as a saved
// document of about N characters takes (in place of --history).
// --paragraphs N ends a paragraph after every N deltas (a reply of paragraphs,
// as replies are, rather than one paragraph of the whole reply).
//
// Times on this machine move by a third between runs, so with each history the
// benchmark also measures two floors in the same session, in the program's page
// with the history shown and no stream, and sets the streams' figures against
// them: a drawing floor (frames per second while the page does nothing but grow
// the last bubble's text and scroll to the end every frame) and a save floor
// (localStorage.setItem of the whole document, a few characters longer each
// time, once per delta at the stream's pacing). --floors-only measures only
// the floors.
import fs from "node:fs";
import path from "node:path";
import {
  By,
  copyElementText,
  invoke,
  Key,
  makeProfile,
  removeProfiles,
  REPO_DIR,
  startFakePlatform,
  startSession,
  stopAll,
  viewAtRest,
  waitUntil,
} from "../../tests/e2e/lib/index.mjs";
import { historyDocument, historyOfSize } from "../lib/history.mjs";

const STORAGE_KEY = "quillbrook-state-v3";

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}
const DELTAS = option("deltas", 2000);
const HISTORY_CHARS = option("history-chars", 0);
const LONG_HISTORY = HISTORY_CHARS > 0 ? historyOfSize(HISTORY_CHARS) : historyDocument(option("history", 500));
const HISTORY = LONG_HISTORY.conversations[0].messages.length;
const REPEAT = option("repeat", 3);
const PARAGRAPHS = option("paragraphs", 0);
const SCENARIO = `!numbered ${DELTAS}${PARAGRAPHS > 0 ? ` !paragraphs ${PARAGRAPHS}` : ""}`;
// An experiment, not the program's behaviour: the store's per-delta save is
// skipped in the page (JSON.stringify of the document answers "{}" at once and
// its setItem does nothing), to show what the rest of the page costs.
const SKIP_SAVES = process.argv.includes("--skip-saves");
const ALL_PACINGS = [
  { name: "as fast as possible", config: { first_delay_ms: 0, delta_delay_ms: 0 } },
  { name: "paced 1 ms (~1,000/s)", config: { first_delay_ms: 0, delta_delay_ms: 1 } },
].slice(process.argv.includes("--paced-only") ? 1 : 0);
// --delay-ms N: one pacing only, N ms between deltas (a rate the page may keep up with).
const DELAY_MS = option("delay-ms", -1);
const PACINGS =
  DELAY_MS >= 0
    ? [{ name: `paced ${DELAY_MS} ms`, config: { first_delay_ms: 0, delta_delay_ms: DELAY_MS } }]
    : ALL_PACINGS;
const HISTORIES = process.argv.includes("--long-history-only") ? [HISTORY] : [0, HISTORY];
const FLOORS_ONLY = process.argv.includes("--floors-only");
const FIXTURE_DIR = path.join(REPO_DIR, "bench/fixtures");
const FIXTURES = (() => {
  const at = process.argv.indexOf("--fixtures");
  if (at < 0) return [];
  const names = process.argv[at + 1];
  const all = fs.readdirSync(FIXTURE_DIR).filter((f) => f.endsWith(".md")).map((f) => f.slice(0, -3)).sort();
  return names === "all" ? all : names.split(",");
})();
// Frames the drawing floor runs for, after this long a settle (the page's own
// scroll to the end of the history is smooth and takes a moment).
const FLOOR_FRAMES = 240;
const FLOOR_SETTLE_MS = 1500;

// Installed in the page before a send. Times every numbered delta at its
// arrival on the channel, once the page's handlers for its slice have
// returned (the store's update and save), once its text is in the DOM (after
// React's render and commit) and at the next animation frame (whose
// rendering update draws it). Also times the store's saving: every JSON.stringify
// of the big document and every localStorage.setItem of it.
// WebKit's clock ticks in whole milliseconds, so single short spans read 0 or
// 1 ms; sums over many are still right on average.
const INSTRUMENT = `
  const state = (window.__QB_BENCH__ = {
    arrival: [], handled: [], dom: [], frame: [], slices: [], frames: [],
    stringify: [], setItem: [], scroll: [], docChars: 0, seen: -1, acc: "", scanned: 0, stopped: false,
  });
  const token = /d(\\d+) /g;
  // Called with a batch as it arrives, then with (batch, from, to, start) once
  // the page's handlers for entries from..to-1, started at \`start\`, have
  // returned (the store's update and save): the channel hands a batch over in
  // slices, drawing in between.
  const deltasOf = new WeakMap();
  window.__QB_IPC_TRACE__ = (batch, from, to, start) => {
    const t = performance.now();
    if (from === undefined) {
      const perEntry = batch.map((entry) => {
        const m = entry[1];
        const fresh = [];
        if (entry.length === 1 || !m || m.type !== "delta" || typeof m.text !== "string") return fresh;
        state.acc += m.text;
        token.lastIndex = state.scanned;
        for (let match; (match = token.exec(state.acc)); state.scanned = token.lastIndex) {
          state.arrival[+match[1]] = t;
          fresh.push(+match[1]);
        }
        return fresh;
      });
      deltasOf.set(batch, perEntry);
      return;
    }
    const perEntry = deltasOf.get(batch);
    if (!perEntry) return;
    const fresh = perEntry.slice(from, to).flat();
    if (!fresh.length) return;
    for (const n of fresh) state.handled[n] = t;
    state.slices.push({ deltas: fresh.length, handler: t - start, first: fresh[0] });
  };
  const area = document.querySelector("main > div");
  // Every animation frame while the benchmark runs: a delta is on screen in
  // the first frame that starts after its text reached the DOM.
  let framePending = [];
  const onFrame = () => {
    const tf = performance.now();
    state.frames.push(tf);
    for (const n of framePending) state.frame[n] = tf;
    framePending = [];
    if (!state.stopped) requestAnimationFrame(onFrame);
  };
  requestAnimationFrame(onFrame);
  new MutationObserver(() => {
    const t = performance.now();
    const list = area.firstElementChild;
    const reply = list && list.children[list.children.length - 2];
    const tail = reply && (reply.textContent || "").slice(-24).match(/d(\\d+)\\s*$/);
    if (!tail || +tail[1] <= state.seen) return;
    for (let n = state.seen + 1; n <= +tail[1]; n++) { state.dom[n] = t; framePending.push(n); }
    state.seen = +tail[1];
  }).observe(area, { subtree: true, childList: true, characterData: true });

  const stringify = JSON.stringify;
  const skipSaves = ${SKIP_SAVES};
  JSON.stringify = function (...args) {
    if (skipSaves && args[0] && Array.isArray(args[0].conversations)) return "{}";
    const t = performance.now();
    const out = stringify.apply(this, args);
    if (typeof out === "string" && out.length > 4096) state.stringify.push(performance.now() - t);
    return out;
  };
  // The message list scrolls its end into view on every change; that needs
  // an up-to-date layout, so this is where the page lays itself out.
  const scrollIntoView = Element.prototype.scrollIntoView;
  Element.prototype.scrollIntoView = function (...args) {
    const t = performance.now();
    const out = scrollIntoView.apply(this, args);
    state.scroll.push(performance.now() - t);
    return out;
  };
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key, value) {
    if (skipSaves && key === ${JSON.stringify(STORAGE_KEY)}) return;
    const t = performance.now();
    const out = setItem.call(this, key, value);
    if (key === ${JSON.stringify(STORAGE_KEY)}) { state.setItem.push(performance.now() - t); state.docChars = value.length; }
    return out;
  };
`;

const COLLECT = `
  const s = window.__QB_BENCH__;
  const count = arguments[0];
  const pick = (a) => Array.from({ length: count }, (_, i) => (a[i] === undefined ? null : a[i]));
  s.stopped = true;
  return { arrival: pick(s.arrival), handled: pick(s.handled), dom: pick(s.dom), frame: pick(s.frame),
           slices: s.slices, frames: s.frames,
           stringify: s.stringify, setItem: s.setItem, scroll: s.scroll, docChars: s.docChars, replyChars: s.acc.length };
`;

// The store's save of the page's current document, in isolation: the copy
// the store makes, JSON.stringify and localStorage.setItem, each timed over
// blocks of ten saves (each with one more delta); the median block is kept,
// so a collection or another process's burst does not skew it.
const SAVE_BENCH = `
  const key = ${JSON.stringify(STORAGE_KEY)};
  const doc = JSON.parse(localStorage.getItem(key));
  const conversation = doc.conversations.find((c) => c.id === doc.activeConversationId);
  const reply = conversation.messages.at(-1);
  const blocks = { copy: [], stringify: [], setItem: [] };
  let chars = 0;
  for (let b = 0; b < arguments[0]; b++) {
    let copy = 0, stringify = 0, setItem = 0;
    for (let i = 0; i < 10; i++) {
      reply.content += "d" + i + " ";
      let t = performance.now();
      const saved = { ...doc, conversations: doc.conversations.map((c) => ({ ...c, messages: c.messages.map((m) => ({ ...m })) })) };
      copy -= t - (t = performance.now());
      const text = JSON.stringify(saved);
      stringify -= t - (t = performance.now());
      localStorage.setItem(key, text);
      setItem -= t - (t = performance.now());
      chars = text.length;
    }
    blocks.copy.push(copy / 10); blocks.stringify.push(stringify / 10); blocks.setItem.push(setItem / 10);
  }
  const median = (a) => a.sort((x, y) => x - y)[a.length >> 1];
  return { blocks: arguments[0], copy: median(blocks.copy), stringify: median(blocks.stringify), setItem: median(blocks.setItem), chars };
`;

// The drawing floor: on every animation frame, one short text more at the end
// of the last bubble and the message list scrolled to its end at once, as the
// stream's deltas do, but with no store update, no save and no React render.
// What the page can draw at best while a reply grows. Answers the frames' times.
// (The list's first child holds the bubbles, its last child is the bottom marker.)
const DRAWING_FLOOR = `
  const [frames, settleMs, done] = arguments;
  const area = document.querySelector("main > div");
  setTimeout(() => {
    const list = area.firstElementChild;
    const bubble = list.children[list.children.length - 2];
    const paragraphs = bubble.querySelectorAll("p");
    const target = paragraphs[paragraphs.length - 1] || bubble;
    const times = [];
    const onFrame = () => {
      times.push(performance.now());
      if (times.length > frames) return done(times);
      target.append(" d" + times.length);
      area.scrollTop = area.scrollHeight;
      requestAnimationFrame(onFrame);
    };
    requestAnimationFrame(onFrame);
  }, settleMs);`;

// The save floor: the stored document written back once per delta at the
// stream's pacing, each time a few characters longer at the end of the last
// message's content, as the store writes it while a reply streams: a long
// constant head joined with a growing tail. Only the setItem calls are timed.
// Timers are too coarse for 1 ms apart, so it waits busily for each delta's
// time (the first plus n times the pacing; a write that overruns makes the
// next ones late, as deltas queue up behind a slow page). Puts the original
// document back at the end.
const SAVE_FLOOR = `
  const [deltas, delayMs] = arguments;
  const key = ${JSON.stringify(STORAGE_KEY)};
  const original = localStorage.getItem(key);
  const doc = JSON.parse(original);
  const content = JSON.stringify(doc.conversations.find((c) => c.id === doc.activeConversationId).messages.at(-1).content);
  const at = original.lastIndexOf(content);
  if (at < 0) throw new Error("the last message's content is not in the stored document");
  // Cut before the content's closing quote: what is added there needs no escaping.
  const end = at + content.length - 1;
  const head = original.slice(0, end);
  const rest = original.slice(end);
  const setItem = [];
  let grown = "", text = original;
  const start = performance.now();
  for (let n = 0; n < deltas; n++) {
    while (performance.now() < start + n * delayMs);
    grown += " d" + n;
    text = head + grown + rest;
    const t = performance.now();
    localStorage.setItem(key, text);
    setItem.push(performance.now() - t);
  }
  const elapsed = performance.now() - start;
  JSON.parse(text); // throws if the written document was not valid JSON
  localStorage.setItem(key, original);
  return { setItem, elapsed, docChars: text.length, restored: localStorage.getItem(key) === original };`;

// When the platform sends each delta at this pacing, as a client that reads
// at once sees it: milliseconds after the first delta. The page's own arrival
// times cannot show a backlog that builds up before the page, so its lag
// behind the platform is estimated against this schedule.
async function platformSchedule(platform, count) {
  const response = await fetch(`${platform.apiBase}/anthropic/v1/messages`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "anthropic-version": "2023-06-01", Authorization: "Bearer qb_test_bench" },
    body: JSON.stringify({ max_tokens: 16, messages: [{ content: `!numbered ${count} schedule`, role: "user" }], model: "m", stream: true }),
  });
  const times = [];
  const decoder = new TextDecoder();
  let text = "";
  for await (const chunk of response.body) {
    const now = performance.now();
    text += decoder.decode(chunk, { stream: true });
    for (let at; (at = text.indexOf('"text_delta"')) >= 0; text = text.slice(at + 12)) times.push(now);
  }
  if (times.length !== count) throw new Error(`the platform sent ${times.length} deltas, not ${count}`);
  return times.map((t) => t - times[0]);
}

function quantile(values, q) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}
const sum = (values) => values.reduce((a, b) => a + b, 0);
const mean = (values) => sum(values) / values.length;
const fmt = (x, width = 7) => (Number.isFinite(x) ? x.toFixed(1).padStart(width) : "n/a".padStart(width));
const perSecond = (gaps) => (gaps.length / sum(gaps)) * 1000;
const describe = (values) =>
  `median ${fmt(quantile(values, 0.5))}  p99 ${fmt(quantile(values, 0.99))}  max ${fmt(Math.max(...values))}  mean ${fmt(mean(values))} ms`;

async function showMainScreen(driver, history) {
  await driver.executeScript(
    `localStorage.clear(); if (arguments[0]) localStorage.setItem(${JSON.stringify(STORAGE_KEY)}, arguments[0]);`,
    history === 0 ? "" : JSON.stringify(LONG_HISTORY),
  );
  await driver.navigate().refresh();
  await waitUntil(
    () => driver.executeScript(`return !!document.querySelector('textarea[aria-label="Message"]')`),
    "the main screen",
    // Generous: on a busy machine the history alone can take a while.
    90000,
  );
}

// The floors with this history, in a page loaded as for a measured run: the
// drawing floor once, the save floor at each pacing measured.
async function measureFloors(driver, history) {
  await showMainScreen(driver, history);
  const times = await driver.executeAsyncScript(DRAWING_FLOOR, FLOOR_FRAMES, FLOOR_SETTLE_MS);
  const saves = [];
  for (const pacing of PACINGS) {
    const save = await driver.executeScript(SAVE_FLOOR, DELTAS, pacing.config.delta_delay_ms);
    if (!save.restored) throw new Error("the save floor did not put the stored document back");
    saves.push({ pacing, ...save });
  }
  return { frameGaps: times.slice(1).map((t, i) => t - times[i]), saves };
}

// One measured stream at the platform's current pacing: fresh page with the
// history, instrument, send, wait.
async function measure(driver, history, schedule) {
  await showMainScreen(driver, history);
  await driver.executeScript(INSTRUMENT);
  const idleFrames = await driver.executeAsyncScript(`
    const done = arguments[0];
    setTimeout(() => done(window.__QB_BENCH__.frames.length), 1000);`);
  const box = await driver.findElement(By.css('textarea[aria-label="Message"]'));
  await box.sendKeys(`${SCENARIO} benchmark`);
  await box.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
  try {
    await waitUntil(
      () => driver.executeScript(`const s = window.__QB_BENCH__; return s.seen === arguments[0] - 1 && s.frame[arguments[0] - 1] !== undefined`, DELTAS),
      `all ${DELTAS} deltas on screen`,
      180000,
      100,
    );
  } catch (error) {
    const seen = await driver.executeScript(
      `const s = window.__QB_BENCH__; return {seen: s.seen, text: document.querySelector("main").innerText.slice(-600)}`,
    );
    error.message += `\npage: ${JSON.stringify(seen)}`;
    throw error;
  }
  const r = await driver.executeScript(COLLECT, DELTAS);
  const missing = ["arrival", "handled", "dom", "frame"].map((k) => r[k].filter((t) => t === null).length);
  if (missing.some(Boolean)) throw new Error(`deltas not timed (arrival, handled, DOM, frame): ${missing}`);
  const since = (key, from = "arrival") => r[key].map((t, i) => t - r[from][i]);
  const tenth = Math.max(1, Math.floor(DELTAS / 10));
  const render = since("dom", "handled");
  return {
    toDom: since("dom"),
    toFrame: since("frame"),
    behindPlatform: r.frame.map((t, i) => t - r.arrival[0] - schedule[i]),
    idleFrames,
    render,
    renderFirst: render.slice(0, tenth),
    renderLast: render.slice(-tenth),
    // Gaps between frames from the first arrival to the last delta's frame.
    frameGaps: r.frames
      .filter((t) => t >= r.arrival[0] && t <= r.frame[DELTAS - 1])
      .map((t, i, a) => (i === 0 ? null : t - a[i - 1]))
      .slice(1),
    slices: r.slices,
    totalMs: r.dom[DELTAS - 1] - r.arrival[0],
    arrivalMs: r.arrival[DELTAS - 1] - r.arrival[0],
    stringify: r.stringify,
    setItem: r.setItem,
    scroll: r.scroll,
    docChars: r.docChars,
    replyChars: r.replyChars,
  };
}

function report(label, runs) {
  const all = (key) => runs.flatMap((run) => run[key]);
  const slices = all("slices");
  console.log(`\n== ${label}: ${runs.length} run(s) of ${DELTAS} deltas, a reply of ${(runs[0].replyChars / 1024).toFixed(1)} K chars`);
  runs.forEach((run, i) =>
    console.log(
      `  run ${i + 1}: delta->DOM ${describe(run.toDom)}; total ${run.totalMs.toFixed(0)} ms ` +
        `(deltas arrived over ${run.arrivalMs.toFixed(0)} ms in ${run.slices.length} slices)`,
    ),
  );
  console.log(`  all runs: delta->DOM      ${describe(all("toDom"))}`);
  console.log(`            delta->frame    ${describe(all("toFrame"))}`);
  console.log(`  platform send->frame, estimated ${describe(all("behindPlatform"))}`);
  console.log(`    (the platform sent the ${DELTAS} deltas over ${runs[0].scheduleMs.toFixed(0)} ms)`);
  console.log(`  where the time goes (main thread, per delta unless said):`);
  const perDelta = (key) => sum(slices.map((d) => d[key])) / sum(slices.map((d) => d.deltas));
  console.log(`    handlers (store update + save)  ${fmt(perDelta("handler"), 6)} ms per delta`);
  console.log(
    `      JSON.stringify of the document ${fmt(mean(all("stringify")), 6)} ms, localStorage.setItem ${fmt(mean(all("setItem")), 6)} ms ` +
      `(${fmt(all("setItem").length / runs.length, 0)} saves per run, document ${(runs.at(-1).docChars / 1024).toFixed(0)} K chars)`,
  );
  const renders = runs.flatMap((run) => run.slices.map((d) => run.render[d.first]));
  console.log(
    `    React render + commit per slice ${fmt(mean(renders), 6)} ms (first tenth of the reply ${fmt(mean(all("renderFirst")), 5)}, ` +
      `last tenth ${fmt(mean(all("renderLast")), 5)}); ${fmt(slices.length / runs.length, 0)} slices per run`,
  );
  console.log(`      of which scrollIntoView (layout) ${fmt(mean(all("scroll")), 6)} ms per call, ${fmt(all("scroll").length / runs.length, 0)} calls per run`);
  const gaps = all("frameGaps");
  console.log(
    `    frames during the stream: ${fmt(perSecond(gaps), 0)} per second (idle: ${fmt(mean(runs.map((r) => r.idleFrames)), 0)}); ` +
      `gap between frames ${describe(gaps)}`,
  );
  console.log(`  total stream time (first arrival to last delta in the DOM): median ${quantile(runs.map((r) => r.totalMs), 0.5).toFixed(0)} ms`);
  return { framesPerSecond: perSecond(gaps), handlerPerDelta: perDelta("handler") };
}

function reportFloors(history, floors) {
  console.log(`\n== floors with the ${history}-message history, no stream`);
  console.log(
    `  drawing (the last bubble one text longer and the list at its end every frame, nothing else), ${floors.frameGaps.length} frames: ` +
      `${fmt(perSecond(floors.frameGaps), 0)} per second; gap between frames ${describe(floors.frameGaps)}`,
  );
  for (const save of floors.saves) {
    console.log(
      `  saving, ${save.pacing.name}: ${save.setItem.length} localStorage.setItem of the document (${(save.docChars / 1024).toFixed(0)} K chars), ` +
        `each a few characters longer: ${describe(save.setItem)} per setItem; all took ${save.elapsed.toFixed(0)} ms`,
    );
  }
}

// The stream's figures as shares of what the page could do at best here, now.
function reportAgainstFloors(figures, floors, pacing) {
  const drawing = perSecond(floors.frameGaps);
  const save = mean(floors.saves.find((s) => s.pacing === pacing).setItem);
  console.log(`  against the floors with this history:`);
  console.log(
    `    frames during the stream ÷ drawing floor: ${fmt(figures.framesPerSecond, 0)} ÷ ${fmt(drawing, 0)} per second = ${(figures.framesPerSecond / drawing).toFixed(2)}`,
  );
  console.log(
    `    handlers per delta ÷ save floor's setItem mean: ${fmt(figures.handlerPerDelta, 0)} ÷ ${fmt(save, 0)} ms = ${(figures.handlerPerDelta / save).toFixed(2)}`,
  );
}

// ---- Replies as models write them (--fixtures) ----

// A fixture cut into deltas as a model's tokens come: a word or a piece of
// one, about four characters, with the white space before it.
function tokenPieces(text) {
  return text.match(/\s*[^\s]{1,4}|\s+/g);
}

// What a reply of this text shows once drawn: table rows, code blocks and
// headings outside code (a shell comment is not a heading).
function expectedShape(text) {
  const shape = { rows: 0, code: 0, headings: 0 };
  let fence = null;
  for (const line of text.split("\n")) {
    const open = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (fence) {
      if (open && open[1][0] === fence[0] && open[1].length >= fence.length)
        fence = null;
    } else if (open) {
      fence = open[1];
      shape.code++;
    } else if (/^#{1,6} /.test(line)) shape.headings++;
    else if (/^\|/.test(line) && !/^\|[\s:|-]+\|?\s*$/.test(line)) shape.rows++;
  }
  return shape;
}

// Installed before a send: times each delta at its arrival on the channel,
// once the page's handlers for it have returned, and at the first change of
// the page after that (its text in the DOM); counts frames, the longest time
// the page's thread was held (a 10 ms timer's gaps) and the last change.
const FIXTURE_INSTRUMENT = `
  const s = (window.__QB_FIX__ = { arrival: [], handled: [], dom: [], frames: [], worst: 0, last: 0, seen: 0, count: 0, stopped: false });
  const deltasOf = new WeakMap();
  window.__QB_IPC_TRACE__ = (batch, from, to) => {
    const t = performance.now();
    if (from === undefined) {
      deltasOf.set(batch, batch.map((entry) => {
        const m = entry[1];
        if (entry.length === 1 || !m || m.type !== "delta") return [];
        s.arrival[s.count] = t;
        return [s.count++];
      }));
      return;
    }
    for (const n of (deltasOf.get(batch) || []).slice(from, to).flat()) s.handled[n] = t;
  };
  new MutationObserver(() => {
    const t = performance.now();
    s.last = t;
    for (; s.seen < s.handled.length && s.handled[s.seen] !== undefined; s.seen++) s.dom[s.seen] = t;
  }).observe(document.querySelector("main"), { subtree: true, childList: true, characterData: true });
  const onFrame = () => { s.frames.push(performance.now()); if (!s.stopped) requestAnimationFrame(onFrame); };
  requestAnimationFrame(onFrame);
  let tick = performance.now();
  const probe = () => { const t = performance.now(); s.worst = Math.max(s.worst, t - tick); tick = t; if (!s.stopped) setTimeout(probe, 10); };
  setTimeout(probe, 10);`;

const FIXTURE_SHAPE = `
  const replies = document.querySelectorAll('main [data-display="markdown"]');
  const reply = replies[replies.length - 1];
  const count = (selector) => reply.querySelectorAll(selector).length;
  return { rows: count("tr"), code: count("pre"), headings: count(":is(h1,h2,h3,h4,h5,h6):not(section.footnotes *)") };`;

// One fixture streamed into a fresh page with the history: delta to DOM, the
// page's answers to a trivial script call made back to back meanwhile, the
// time from the last delta to the last change of the page (the Markdown fully
// drawn), and then the reply's shape, the view's place and a copy.
async function measureFixture(driver, platform, history, name) {
  const text = fs.readFileSync(path.join(FIXTURE_DIR, `${name}.md`), "utf8");
  await platform.control("reply", { pieces: tokenPieces(text) });
  await showMainScreen(driver, history);
  await driver.executeScript(FIXTURE_INSTRUMENT);
  await new Promise((r) => setTimeout(r, 1000));
  const box = await driver.findElement(
    By.css('textarea[aria-label="Message"]'),
  );
  await box.sendKeys(`fixture ${name}`);
  await box.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
  const answers = [];
  const IDLE = `return Array.from(document.querySelectorAll("main button")).some((b) => b.textContent === "Send") && performance.now() - window.__QB_FIX__.last`;
  // Until the reply has ended and the page has not changed for 2 s (60 s at most).
  for (const start = Date.now(); Date.now() - start < 300_000;) {
    const asked = performance.now();
    const quiet = await driver.executeScript(IDLE);
    answers.push(performance.now() - asked);
    if (quiet !== false && quiet > 2000) break;
    if (answers.length > 10 && Date.now() - start > 60_000 + text.length) break;
    await new Promise((r) => setTimeout(r, 20));
  }
  const r =
    await driver.executeScript(`const s = window.__QB_FIX__; s.stopped = true;
    return { arrival: s.arrival, handled: s.handled, dom: s.dom, frames: s.frames, worst: s.worst, last: s.last };`);
  const shape = await driver.executeScript(FIXTURE_SHAPE);
  const atEnd = await viewAtRest(driver);
  const replies = await driver.findElements(
    By.css('main [data-display="markdown"]'),
  );
  const shown = await driver.executeScript(
    "return arguments[0].textContent",
    replies.at(-1),
  );
  const copied = await copyElementText(driver, replies.at(-1));
  const words = (t) => t.replace(/\s+/g, "").length;
  const lastArrival = r.arrival.at(-1);
  return {
    deltas: r.arrival.length,
    toDom: r.dom.map((t, i) => t - r.arrival[i]).filter(Number.isFinite),
    undrawn: r.arrival.length - r.dom.filter(Number.isFinite).length,
    frameGaps: r.frames
      .filter((t) => t >= r.arrival[0] && t <= lastArrival)
      .map((t, i, a) => (i === 0 ? null : t - a[i - 1]))
      .slice(1),
    answers,
    drawnAfterEnd: r.last - lastArrival,
    worst: r.worst,
    shape,
    expected: expectedShape(text),
    atEnd,
    copy: { copied: words(copied), shown: words(shown) },
  };
}

function reportFixture(name, runs, floors) {
  const all = (key) => runs.flatMap((run) => run[key]);
  const drawing = floors ? perSecond(floors.frameGaps) : NaN;
  const ratio = (run) => perSecond(run.frameGaps) / drawing;
  const e = runs[0].expected;
  console.log(
    `\n== ${name}: ${runs.length} run(s) of ${runs[0].deltas} deltas`,
  );
  for (const [i, run] of runs.entries()) {
    const s = run.shape;
    const markdown =
      s.rows === e.rows && s.code === e.code && s.headings === e.headings;
    console.log(
      `  run ${i + 1}: delta->DOM p99 ${fmt(quantile(run.toDom, 0.99))} ms (${run.undrawn} not seen); frames ÷ floor ${ratio(run).toFixed(2)}; ` +
        `script call p99 ${fmt(quantile(run.answers, 0.99))} max ${fmt(Math.max(...run.answers))} ms; ` +
        `last change ${fmt(run.drawnAfterEnd)} ms after the last delta; thread held at most ${fmt(run.worst)} ms; ` +
        `Markdown ${markdown ? "yes" : "NO"} (rows ${s.rows}/${e.rows}, code ${s.code}/${e.code}, headings ${s.headings}/${e.headings}); ` +
        `view at end ${run.atEnd ? "yes" : "NO"}; copy ${run.copy.copied === run.copy.shown ? "whole" : "PARTIAL"} (${run.copy.copied}/${run.copy.shown} chars)`,
    );
  }
  console.log(
    `  all runs: delta->DOM ${describe(all("toDom"))}; script call ${describe(all("answers"))}; ` +
      `frames ÷ floor median ${quantile(runs.map(ratio), 0.5).toFixed(2)}; last change after the last delta median ${fmt(
        quantile(
          runs.map((r) => r.drawnAfterEnd),
          0.5,
        ),
      )} ms`,
  );
}

async function runFixtures(driver, platform) {
  for (const history of HISTORIES) {
    const floors = history === 0 ? null : await measureFloors(driver, history);
    if (floors) reportFloors(history, floors);
    for (const pacing of PACINGS) {
      await platform.control("config", pacing.config);
      console.log(`\n==== ${history}-message history, ${pacing.name}`);
      for (const name of FIXTURES) {
        const runs = [];
        for (let i = 0; i < REPEAT; i++)
          runs.push(await measureFixture(driver, platform, history, name));
        reportFixture(name, runs, floors);
      }
    }
  }
  await platform.control("reply", { pieces: null });
}

async function main() {
  const platform = await startFakePlatform();
  const session = await startSession({ profile: makeProfile() });
  try {
    const { driver } = session;
    const stored = await invoke(driver, "set_api_key", { key: "qb_test_bench" });
    if (!stored.ok) throw new Error(`set_api_key: ${JSON.stringify(stored.error)}`);
    // The save floor holds the page for as long as its deltas take, longer
    // than WebDriver's default 30 s for a script on a slow run.
    await driver.manage().setTimeouts({ script: 300000 });
    if (FIXTURES.length > 0) return await runFixtures(driver, platform);
    for (const history of HISTORIES) {
      // The floors need a history: a bubble to grow and a stored document to write.
      const floors = history === 0 ? null : await measureFloors(driver, history);
      if (floors) reportFloors(history, floors);
      else console.log(`\n== no floors with the empty history (no bubble to grow, no stored document)`);
      if (FLOORS_ONLY) continue;
      for (const pacing of PACINGS) {
        await platform.control("config", pacing.config);
        const schedule = await platformSchedule(platform, DELTAS);
        const runs = [];
        for (let i = 0; i < REPEAT; i++) {
          runs.push({ ...(await measure(driver, history, schedule)), scheduleMs: schedule.at(-1) });
        }
        const figures = report(`${history === 0 ? "empty history" : `${history}-message history`}, ${pacing.name}`, runs);
        if (floors) reportAgainstFloors(figures, floors, pacing);
      }
    }
    if (SKIP_SAVES || FLOORS_ONLY) return;
    // The save alone, on the document as the last run left it.
    const save = await driver.executeScript(SAVE_BENCH, 30);
    console.log(
      `\n== the store's save per delta with the ${HISTORY}-message history (${(save.chars / 1024).toFixed(0)} K chars), ` +
        `median of ${save.blocks} blocks of 10 saves: copy ${save.copy.toFixed(2)} ms, JSON.stringify ${save.stringify.toFixed(2)} ms, ` +
        `localStorage.setItem ${save.setItem.toFixed(2)} ms, in all ${(save.copy + save.stringify + save.setItem).toFixed(2)} ms`,
    );
  } finally {
    await session.quit();
    await platform.stop();
    await stopAll();
    removeProfiles();
  }
}

await main();
