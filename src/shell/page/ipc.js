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
    // Called by the shell with [[id, message], ..., [id]]: a lone id frees the channel.
    deliver(batch) {
      // Benchmarks install this observer to time messages from arrival to screen.
      if (typeof window.__QB_IPC_TRACE__ === "function") window.__QB_IPC_TRACE__(batch);
      for (const entry of batch) {
        const onMessage = channels.get(entry[0]);
        if (onMessage === undefined) continue;
        if (entry.length === 1) {
          channels.delete(entry[0]);
          continue;
        }
        try {
          onMessage(entry[1]);
        } catch (error) {
          console.error(error);
        }
      }
    },
    openChannels() {
      return channels.size;
    },
  };
  Object.defineProperty(window, "__QB_IPC__", { value: Object.freeze(ipc), writable: false, configurable: false });
  // Only Quit ends the program; the page cannot close its window.
  Object.defineProperty(window, "close", { value: () => {}, writable: false, configurable: false });
})("__QB_DOOR_KEY__");
