// Links to a place in the same reply, such as footnote references and their
// back-links ("#user-content-fn-1"). They are not sent anywhere: a click
// scrolls to the place instead.
import type { MouseEvent } from "react";

/** Whether an address names a place in the page rather than a document. */
export function isFragmentAddress(href: string | undefined): href is string {
  return href !== undefined && href.startsWith("#") && href.length > 1;
}

function idOf(href: string): string {
  try {
    return decodeURIComponent(href.slice(1));
  } catch {
    return href.slice(1);
  }
}

// Every reply numbers its footnotes from 1, so the same id appears once per
// reply: look in the link's own reply first, then ever wider.
function placeFor(link: Element, id: string): Element | undefined {
  for (let scope = link.parentElement; scope; scope = scope.parentElement) {
    const found = Array.from(scope.querySelectorAll("[id]")).find((e) => e.id === id);
    if (found) return found;
  }
  return undefined;
}

/** Click handler of a fragment link: scrolls its place into view and keeps
 *  the web view from navigating. */
export function scrollToFragment(event: MouseEvent<HTMLAnchorElement>): void {
  event.preventDefault();
  const link = event.currentTarget;
  const place = placeFor(link, idOf(link.getAttribute("href") ?? ""));
  place?.scrollIntoView?.({ behavior: "smooth", block: "center" });
}
