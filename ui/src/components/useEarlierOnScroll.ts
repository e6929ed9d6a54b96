// A long conversation is drawn from its newest messages: at first the last
// FIRST_SHOWN, and earlier ones a batch at a time as the user scrolls up to
// them. Drawing thousands of replies at once would hold up the main screen for
// seconds and keep their elements in memory for the whole run.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

export const FIRST_SHOWN = 60;
export const MORE_SHOWN = 60;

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
  const [range, setRange] = useState({ conversationId, first: Math.max(0, count - FIRST_SHOWN) });
  let first = range.first;
  if (range.conversationId !== conversationId) {
    first = Math.max(0, count - FIRST_SHOWN);
    setRange({ conversationId, first });
  }
  // The distance from the list's end to the scrolled position, kept while
  // earlier messages are drawn above so that the view does not jump.
  const fromEnd = useRef<number | null>(null);

  useEffect(() => {
    const target = sentinel.current;
    const root = scroller.current;
    if (!observable || first === 0 || !target || !root) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        observer.disconnect();
        fromEnd.current = root.scrollHeight - root.scrollTop;
        setRange((w) => ({ ...w, first: Math.max(0, w.first - MORE_SHOWN) }));
      },
      { root, rootMargin: "600px 0px 0px 0px" },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [observable, first, scroller, sentinel]);

  useLayoutEffect(() => {
    const root = scroller.current;
    if (fromEnd.current === null || !root) return;
    root.scrollTop = root.scrollHeight - fromEnd.current;
    fromEnd.current = null;
  }, [first, scroller]);

  // Without the observer (an old engine, tests) everything is drawn.
  return observable ? first : 0;
}
