import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { routeChat, type ChatRequest, type ChatResult } from "../providers/transport";
import {
  createConversationStore,
  persistedDocumentText,
  STORAGE_KEY,
  type ChatMessage,
  type ConversationStore,
} from "../store/conversationStore";
import { errorFromRejection, historyOf, sendMessage } from "./sendMessage";

vi.mock("../providers/transport", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../providers/transport")>()),
  routeChat: vi.fn(),
}));

const route = vi.mocked(routeChat);
const EMPTY: ChatResult = { requestId: null, rateLimitRemaining: null, rateLimitTotal: null };
const RECORDED = [
  "createConversation",
  "addMessage",
  "updateMessage",
  "resetReply",
  "setRateLimits",
  "setIsLoading",
] as const;

/** A fresh store whose actions also write themselves into `log`. */
function recordingStore() {
  const store = createConversationStore();
  const log: unknown[][] = [];
  const original = store.getState();
  const wrapped: Partial<ConversationStore> = {};
  for (const name of RECORDED) {
    const action = original[name] as (...args: unknown[]) => unknown;
    (wrapped as Record<string, unknown>)[name] = (...args: unknown[]) => {
      log.push([name, ...args]);
      return action(...args);
    };
  }
  store.setState(wrapped);
  return { store, log };
}

function send(
  store: ReturnType<typeof createConversationStore>,
  input: string,
  credentials = { apiKey: "qb_live_key1234", oauthToken: null as string | null },
) {
  const clearInput = vi.fn();
  const done = sendMessage(input, { store, ...credentials, clearInput });
  return { done, clearInput };
}

/** routeChat's request of the last call. */
function lastRequest(): ChatRequest {
  return route.mock.calls[route.mock.calls.length - 1][2];
}

function messages(store: ReturnType<typeof createConversationStore>): ChatMessage[] {
  const s = store.getState();
  return s.conversations.find((c) => c.id === s.activeConversationId)?.messages ?? [];
}

beforeEach(() => {
  localStorage.clear();
  route.mockReset();
});
afterEach(() => vi.restoreAllMocks());

describe("send sequence", () => {
  it("writes a streamed reply into the store in the order the callbacks arrive", async () => {
    const { store, log } = recordingStore();
    route.mockImplementation(async (_connection, _provider, request) => {
      request.callbacks.onWarning?.("Contains personal data");
      request.callbacks.onDelta("Hel");
      request.callbacks.onDelta("lo");
      request.callbacks.onMessageStop();
      return { requestId: "req-1", rateLimitRemaining: "0", rateLimitTotal: null };
    });

    const { done, clearInput } = send(store, "  hi there \n");
    expect(clearInput).toHaveBeenCalledOnce();
    await done;

    const [user, reply] = messages(store);
    const id = store.getState().activeConversationId;
    expect(log).toEqual([
      ["createConversation"],
      ["addMessage", id, { id: user.id, role: "user", content: "hi there", timestamp: expect.any(Number) }],
      ["addMessage", id, { id: reply.id, role: "assistant", content: "", timestamp: expect.any(Number) }],
      ["setIsLoading", true],
      ["updateMessage", id, reply.id, { warning: "Contains personal data" }],
      ["updateMessage", id, reply.id, { content: "Hel" }],
      ["updateMessage", id, reply.id, { content: "Hello" }],
      ["setRateLimits", "0", null],
      ["setIsLoading", false],
    ]);
    expect(reply).toMatchObject({ content: "Hello", warning: "Contains personal data" });
    expect(store.getState().conversations[0].title).toBe("hi there");
    // Saved by the time Send is back, not an interval later.
    expect(localStorage.getItem(STORAGE_KEY)).toBe(persistedDocumentText(store.getState()));

    const [connection, provider, request] = route.mock.calls[0];
    expect(connection).toEqual({ method: "direct", apiKey: "qb_live_key1234", oauthToken: undefined });
    expect(provider.id).toBe("anthropic");
    expect(request).toMatchObject({
      messages: [{ role: "user", content: "hi there" }],
      model: "claude-sonnet-4-5-20250929",
      maxTokens: 4096,
    });
    expect(request.callbacks.onMessageStart).toBeUndefined();
  });

  it("records an error event, then the rejection, before the loading flag drops", async () => {
    const { store, log } = recordingStore();
    const rejection = {
      kind: "api",
      status: 403,
      code: "CONTENT_BLOCKED",
      message: "Blocked: PII",
      request_id: "req-7",
    };
    route.mockImplementation(async (_c, _p, request) => {
      request.callbacks.onError("CONTENT_BLOCKED", "Blocked: PII", "req-7");
      throw rejection;
    });
    await send(store, "my card is 4111").done;

    const error = { code: "CONTENT_BLOCKED", message: "Blocked: PII", requestId: "req-7" };
    expect(log.slice(-3)).toEqual([
      ["updateMessage", expect.any(String), expect.any(String), { content: "", error }],
      ["updateMessage", expect.any(String), expect.any(String), { content: "", error }],
      ["setIsLoading", false],
    ]);
    expect(messages(store)[1]).toMatchObject({ content: "", error });
  });

  it("keeps the request id member only when the callback was given one", async () => {
    const { store } = recordingStore();
    route.mockImplementationOnce(async (_c, _p, request) => {
      request.callbacks.onError("NO_KEY", "No QuillBrook API key configured.");
      return EMPTY;
    });
    await send(store, "a", { apiKey: "", oauthToken: null }).done;
    expect(messages(store)[1].error).toEqual({ code: "NO_KEY", message: "No QuillBrook API key configured." });
    expect(route.mock.calls[0][0]).toEqual({ method: "direct", apiKey: undefined, oauthToken: undefined });

    route.mockImplementationOnce(async (_c, _p, request) => {
      request.callbacks.onError("STREAM_ERROR", "cut", null);
      return EMPTY;
    });
    await send(store, "b").done;
    expect(messages(store)[3].error).toEqual({ code: "STREAM_ERROR", message: "cut", requestId: null });
  });

  it("a retry starts the reply afresh: the failed attempt's text and error are gone", async () => {
    const { store, log } = recordingStore();
    route.mockImplementation(async (_c, _p, request) => {
      const cb = request.callbacks;
      cb.onDelta("partial ");
      cb.onError("HTTP_503", "Service unavailable", "req-1");
      cb.onAttemptStart?.(2);
      cb.onDelta("fresh");
      cb.onDelta(" reply");
      return EMPTY;
    });
    await send(store, "q").done;

    const reply = messages(store)[1];
    expect(reply.content).toBe("fresh reply");
    expect(reply).not.toHaveProperty("error");
    expect(log).toContainEqual(["resetReply", expect.any(String), reply.id]);
    expect(log).not.toContainEqual(["setRateLimits", null, null]);
  });

  it("sends the history without failed or blank replies, into the active conversation", async () => {
    const { store } = recordingStore();
    const id = store.getState().createConversation();
    const add = (m: Partial<ChatMessage> & Pick<ChatMessage, "id" | "role" | "content">) =>
      store.getState().addMessage(id, { timestamp: 1, ...m });
    add({ id: "a", role: "user", content: "A" });
    add({ id: "b", role: "assistant", content: " B\n" });
    add({ id: "c", role: "user", content: "C" });
    add({ id: "x", role: "assistant", content: "", error: { code: "UNKNOWN", message: "no" } });
    add({ id: "y", role: "assistant", content: "  \n " });
    route.mockResolvedValue(EMPTY);

    await send(store, "D").done;
    expect(lastRequest().messages).toEqual([
      { role: "user", content: "A" },
      { role: "assistant", content: " B\n" },
      { role: "user", content: "C" },
      { role: "user", content: "D" },
    ]);
    expect(store.getState().conversations).toHaveLength(1);
  });

  it("opens a new conversation when the active id names none", async () => {
    const { store } = recordingStore();
    store.getState().setActiveConversation("gone");
    route.mockResolvedValue(EMPTY);
    await send(store, "hello").done;
    expect(store.getState().conversations).toHaveLength(1);
    expect(messages(store).map((m) => m.role)).toEqual(["user", "assistant"]);
    expect(lastRequest().messages).toEqual([{ role: "user", content: "hello" }]);
  });

  it.each([
    ["blank input", " \n\t ", false],
    ["a send already running", "hi", true],
  ])("does nothing for %s", (_name, input, loading) => {
    const { store, log } = recordingStore();
    store.getState().setIsLoading(loading);
    log.length = 0;
    const { done, clearInput } = send(store, input);
    expect(done).toBeNull();
    expect(clearInput).not.toHaveBeenCalled();
    expect(log).toEqual([]);
    expect(route).not.toHaveBeenCalled();
  });

  it("ends the send when its conversation is deleted while the reply streams", async () => {
    const { store } = recordingStore();
    route.mockImplementation(async (_c, _p, request) => {
      store.getState().deleteConversation(store.getState().conversations[0].id);
      request.callbacks.onDelta("late");
      return EMPTY;
    });
    await send(store, "hi").done;
    expect(store.getState().conversations).toEqual([]);
    expect(store.getState().isLoading).toBe(false);
  });
});

describe("history and failure helpers", () => {
  it("historyOf reduces messages to role and content", () => {
    const m: ChatMessage = { id: "1", role: "assistant", content: "ok", timestamp: 5, warning: "w" };
    expect(historyOf([m])).toEqual([{ role: "assistant", content: "ok" }]);
  });

  it.each([
    ["plain text of the shell", "command foo not found", { code: "UNKNOWN", message: "An unexpected error occurred" }],
    [
      "AppError of kind api",
      { kind: "api", status: 500, code: "SERVER", message: "down", request_id: "r-1" },
      { code: "SERVER", message: "down", requestId: "r-1" },
    ],
    [
      "api error with a null request id",
      { kind: "api", status: 502, code: "HTTP_502", message: "bad", request_id: null },
      { code: "HTTP_502", message: "bad", requestId: null },
    ],
    [
      "AppError of kind network",
      { kind: "network", message: "connection reset" },
      { code: "UNKNOWN", message: "connection reset" },
    ],
    [
      "Error raised on the MCP path",
      new Error("MCP initialize failed: HTTP 401"),
      { code: "UNKNOWN", message: "MCP initialize failed: HTTP 401" },
    ],
    ["empty code and message", { code: "", message: "" }, { code: "UNKNOWN", message: "An unexpected error occurred" }],
    ["null", null, { code: "UNKNOWN", message: "An unexpected error occurred" }],
  ])("errorFromRejection: %s", (_name, rejection, expected) => {
    expect(errorFromRejection(rejection)).toStrictEqual(expected);
  });
});
