// Sends qualifying link clicks to the system's default handler instead of
// navigating the application's window: a left click without Alt or Meta on a
// link that opens a new window, or any such click with Ctrl or Shift held,
// on an http, https, mailto or tel address.
(() => {
  "use strict";
  const schemes = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link) return;
    const newWindow = link.target === "_blank";
    if (!newWindow && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch {
      return;
    }
    if (!schemes.has(url.protocol)) return;
    event.preventDefault();
    if (window.__QB_IPC__) window.__QB_IPC__.invoke("shell:opener|open_url", { url: url.href }).catch(() => {});
  });
})();
