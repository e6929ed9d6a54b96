// The main column: the active conversation's messages, the warning strip and
// the text box. Split into parts that each subscribe to the little they show,
// so typing does not redraw the messages and a delta redraws only its bubble.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { canSend, sendMessage } from "../flows";
import { findProvider } from "../providers/catalog";
import { useConversationStore, type ChatMessage, type ConversationState } from "../store/conversationStore";
import { MessageBoundary } from "./MessageBoundary";
import { MessageBubble } from "./MessageBubble";
import { composerRef } from "./newConversation";
import { SaveRefusedNotice } from "./SaveRefusedNotice";
import { Button, cn, fieldClasses } from "./ui";
import { useEarlierOnScroll } from "./useEarlierOnScroll";
import { WarningBanner } from "./WarningBanner";

export interface ChatViewProps {
  /** The credentials the root holds in memory. */
  apiKey: string | null;
  oauthToken: string | null;
}

const NO_MESSAGES: readonly ChatMessage[] = [];

/** A view that goes up this long after the user's last input was moved by
 *  the user (a smooth scroll to a footnote takes a few hundred ms). */
const USER_SCROLL_MS = 1000;
const SCROLL_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);

function activeMessages(s: ConversationState): readonly ChatMessage[] {
  return s.conversations.find((c) => c.id === s.activeConversationId)?.messages ?? NO_MESSAGES;
}

function lastWarning(s: ConversationState): string | null {
  const messages = activeMessages(s);
  const last = messages[messages.length - 1];
  return last && last.role === "assistant" && last.warning ? last.warning : null;
}

function EmptyConversation({ label }: { label: string }) {
  const method = useConversationStore((s) => s.connectionMethod);
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2 px-6 text-center text-muted-foreground">
      <p className="text-lg">Start a conversation</p>
      <p className="text-sm">
        Using {label} via {method === "mcp" ? "MCP" : "direct API"}
      </p>
    </div>
  );
}

function MessageArea({ providerLabel }: { providerLabel: string }) {
  const messages = useConversationStore(activeMessages);
  const conversationId = useConversationStore((s) => s.activeConversationId);
  const bottom = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const earlier = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const first = useEarlierOnScroll(messages.length, conversationId, scroller, earlier);

  // The view follows the end of the list: every change of the shown list (a
  // message, a delta, an error, another conversation) brings the newest text
  // into view before the next frame is drawn, and so does any later change of
  // the list's height (a reply's Markdown drawn after its text, a bubble laid
  // out anew as it comes into view, earlier messages drawn above) until the
  // view is moved up; once it is back at the end, it follows again.
  // Scrolling needs an up-to-date layout: asked for at once, it would lay the
  // page out once per delta instead of once per frame.
  const following = useRef(true);
  const frame = useRef(0);
  const followEnd = useCallback(() => {
    if (frame.current !== 0 || !following.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      bottom.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
    });
  }, []);
  useEffect(() => {
    following.current = true;
    followEnd();
  }, [messages, followEnd]);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  // The view leaves the end only when the user moves it up: by the wheel, a
  // key, a touch, the scroll bar or a click (a footnote link). A reply that
  // gets shorter as it is drawn lowers scrollTop too, and must not count;
  // once back at the end, the view follows again.
  const hasMessages = messages.length > 0;
  useEffect(() => {
    const root = scroller.current;
    const content = list.current;
    if (!root || !content || typeof ResizeObserver === "undefined") return;
    let last = root.scrollTop;
    let held = false;
    let moved = -Infinity;
    const byUser = () => held || performance.now() - moved < USER_SCROLL_MS;
    const onScroll = () => {
      if (root.scrollTop + root.clientHeight >= root.scrollHeight - 1) following.current = true;
      else if (root.scrollTop < last && byUser()) following.current = false;
      last = root.scrollTop;
    };
    const onInput = () => {
      moved = performance.now();
    };
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (SCROLL_KEYS.has(event.key) && !target?.closest("textarea, input")) onInput();
    };
    const onPress = () => {
      held = true;
      onInput();
    };
    const onRelease = () => {
      if (held) onInput();
      held = false;
    };
    root.addEventListener("scroll", onScroll, { passive: true });
    root.addEventListener("wheel", onInput, { passive: true });
    root.addEventListener("touchmove", onInput, { passive: true });
    root.addEventListener("pointerdown", onPress);
    window.addEventListener("pointerup", onRelease);
    window.addEventListener("pointercancel", onRelease);
    window.addEventListener("keydown", onKey);
    const observer = new ResizeObserver(followEnd);
    observer.observe(content);
    return () => {
      root.removeEventListener("scroll", onScroll);
      root.removeEventListener("wheel", onInput);
      root.removeEventListener("touchmove", onInput);
      root.removeEventListener("pointerdown", onPress);
      window.removeEventListener("pointerup", onRelease);
      window.removeEventListener("pointercancel", onRelease);
      window.removeEventListener("keydown", onKey);
      observer.disconnect();
    };
  }, [hasMessages, followEnd]);

  return (
    <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto">
      {messages.length === 0 ? (
        <EmptyConversation label={providerLabel} />
      ) : (
        <div ref={list} className="flex flex-col gap-3 px-4 py-5">
          {first > 0 && <div ref={earlier} aria-hidden="true" />}
          {messages.slice(first).map((m) => (
            <MessageBoundary key={m.id} message={m}>
              <MessageBubble message={m} />
            </MessageBoundary>
          ))}
          <div ref={bottom} aria-hidden="true" />
        </div>
      )}
    </div>
  );
}

function LastWarning() {
  const warning = useConversationStore(lastWarning);
  return warning === null ? null : <WarningBanner text={warning} />;
}

function Composer({ apiKey, oauthToken }: ChatViewProps) {
  const [input, setInput] = useState("");
  const isLoading = useConversationStore((s) => s.isLoading);

  const send = () => {
    void sendMessage(input, { store: useConversationStore, apiKey, oauthToken, clearInput: () => setInput("") });
  };
  const onKeyDown = (event: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      send();
    }
  };

  return (
    <div className="flex items-end gap-2 border-t border-border px-4 py-3">
      <textarea
        ref={composerRef}
        rows={2}
        value={input}
        onChange={(e) => setInput(e.target.value)}
        onKeyDown={onKeyDown}
        disabled={isLoading}
        placeholder="Type a message... (Ctrl+Enter to send)"
        aria-label="Message"
        className={cn(fieldClasses, "min-w-0 flex-1 resize-none px-3 py-2 text-sm leading-5 disabled:opacity-60")}
      />
      <Button className="shrink-0" onClick={send} disabled={!canSend(input, isLoading)}>
        {isLoading ? "..." : "Send"}
      </Button>
    </div>
  );
}

/** The chat column. Shows nothing when the selected provider is not in the
 *  catalogue. */
export function ChatView({ apiKey, oauthToken }: ChatViewProps) {
  const provider = useConversationStore((s) => findProvider(s.selectedProvider));
  if (!provider) return <main className="min-w-0 flex-1" />;
  return (
    <main className="flex min-w-0 flex-1 flex-col bg-background">
      <MessageArea providerLabel={provider.label} />
      <LastWarning />
      <SaveRefusedNotice />
      <Composer apiKey={apiKey} oauthToken={oauthToken} />
    </main>
  );
}
