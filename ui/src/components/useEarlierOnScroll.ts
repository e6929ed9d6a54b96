// A long conversation is drawn from its newest messages: at first the last
// FIRST_SHOWN, and earlier ones a batch at a time as the user scrolls up to
// them. Drawing thousands of replies at once would hold up the main screen for
// seconds and keep their elements in memory for the whole run.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

export const FIRST_SHOWN = 24;
export const MORE_SHOWN = 24;

/** Whether `root` shows the end of its content. */
function atEnd(root: HTMLElement): boolean {
  return root.scrollTop + root.clientHeight >= root.scrollHeight - 1;
}

/**
 * The index of the first message to draw, for a list of `count` messages in
 * the conversation `conversationId`, shown in `scroller`; `sentinel` is an
 * element drawn above the first message while earlier ones are left out.
 * Messages added at the end are always drawn.
 */
export function useEarlierOnScroll(
  count: number,
  conversationId: string | null,
  scroller: RefObject<HTMLElement | null>,
  sentinel: RefObject<HTMLElement | null>,
): number {
  const observable = typeof IntersectionObserver !== "undefined";
  const [range, setRange] = useState({ conversationId, first: Math.max(0, count - FIRST_SHOWN), armed: false });
  let { first, armed } = range;
  if (range.conversationId !== conversationId) {
    first = Math.max(0, count - FIRST_SHOWN);
    armed = false;
    setRange({ conversationId, first, armed });
  }
  // The first drawn message and its place in the list, kept while earlier
  // messages are drawn above it: the view then moves down by as much as that
  // message did, so it does not jump, whatever the user scrolled meanwhile.
  const anchor = useRef<{ element: HTMLElement; top: number } | null>(null);

  // A conversation opens at its top and glides to its end: earlier messages
  // are drawn only once the view has been at the end or the user has
  // scrolled up, else every opening would draw a batch nobody asked for.
  useEffect(() => {
    const root = scroller.current;
    if (!observable || armed || first === 0 || !root) return;
    let last = root.scrollTop;
    const arm = () => {
      const movedUp = root.scrollTop < last;
      last = root.scrollTop;
      if (movedUp || atEnd(root)) setRange((r) => (r.conversationId === conversationId ? { ...r, armed: true } : r));
    };
    arm();
    root.addEventListener("scroll", arm, { passive: true });
    return () => root.removeEventListener("scroll", arm);
  }, [observable, armed, first, conversationId, scroller]);

  useEffect(() => {
    const target = sentinel.current;
    const root = scroller.current;
    if (!observable || !armed || first === 0 || !target || !root) return;
    // An answer the engine queued before this observer was let go (another
    // conversation shown, or a batch already drawn) belongs to what was shown
    // then: it must neither draw a batch nor move the view.
    let current = true;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!current || !entries.some((e) => e.isIntersecting)) return;
        observer.disconnect();
        const element = target.nextElementSibling;
        if (element instanceof HTMLElement) anchor.current = { element, top: element.offsetTop };
        setRange((r) => ({ ...r, first: Math.max(0, r.first - MORE_SHOWN) }));
      },
      { root, rootMargin: "600px 0px 0px 0px" },
    );
    observer.observe(target);
    return () => {
      current = false;
      observer.disconnect();
    };
  }, [observable, armed, first, conversationId, scroller, sentinel]);

  useLayoutEffect(() => {
    const root = scroller.current;
    const kept = anchor.current;
    anchor.current = null;
    if (kept && root) root.scrollTop += kept.element.offsetTop - kept.top;
  }, [first, scroller]);

  // Without the observer (an old engine, tests) everything is drawn.
  return observable ? first : 0;
}
