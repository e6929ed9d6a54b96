import { cleanup, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { ChatMessage } from "../store/conversationStore";
import { MessageBoundary } from "./MessageBoundary";
import { MessageBubble } from "./MessageBubble";

// A reply the renderer cannot draw: its Markdown throws on "boom".
vi.mock("./MarkdownReply", () => ({
  MarkdownReply: ({ text }: { text: string }) => {
    if (text.includes("boom")) throw new Error("cannot render");
    return <p data-testid="markdown">{text}</p>;
  },
  useMarkdownRendererLoaded: () => true,
}));

afterEach(cleanup);

function reply(id: string, content: string): ChatMessage {
  return { id, role: "assistant", content, timestamp: 0 };
}

function list(messages: ChatMessage[]) {
  return messages.map((m) => (
    <MessageBoundary key={m.id} message={m}>
      <MessageBubble message={m} />
    </MessageBoundary>
  ));
}

it("shows a reply that fails to render as its plain text and keeps the other messages", () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const { container, rerender } = render(<>{list([reply("a", "fine"), reply("b", "a *boom*\nline")])}</>);
  expect(container.querySelector('[data-display="plain"]')?.textContent).toBe("a *boom*\nline");
  expect(container.querySelectorAll('[data-testid="markdown"]')).toHaveLength(1);

  // The reply grows into something that renders again.
  rerender(<>{list([reply("a", "fine"), reply("b", "all well")])}</>);
  expect(container.querySelector('[data-display="plain"]')).toBeNull();
  expect(container.querySelectorAll('[data-testid="markdown"]')).toHaveLength(2);
});
