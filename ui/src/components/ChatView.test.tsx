import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { routeChat, type ChatRequest, type ChatResult } from "../providers/transport";
import { useConversationStore, type ChatMessage } from "../store/conversationStore";
import { ChatView } from "./ChatView";
import { fillStorage, resetConversationStore as resetStore } from "./storeFixture";
import { FIRST_SHOWN, MORE_SHOWN } from "./useEarlierOnScroll";

vi.mock("../providers/transport", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../providers/transport")>()),
  routeChat: vi.fn(),
}));

// Counts how often reply text is drawn, to hold the view to one redraw per delta.
const drawn: string[] = [];
// Memoised on its text, as the real one is.
vi.mock("./MarkdownReply", async () => {
  const { memo } = await import("react");
  return {
    MarkdownReply: memo(({ text, tail = "" }: { text: string; tail?: string }) => {
      drawn.push(text + tail);
      return <span>{text + tail}</span>;
    }),
    PlainReply: ({ text }: { text: string }) => <span>{text}</span>,
    useMarkdownRendererLoaded: () => true,
  };
});

const route = vi.mocked(routeChat);
const EMPTY: ChatResult = { requestId: null, rateLimitRemaining: null, rateLimitTotal: null };
const scrollIntoView = vi.fn();

function conversation(id: string, messages: ChatMessage[]) {
  return { id, title: id, messages, createdAt: 0, updatedAt: 0 };
}

function reply(id: string, content: string, warning?: string): ChatMessage {
  return { id, role: "assistant", content, timestamp: 0, ...(warning ? { warning } : {}) };
}

function question(id: string, content: string): ChatMessage {
  return { id, role: "user", content, timestamp: 0 };
}

const store = () => useConversationStore.getState();
const textbox = () => screen.getByPlaceholderText("Type a message... (Ctrl+Enter to send)") as HTMLTextAreaElement;
const sendButton = () => screen.getByRole("button", { name: /^(Send|\.\.\.)$/ }) as HTMLButtonElement;

/** A routeChat that waits until the test finishes the turn. */
function pendingTurn() {
  let request!: ChatRequest;
  let finish!: (result: ChatResult) => void;
  route.mockImplementation((_c, _p, r) => {
    request = r;
    return new Promise((resolve) => (finish = resolve));
  });
  return { request: () => request, finish: (result = EMPTY) => act(async () => finish(result)) };
}

beforeEach(() => {
  route.mockReset();
  drawn.length = 0;
  scrollIntoView.mockReset();
  Element.prototype.scrollIntoView = scrollIntoView;
  resetStore();
});
afterEach(cleanup);

describe("ChatView", () => {
  it.each([
    ["direct", "anthropic", "Using Anthropic (Claude) via direct API"],
    ["mcp", "openai", "Using OpenAI (GPT) via MCP"],
  ])("shows the empty state for method %s", (connectionMethod, selectedProvider, line) => {
    resetStore({ connectionMethod, selectedProvider });
    render(<ChatView apiKey="k" oauthToken={null} />);
    expect(screen.getByText("Start a conversation")).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
    expect(scrollIntoView).not.toHaveBeenCalled();
  });

  it("shows an empty column for a provider the catalogue does not hold", () => {
    resetStore({ selectedProvider: "gemini" });
    const { container } = render(<ChatView apiKey="k" oauthToken={null} />);
    expect(container.textContent).toBe("");
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it("sends with Ctrl+Enter or Meta+Enter, not with Enter or Shift+Enter, and never blank text", async () => {
    route.mockResolvedValue(EMPTY);
    render(<ChatView apiKey="qb_live_12345678" oauthToken={null} />);

    fireEvent.change(textbox(), { target: { value: "  \n " } });
    expect(sendButton().disabled).toBe(true);
    fireEvent.keyDown(textbox(), { key: "Enter", ctrlKey: true });
    expect(route).not.toHaveBeenCalled();
    expect(textbox().value).toBe("  \n ");

    fireEvent.change(textbox(), { target: { value: "hello" } });
    expect(fireEvent.keyDown(textbox(), { key: "Enter" })).toBe(true);
    expect(fireEvent.keyDown(textbox(), { key: "Enter", shiftKey: true })).toBe(true);
    expect(route).not.toHaveBeenCalled();

    expect(fireEvent.keyDown(textbox(), { key: "Enter", ctrlKey: true })).toBe(false);
    expect(route).toHaveBeenCalledTimes(1);
    await act(async () => {}); // the first turn completes
    fireEvent.change(textbox(), { target: { value: "again" } });
    fireEvent.keyDown(textbox(), { key: "Enter", metaKey: true });
    expect(route).toHaveBeenCalledTimes(2);
  });

  it("streams a reply into a new conversation while Send shows ... and the box is locked", async () => {
    const turn = pendingTurn();
    render(<ChatView apiKey="qb_live_12345678" oauthToken={null} />);
    fireEvent.change(textbox(), { target: { value: "  What is PII?  " } });
    fireEvent.click(sendButton());

    expect(textbox().value).toBe("");
    expect(textbox().disabled).toBe(true);
    expect(sendButton().textContent).toBe("...");
    expect(sendButton().disabled).toBe(true);
    expect(store().conversations[0].title).toBe("What is PII?");
    expect(screen.getByText("What is PII?")).toBeTruthy();

    act(() => turn.request().callbacks.onDelta("Personal "));
    expect(screen.getByText("Personal")).toBeTruthy();
    act(() => turn.request().callbacks.onDelta("data."));
    expect(screen.getByText("Personal data.")).toBeTruthy();
    // In the next frame, once for the question, the reply and both deltas.
    expect(scrollIntoView).not.toHaveBeenCalled();
    await waitFor(() => expect(scrollIntoView).toHaveBeenCalledWith({ behavior: "smooth", block: "end" }));
    expect(scrollIntoView).toHaveBeenCalledTimes(1);

    await turn.finish({ requestId: "r", rateLimitRemaining: "9", rateLimitTotal: "10" });
    expect(sendButton().textContent).toBe("Send");
    expect(textbox().disabled).toBe(false);
    expect(store()).toMatchObject({ rateLimitRemaining: "9", rateLimitTotal: "10", isLoading: false });
  });

  it("shows a plain-text rejection as the error card with the fixed message", async () => {
    route.mockRejectedValue("command send_message_stream not found");
    render(<ChatView apiKey="qb_live_12345678" oauthToken={null} />);
    fireEvent.change(textbox(), { target: { value: "hi" } });
    await act(async () => fireEvent.click(sendButton()));
    expect(screen.getByText("Error")).toBeTruthy();
    expect(screen.getByText("An unexpected error occurred")).toBeTruthy();
    expect(screen.queryByText(/Request ID/)).toBeNull();
    expect(screen.getByText("hi")).toBeTruthy();
  });

  it("keeps a running reply in its own conversation when another is made active", async () => {
    resetStore({ conversations: [conversation("other", [question("o1", "old")])], activeConversationId: null });
    const turn = pendingTurn();
    render(<ChatView apiKey="qb_live_12345678" oauthToken={null} />);
    fireEvent.change(textbox(), { target: { value: "new" } });
    fireEvent.click(sendButton());
    const sending = store().activeConversationId as string;

    act(() => store().setActiveConversation("other"));
    fireEvent.change(textbox(), { target: { value: "x" } });
    expect(sendButton().disabled).toBe(true);
    act(() => turn.request().callbacks.onDelta("answer"));
    await turn.finish();

    expect(screen.queryByText("answer")).toBeNull();
    expect(store().conversations.find((c) => c.id === sending)?.messages[1].content).toBe("answer");
    expect(store().conversations.find((c) => c.id === "other")?.messages).toHaveLength(1);
    expect(sendButton().disabled).toBe(false);
  });
});

describe("the view at the end", () => {
  // The engine's size observer, driven by the test: `resize` tells it that
  // the message list changed its height with no change of the messages (a
  // reply's Markdown drawn after its text, a bubble laid out anew).
  let resize: () => void;
  beforeEach(() => {
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          resize = () => act(() => callback());
        }
        observe() {}
        disconnect() {}
      },
    );
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });
  const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

  const tallView = () => {
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockReturnValue(5000);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(500);
    const view = document.querySelector<HTMLElement>(".overflow-y-auto")!;
    return (top: number) => {
      view.scrollTop = top;
      fireEvent.scroll(view);
    };
  };

  it.each<[string, () => void, boolean]>([
    ["the wheel", () => fireEvent.wheel(document.querySelector(".overflow-y-auto")!, { deltaY: -100 }), false],
    [
      "a click in the view (a footnote link)",
      () => {
        fireEvent.pointerDown(document.querySelector(".overflow-y-auto")!);
        fireEvent.pointerUp(window);
      },
      false,
    ],
    ["a key", () => fireEvent.keyDown(document.body, { key: "PageUp" }), false],
    [
      "a key typed into the text box",
      () => fireEvent.keyDown(screen.getByLabelText("Message"), { key: "ArrowUp" }),
      true,
    ],
    ["nothing: the reply got shorter as it was drawn", () => {}, true],
  ])(
    "follows the list's growth after the view went up after %s: %s, and again once it is back at the end",
    async (_name, input, follows) => {
      resetStore({
        conversations: [conversation("c", [question("q", "hi"), reply("r", "hello")])],
        activeConversationId: "c",
      });
      render(<ChatView apiKey="k" oauthToken={null} />);
      await nextFrame();
      expect(scrollIntoView).toHaveBeenCalledTimes(1);
      resize();
      await nextFrame();
      expect(scrollIntoView).toHaveBeenCalledTimes(2);

      const scrollTo = tallView();
      scrollTo(4500);
      input();
      scrollTo(4000);
      resize();
      await nextFrame();
      expect(scrollIntoView).toHaveBeenCalledTimes(follows ? 3 : 2);

      scrollTo(4500);
      resize();
      await nextFrame();
      expect(scrollIntoView).toHaveBeenCalledTimes(follows ? 4 : 3);
    },
  );
});

describe("warning strip", () => {
  const strip = () => screen.queryByText("Contains personal data");

  it("shows only the last message's warning; × dismisses until the warning goes and comes back", () => {
    resetStore({
      conversations: [conversation("c", [question("u1", "q"), reply("r1", "a", "Contains personal data")])],
      activeConversationId: "c",
    });
    render(<ChatView apiKey="k" oauthToken={null} />);
    expect(strip()).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Dismiss warning" }));
    expect(strip()).toBeNull();

    act(() => store().addMessage("c", question("u2", "next")));
    expect(strip()).toBeNull();
    act(() => store().addMessage("c", reply("r2", "b", "Contains personal data")));
    expect(strip()).toBeTruthy();
  });

  it("an earlier reply's warning is not shown once another message follows", () => {
    resetStore({
      conversations: [conversation("c", [reply("r1", "a", "Contains personal data"), question("u2", "q")])],
      activeConversationId: "c",
    });
    render(<ChatView apiKey="k" oauthToken={null} />);
    expect(strip()).toBeNull();
  });

  it("stays dismissed when only the text changes between conversations", () => {
    resetStore({
      conversations: [
        conversation("a", [reply("ra", "x", "Contains personal data")]),
        conversation("b", [reply("rb", "y", "Mentions a competitor")]),
      ],
      activeConversationId: "a",
    });
    render(<ChatView apiKey="k" oauthToken={null} />);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss warning" }));
    act(() => store().setActiveConversation("b"));
    expect(screen.queryByText("Mentions a competitor")).toBeNull();
  });

  it("appears as soon as a warning event arrives, before any text", () => {
    const turn = pendingTurn();
    render(<ChatView apiKey="qb_live_12345678" oauthToken={null} />);
    fireEvent.change(textbox(), { target: { value: "hi" } });
    fireEvent.click(sendButton());
    act(() => turn.request().callbacks.onWarning?.("Contains personal data"));
    expect(strip()).toBeTruthy();
    act(() => turn.request().callbacks.onDelta("still here"));
    expect(strip()).toBeTruthy();
    expect(screen.getByText("still here")).toBeTruthy();
  });
});

describe("storage full", () => {
  afterEach(() => vi.restoreAllMocks());

  it("says the conversations are no longer saved while writes are refused, and stops once one succeeds", async () => {
    const storage = fillStorage();
    const turn = pendingTurn();
    render(<ChatView apiKey="qb_live_12345678" oauthToken={null} />);
    expect(screen.queryByRole("alert")).toBeNull();

    fireEvent.change(textbox(), { target: { value: "hi" } });
    fireEvent.click(sendButton());
    const notice = screen.getByRole("alert");
    expect(notice.textContent).toMatch(/^Conversations are no longer being saved/);
    expect(notice.textContent).toMatch(/Delete conversations/);
    expect(notice.querySelector("button")).toBeNull();

    act(() => turn.request().callbacks.onDelta("Hel"));
    expect(screen.getByRole("alert")).toBe(notice);
    storage.full = false;
    // The reply's pieces are saved at its end at the latest.
    act(() => turn.request().callbacks.onDelta("lo"));
    await turn.finish();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("redraw budget", () => {
  it("a delta on a 500-message conversation redraws the streaming reply only; typing redraws none", () => {
    const history: ChatMessage[] = [];
    for (let i = 0; i < 250; i++) history.push(question(`u${i}`, `question ${i}`), reply(`r${i}`, `answer ${i}`));
    history.push(question("last", "one more"), reply("live", "Hel"));
    resetStore({ conversations: [conversation("c", history)], activeConversationId: "c" });

    render(<ChatView apiKey="k" oauthToken={null} />);
    expect(drawn).toHaveLength(251);

    drawn.length = 0;
    act(() => store().updateMessage("c", "live", { content: "Hello" }));
    expect(drawn).toEqual(["Hello"]);

    drawn.length = 0;
    fireEvent.change(textbox(), { target: { value: "typing" } });
    expect(drawn).toEqual([]);
  });
});

describe("a long conversation", () => {
  // The engine's visibility observer, driven by the test: `reveal` tells the
  // latest observer that the element above the first drawn message came into view.
  let reveal: (() => void) | null;
  beforeEach(() => {
    reveal = null;
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(private callback: (entries: { isIntersecting: boolean }[]) => void) {
          reveal = () => act(() => this.callback([{ isIntersecting: true }]));
        }
        observe() {}
        disconnect() {}
      },
    );
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const many = (prefix: string, n: number) =>
    Array.from({ length: n }, (_, i) => reply(`${prefix}${i}`, `${prefix} ${i}`));
  const drawnTexts = () => Array.from(document.querySelectorAll('[data-display="markdown"]'), (e) => e.textContent);
  const newest = (prefix: string, n: number, shown: number) =>
    many(prefix, n)
      .slice(n - shown)
      .map((m) => m.content);

  it("draws the newest messages first and earlier ones as the user scrolls up to them", () => {
    const total = FIRST_SHOWN + MORE_SHOWN + 10;
    resetStore({
      conversations: [conversation("c", many("m", total)), conversation("d", many("n", FIRST_SHOWN + 10))],
      activeConversationId: "c",
    });
    render(<ChatView apiKey="k" oauthToken={null} />);
    expect(drawnTexts()).toEqual(newest("m", total, FIRST_SHOWN));

    reveal!();
    expect(drawnTexts()).toHaveLength(FIRST_SHOWN + MORE_SHOWN);
    act(() => store().addMessage("c", reply("new", "newest")));
    expect(drawnTexts()).toHaveLength(FIRST_SHOWN + MORE_SHOWN + 1);
    expect(drawnTexts().at(-1)).toBe("newest");
    reveal!();
    expect(drawnTexts()).toHaveLength(total + 1);
    expect(drawnTexts()[0]).toBe("m 0");

    // Another conversation starts again from its newest messages.
    act(() => store().setActiveConversation("d"));
    expect(drawnTexts()).toEqual(newest("n", FIRST_SHOWN + 10, FIRST_SHOWN));
  });

  it("draws no batch into another conversation when the last one's observer answers late", () => {
    resetStore({
      conversations: [conversation("c", many("m", FIRST_SHOWN * 3)), conversation("d", many("n", FIRST_SHOWN * 3))],
      activeConversationId: "c",
    });
    render(<ChatView apiKey="k" oauthToken={null} />);
    // An answer the engine had queued for the first conversation's observer
    // when the user switched.
    const queued = reveal!;
    act(() => store().setActiveConversation("d"));
    queued();
    expect(drawnTexts()).toEqual(newest("n", FIRST_SHOWN * 3, FIRST_SHOWN));
  });

  // A conversation taller than its view (5,000 px in a 500 px view), shown
  // from its top; `scrollTo` moves the view as the user or the glide would.
  function showTallConversation() {
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockReturnValue(5000);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(500);
    resetStore({ conversations: [conversation("c", many("m", FIRST_SHOWN * 3))], activeConversationId: "c" });
    render(<ChatView apiKey="k" oauthToken={null} />);
    const list = document.querySelector<HTMLElement>(".overflow-y-auto")!;
    return (top: number) => {
      list.scrollTop = top;
      fireEvent.scroll(list);
    };
  }

  it.each([
    ["once the view glides to the end", [2000, 4500]],
    ["once the user scrolls up before the view got to the end", [2000, 1500]],
  ])("draws the first earlier batch only %s", (_, [partWay, armed]) => {
    const scrollTo = showTallConversation();
    expect(reveal).toBeNull();
    scrollTo(partWay);
    expect(reveal).toBeNull();
    scrollTo(armed);
    reveal!();
    expect(drawnTexts()).toHaveLength(FIRST_SHOWN + MORE_SHOWN);
  });
});
