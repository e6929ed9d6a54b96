import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { isValidElement, type ReactElement, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../store/conversationStore";
import { markdown } from "./markdown/parser";
import {
  BlockedNotice,
  Bubble,
  DRAW_STEP,
  MAX_CHIPS,
  MessageBubble,
  RedactionChip,
  renderRedacted,
} from "./MessageBubble";

afterEach(cleanup);

function msg(extra: Partial<ChatMessage>): ChatMessage {
  return { id: "m", role: "assistant", content: "", timestamp: 0, ...extra };
}

function display(message: ChatMessage): string | null {
  const { container } = render(<MessageBubble message={message} />);
  const value = container.querySelector("[data-display]")?.getAttribute("data-display") ?? null;
  cleanup();
  return value;
}

/** A readable form of renderRedacted's pieces: text runs as they are, each
 *  chip as {chip: its rule name, key}. */
function pieces(nodes: ReactNode[]): unknown[] {
  return nodes.map((n) => {
    if (!isValidElement(n)) return n;
    expect(n.type).toBe(RedactionChip);
    return { chip: (n as ReactElement<{ ruleName: string }>).props.ruleName, key: n.key };
  });
}

describe("MessageBubble display choice", () => {
  const blocked = { code: "CONTENT_BLOCKED", message: "no" };
  const failed = { code: "HTTP_500", message: "no" };
  it.each([
    ["blocked error wins over everything", msg({ role: "user", content: "[REDACTED: x]", error: blocked }), "blocked"],
    ["blocked code is exact", msg({ error: { code: "content_blocked", message: "no" } }), "error"],
    ["any other error", msg({ role: "user", content: "hi", error: failed }), "error"],
    ["user message, marker not scanned", msg({ role: "user", content: "see [REDACTED: rule]" }), "user"],
    ["reply with a marker", msg({ content: "a [REDACTED:pii] b" }), "redacted"],
    ["marker start is case-sensitive", msg({ content: "a [redacted: pii] b" }), "markdown"],
    ["reply with an unclosed marker stays plain", msg({ content: "a [REDACTED: pii" }), "redacted"],
    ["ordinary reply", msg({ content: "**bold**" }), "markdown"],
    ["reply not yet arrived", msg({ content: "" }), "markdown"],
  ])("%s", (_name, message, expected) => {
    expect(display(message)).toBe(expected);
  });

  it("shows the user's text exactly, with its line breaks and spaces", () => {
    render(<MessageBubble message={msg({ role: "user", content: "line one\n  [REDACTED: x]  *not md*" })} />);
    const bubble = document.querySelector('[data-display="user"]') as HTMLElement;
    expect(bubble.textContent).toBe("line one\n  [REDACTED: x]  *not md*");
    expect(bubble.className).toContain("whitespace-pre-wrap");
    expect(bubble.className).toContain("bg-primary");
  });

  it("shows the error card with its message and request id, never the content", () => {
    render(
      <MessageBubble
        message={msg({ content: "hidden", error: { code: "UNKNOWN", message: "An unexpected error occurred" } })}
      />,
    );
    expect(screen.getByText("Error").className).toContain("text-destructive");
    expect(screen.getByText("An unexpected error occurred")).toBeTruthy();
    expect(screen.queryByText("hidden")).toBeNull();
    expect(screen.queryByText(/Request ID/)).toBeNull();
  });
});

describe("BlockedNotice", () => {
  it.each([
    ["a request id", "req-42", "Request ID: req-42"],
    ["a null request id", null, null],
    ["an empty request id", "", null],
    ["no request id", undefined, null],
  ])("with %s", (_name, requestId, line) => {
    const { container } = render(<BlockedNotice message="PII detected in prompt" requestId={requestId} />);
    expect(screen.getByText("Request Blocked by QuillBrook").className).toContain("text-qb-red");
    expect(screen.getByText("PII detected in prompt")).toBeTruthy();
    expect(screen.queryByText(/^Request ID:/)?.textContent ?? null).toBe(line);
    expect(container.querySelector("svg")).not.toBeNull();
  });
});

describe("renderRedacted", () => {
  it.each([
    [
      "text, marker with spaces, text",
      "Call me at [REDACTED:  phone number  ] tomorrow.",
      ["Call me at ", { chip: "phone number", key: "11" }, " tomorrow."],
    ],
    [
      "two markers back to back",
      "[REDACTED:a][REDACTED: b]",
      [
        { chip: "a", key: "0" },
        { chip: "b", key: "12" },
      ],
    ],
    ["a rule name across lines", "x [REDACTED:\nemail\n] y", ["x ", { chip: "email", key: "2" }, " y"]],
    ["an unclosed marker", "keep [REDACTED: secret", ["keep [REDACTED: secret"]],
    ["an empty marker, then one", "[REDACTED:][REDACTED:x]", ["[REDACTED:]", { chip: "x", key: "11" }]],
    ["a marker opened inside another", "[REDACTED:[REDACTED:x] y", [{ chip: "[REDACTED:x", key: "0" }, " y"]],
    ["no marker", "plain", ["plain"]],
    ["empty text", "", []],
  ])("%s", (_name, text, expected) => {
    expect(pieces(renderRedacted(text))).toEqual(expected);
  });

  it("shows chips inside plain text, not Markdown, with the rule in the tooltip", () => {
    render(<MessageBubble message={msg({ content: "**Name:** [REDACTED: person name ] done" })} />);
    const chip = screen.getByText("[REDACTED]");
    expect(chip.getAttribute("title")).toBe("Redacted by rule: person name");
    expect(chip.className).toEqual(expect.stringContaining("cursor-help"));
    const bubble = document.querySelector('[data-display="redacted"]') as HTMLElement;
    expect(bubble.textContent).toBe("**Name:** [REDACTED] done");
    expect(bubble.querySelector("strong")).toBeNull();
  });
});

describe("hostile redacted replies", () => {
  it("finds no marker among many unclosed ones in time linear in the text", () => {
    const text = "[REDACTED: x ".repeat(50_000);
    expect(renderRedacted(text)).toEqual([text]);
  });

  it("shows more chips than the budget as plain text, and a long text with its chips", () => {
    const many = "[REDACTED:r] ".repeat(MAX_CHIPS + 1);
    render(<MessageBubble message={msg({ content: many })} />);
    let bubble = document.querySelector('[data-display="redacted"]') as HTMLElement;
    expect(bubble.textContent).toBe(many);
    expect(screen.queryByText("[REDACTED]")).toBeNull();
    cleanup();
    const long = `[REDACTED:r] ${"x".repeat(200_000)}`;
    render(<MessageBubble message={msg({ content: long })} />);
    bubble = document.querySelector('[data-display="redacted"]') as HTMLElement;
    expect(screen.getByText("[REDACTED]")).not.toBeNull();
    expect(bubble.textContent).toBe(`[REDACTED] ${"x".repeat(200_000)}`);
  });
});

describe("Markdown replies", () => {
  function renderReply(content: string) {
    render(<MessageBubble message={msg({ content })} />);
    return document.querySelector('[data-display="markdown"]') as HTMLElement;
  }

  it("renders GitHub-flavoured Markdown", () => {
    const bubble = renderReply(
      "# Title\n\n- [x] done\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~old~~ and `code`\n\n```\nblock\n```",
    );
    expect(bubble.querySelector("h1")?.textContent).toBe("Title");
    expect(bubble.querySelector('input[type="checkbox"]')).not.toBeNull();
    expect(bubble.querySelectorAll("td")).toHaveLength(2);
    expect(bubble.querySelector("del")?.textContent).toBe("old");
    expect(bubble.querySelector("pre code")?.textContent).toBe("block\n");
  });

  it("shows raw HTML as text and never creates its elements", () => {
    const bubble = renderReply('Hi <img src=x onerror="alert(1)"> there\n\n<script>alert(2)</script>\n\n<b>bold?</b>');
    expect(bubble.querySelector("img, script, b")).toBeNull();
    expect(bubble.textContent).toContain('<img src=x onerror="alert(1)">');
    expect(bubble.textContent).toContain("<script>alert(2)</script>");
    expect(bubble.textContent).toContain("<b>bold?</b>");
  });

  it.each([
    ["https://example.com/a?b=1", "https://example.com/a?b=1"],
    ["mailto:someone@example.com", "mailto:someone@example.com"],
    ["relative/page", "relative/page"],
    ["javascript:alert(1)", ""],
    ["JaVaScRiPt:alert(1)", ""],
    ["file:///etc/passwd", ""],
    ["data:text/html,hi", ""],
  ])("link %s keeps the address %j and opens in a new window", (address, expected) => {
    const bubble = renderReply(`[click](${address})`);
    const link = bubble.querySelector("a") as HTMLAnchorElement;
    expect(link.textContent).toBe("click");
    // A filtered address is emptied, and an empty address is left out.
    expect(link.getAttribute("href")).toBe(expected === "" ? null : expected);
    expect(link.getAttribute("target")).toBe("_blank");
    expect(link.getAttribute("rel")).toBe("noreferrer");
  });

  it("filters image addresses too", () => {
    const bubble = renderReply("![x](javascript:alert(1)) ![y](https://example.com/i.png)");
    const [bad, good] = Array.from(bubble.querySelectorAll("img"));
    expect(bad.hasAttribute("src")).toBe(false);
    expect(good.getAttribute("src")).toBe("https://example.com/i.png");
  });
});

describe("a streaming Markdown reply", () => {
  it("shows each delta with its change, as it is at the end of the reply, and draws its Markdown once for the deltas that came meanwhile", async () => {
    const parse = vi.spyOn(markdown.block, "parse");
    let content = "Intro with **bold**";
    const { container, rerender } = render(<MessageBubble message={msg({ content })} />);
    const bubble = container.querySelector('[data-display="markdown"]')!;
    expect(bubble.querySelector("strong")?.textContent).toBe("bold");

    parse.mockClear();
    for (const delta of [" and", " *more*", " text"]) {
      content += delta;
      rerender(<MessageBubble message={msg({ content })} />);
      expect(bubble.textContent).toBe(content.replace("**bold**", "bold"));
    }
    expect(bubble.querySelector("em")).toBeNull();
    expect(parse).toHaveBeenCalledTimes(0);

    await waitFor(() => expect(bubble.querySelector("em")?.textContent).toBe("more"));
    expect(parse).toHaveBeenCalledTimes(1);
    parse.mockRestore();
    expect(bubble.querySelector("p")!.textContent).toBe("Intro with bold and more text");
    expect(bubble.innerHTML).toBe(
      render(<MessageBubble message={msg({ content })} />).container.querySelector('[data-display="markdown"]')!
        .innerHTML,
    );
  });
});

describe("a streaming Markdown reply's drawing", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("takes in a bounded step of text at a time when much arrives at once", () => {
    vi.useFakeTimers();
    const { container, rerender } = render(<MessageBubble message={msg({ content: "a" })} />);
    const paragraph = `*${"word ".repeat(99)}end*\n\n`;
    const content = `a\n\n${paragraph.repeat(Math.ceil((3 * DRAW_STEP) / paragraph.length))}`;
    rerender(<MessageBubble message={msg({ content })} />);
    const bubble = container.querySelector('[data-display="markdown"]')!;
    const drawn = () => bubble.querySelectorAll("em").length;
    const seen = [drawn()];
    for (let draw = 0; draw < 5; draw++) {
      act(() => vi.advanceTimersToNextTimer());
      seen.push(drawn());
    }
    // Nothing, then a step of paragraphs per draw until all are drawn; all
    // the text is on screen all along.
    const perStep = Math.floor(DRAW_STEP / paragraph.length);
    expect(seen.slice(0, 3)).toEqual([0, perStep, 2 * perStep]);
    expect(seen[4]).toBe(content.split("*").length >> 1);
    expect(bubble.textContent!.replace(/[*\s]/g, "")).toBe(content.replace(/[*\s]/g, ""));
  });
});

describe("Bubble", () => {
  const skippable = (container: HTMLElement) =>
    container.firstElementChild!.className.includes("[content-visibility:auto]");
  const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

  it("may be skipped out of view only after a frame in its final look", async () => {
    const { container, rerender } = render(
      <Bubble side="assistant" display="markdown" final={false}>
        plain text for now
      </Bubble>,
    );
    await nextFrame();
    expect(skippable(container)).toBe(false);

    rerender(
      <Bubble side="assistant" display="markdown" final>
        <p>rendered</p>
      </Bubble>,
    );
    expect(skippable(container)).toBe(false);
    await nextFrame();
    expect(skippable(container)).toBe(true);
  });
});
