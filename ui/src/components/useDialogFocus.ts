import { useLayoutEffect, type RefObject } from "react";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The elements of `root` that Tab visits, in order. */
function tabbable(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((e) => e.tabIndex >= 0);
}

/**
 * Keeps the keyboard in a modal dialog while `open`: the focus moves into it
 * (unless one of its fields took it on its own), Tab and Shift+Tab go round
 * its elements, and on closing the focus goes back where it was. `dialog`
 * must be focusable itself (tabIndex -1) for a dialog with nothing to focus.
 * The screen behind is expected to be inert meanwhile, so no click or
 * script moves the focus there.
 */
export function useDialogFocus(open: boolean, dialog: RefObject<HTMLElement | null>): void {
  // A layout effect: it must see the focus before the browser moves it out
  // of the screen that has just turned inert.
  useLayoutEffect(() => {
    const panel = dialog.current;
    if (!open || !panel) return;
    const returnTo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!panel.contains(document.activeElement)) (tabbable(panel)[0] ?? panel).focus();

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Tab" || event.ctrlKey || event.altKey || event.metaKey) return;
      const items = tabbable(panel);
      const active = document.activeElement;
      const outside = !panel.contains(active) || active === panel;
      const [first, last] = [items[0] ?? panel, items[items.length - 1] ?? panel];
      if (event.shiftKey ? outside || active === first : outside || active === last) {
        event.preventDefault();
        (event.shiftKey ? last : first).focus();
      }
    };
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("keydown", onKeyDown);
      // Once this commit has made the screen behind usable again.
      queueMicrotask(() => {
        if (returnTo?.isConnected) returnTo.focus();
      });
    };
  }, [open, dialog]);
}
