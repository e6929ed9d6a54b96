import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { MessageBubble } from "./MessageBubble";

afterEach(() => {
  cleanup();
  delete (Element.prototype as Partial<Element>).scrollIntoView;
});

const withFootnote = (word: string) => `See this${word === "first" ? "" : " too"}[^1].\n\n[^1]: The ${word} note.`;

it("a footnote link scrolls to its note in the same reply, and the back-link returns, without opening a window", () => {
  const scrolled: Element[] = [];
  // The test DOM has no layout, so no scrollIntoView of its own.
  Element.prototype.scrollIntoView = function (this: Element) {
    scrolled.push(this);
  };
  const { container } = render(
    <>
      <MessageBubble message={{ id: "a", role: "assistant", content: withFootnote("first"), timestamp: 0 }} />
      <MessageBubble message={{ id: "b", role: "assistant", content: withFootnote("second"), timestamp: 0 }} />
    </>,
  );
  const second = container.querySelectorAll('[data-display="markdown"]')[1];
  const reference = second.querySelector("a[data-footnote-ref]") as HTMLAnchorElement;
  expect(reference.getAttribute("href")).toMatch(/^#/);
  expect(reference.hasAttribute("target")).toBe(false);

  expect(fireEvent.click(reference)).toBe(false);
  expect(scrolled).toHaveLength(1);
  expect(scrolled[0].textContent?.trim()).toMatch(/^The second note\./);
  expect(second.contains(scrolled[0])).toBe(true);

  const back = second.querySelector("a[data-footnote-backref]") as HTMLAnchorElement;
  expect(fireEvent.click(back)).toBe(false);
  expect(scrolled[1]).toBe(reference);
});

it("other links still open in a new window", () => {
  const { container } = render(
    <MessageBubble
      message={{ id: "a", role: "assistant", content: "[site](https://example.com) [top](#)", timestamp: 0 }}
    />,
  );
  for (const link of Array.from(container.querySelectorAll("a"))) expect(link.getAttribute("target")).toBe("_blank");
});
