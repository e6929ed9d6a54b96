// Defines window.__QB_IPC__, the page's door to the native core. Injected by
// the shell before the page's own scripts, into the program's own page only;
// not subject to the page's CSP. Every call carries the door's key, which the
// shell fills in: the core refuses messages without it.
((doorKey) => {
  "use strict";
  if (window.__QB_IPC__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.qb) {
    return;
  }
  const handler = window.webkit.messageHandlers.qb;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const channels = new Map();
  let nextChannelId = 1;

  // Handlers run for at least this long before the page draws a frame: a few
  // messages at a time, and most of each frame left for drawing. When drawing
  // takes longer, the handlers get as long as drawing took, up to the most,
  // so that a backlog still shrinks on a page that is slow to draw.
  const SLICE_MS = 8;
  const MOST_SLICE_MS = 40;
  // A hidden page draws no frames; it waits at most this long between slices.
  const HIDDEN_PAGE_WAIT_MS = 50;
  const now = performance.now.bind(performance);
  // Benchmarks install this observer to time messages from arrival to screen:
  // it sees each batch as it arrives, then each slice once it is handled
  // (the slice's first and end index, and when it started).
  // A failing observer must not stop a delivery half way.
  const trace = (...args) => {
    try {
      if (typeof window.__QB_IPC_TRACE__ === "function") window.__QB_IPC_TRACE__(...args);
    } catch (error) {
      console.error(error);
    }
  };

  // Hands batch[from..] to the channels until the slice is spent; answers the
  // index of the first entry not yet handed over.
  function deliverSlice(batch, from, budget = SLICE_MS) {
    const start = now();
    let at = from;
    while (at < batch.length) {
      const entry = batch[at++];
      const onMessage = channels.get(entry[0]);
      if (onMessage !== undefined) {
        if (entry.length === 1) {
          channels.delete(entry[0]);
        } else {
          try {
            onMessage(entry[1]);
          } catch (error) {
            console.error(error);
          }
        }
      }
      if (now() - start >= budget) break;
    }
    trace(batch, from, at, start);
    return at;
  }

  // Runs `task` once, in the next frame (before it is drawn, so what the task
  // changes is drawn with it), or after a short wait when no frame comes.
  function nextFrame(task) {
    let done = false;
    const once = () => {
      if (done) return;
      done = true;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      task();
    };
    const frame = requestAnimationFrame(once);
    const timer = setTimeout(once, HIDDEN_PAGE_WAIT_MS);
  }

  const ipc = {
    // Resolves with the answer; rejects with the rejection value (object or text).
    invoke(cmd, args) {
      let message;
      try {
        message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (error) {
        return Promise.reject(String(error));
      }
      // The answer comes as JSON text, parsed here so its members keep their order.
      return post(doorKey + " " + message).then((text) => {
        const envelope = typeof text === "string" ? parse(text) : null;
        if (!envelope || typeof envelope !== "object") throw "the call was not answered";
        if (envelope.ok) return envelope.value;
        throw envelope.error;
      });
    },
    createChannel(onMessage) {
      const id = nextChannelId++;
      channels.set(id, onMessage);
      return id;
    },
    // Called by the shell with [[id, message], ..., [id]]: a lone id frees the
    // channel. Handlers run in slices of a few milliseconds; when a batch takes
    // longer, the rest waits for a later task so that the page can draw in
    // between, and the returned promise settles once the whole batch is
    // handled. The shell sends nothing more (no message, no answer) until then.
    deliver(batch) {
      trace(batch);
      const next = deliverSlice(batch, 0);
      if (next === batch.length) return undefined;
      return new Promise((resolve) => {
        let yielded = now();
        const resume = (from) => {
          const drawing = now() - yielded;
          const at = deliverSlice(batch, from, Math.min(MOST_SLICE_MS, Math.max(SLICE_MS, drawing)));
          yielded = now();
          if (at === batch.length) resolve();
          else nextFrame(() => resume(at));
        };
        nextFrame(() => resume(next));
      });
    },
    openChannels() {
      return channels.size;
    },
  };
  Object.defineProperty(window, "__QB_IPC__", { value: Object.freeze(ipc), writable: false, configurable: false });
  // Only Quit ends the program; the page cannot close its window.
  Object.defineProperty(window, "close", { value: () => {}, writable: false, configurable: false });
})("__QB_DOOR_KEY__");
