import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  BEFORE_CLOSE_EVENT,
  createConversationStore,
  defaultModelFor,
  loadState,
  newId,
  persistedDocumentText,
  SAVE_INTERVAL_MS,
  saveState,
  STORAGE_KEY,
  titleFromContent,
  useConversationStore,
  type ChatMessage,
  type ConversationStore,
  type PersistedState,
} from "./conversationStore";
import { fillStorage } from "../components/storeFixture";

const NOW = 1_700_000_000_000;

function stored(): PersistedState {
  return JSON.parse(localStorage.getItem(STORAGE_KEY) as string);
}

function message(id: string, role: ChatMessage["role"], content: string): ChatMessage {
  return { id, role, content, timestamp: NOW };
}

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("defaultModelFor and newId", () => {
  it.each([
    ["anthropic", "claude-sonnet-4-5-20250929"],
    ["openai", "gpt-4o"],
    ["mistral", "mistral-large-latest"],
    ["nope", "gpt-4o"],
    ["", "gpt-4o"],
  ])("%j -> %s", (provider, model) => expect(defaultModelFor(provider)).toBe(model));

  it("makes distinct version-4 UUIDs, also where randomUUID is missing", () => {
    const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
    expect(newId()).toMatch(uuid);
    expect(newId()).not.toBe(newId());
    const { getRandomValues } = crypto;
    vi.stubGlobal("crypto", { getRandomValues: getRandomValues.bind(crypto) });
    expect(newId()).toMatch(uuid);
  });
});

describe("title rule", () => {
  const fifty = "a".repeat(50);
  it.each([
    ["short text unchanged", "Hello", "Hello"],
    ["exactly 50 units unchanged", fifty, fifty],
    ["51 units cut to 50 plus dots", fifty + "b", fifty + "..."],
    ["pair split by the cut loses its high half", "a".repeat(49) + "😀tail", "a".repeat(49) + "..."],
    ["pair ending at unit 50 kept whole", "a".repeat(48) + "😀tail", "a".repeat(48) + "😀..."],
  ])("%s", (_name, content, title) => {
    expect(titleFromContent(content)).toBe(title);
  });

  it("names a conversation after its first user message only", () => {
    const store = createConversationStore();
    const first = store.getState().createConversation();
    store.getState().addMessage(first, message("m1", "user", fifty + "b"));
    store.getState().addMessage(first, message("m2", "user", "later"));
    expect(store.getState().conversations[0].title).toBe(fifty + "...");
    expect(store.getState().conversations[0].title).toHaveLength(53);

    const second = store.getState().createConversation();
    store.getState().addMessage(second, message("m3", "assistant", "I start"));
    store.getState().addMessage(second, message("m4", "user", "then me"));
    expect(store.getState().conversations[0].title).toBe("New conversation");
  });
});

describe("actions", () => {
  it("creates conversations newest first, makes each active and saves before subscribers hear of it", () => {
    const store = createConversationStore();
    const seen: (string | null)[] = [];
    store.subscribe((state) => {
      seen.push(stored().activeConversationId);
      expect(stored().conversations).toHaveLength(state.conversations.length);
    });
    const a = store.getState().createConversation();
    vi.setSystemTime(NOW + 5);
    const b = store.getState().createConversation();

    const state = store.getState();
    expect(state.conversations.map((c) => c.id)).toEqual([b, a]);
    expect(state.activeConversationId).toBe(b);
    expect(state.conversations[0]).toEqual({
      id: b,
      title: "New conversation",
      messages: [],
      createdAt: NOW + 5,
      updatedAt: NOW + 5,
    });
    expect(seen).toEqual([a, b]);
  });

  it.each([
    ["the active one while others remain", 0, 1],
    ["the only one", 0, null],
    ["another one", 2, 0],
  ])("deleteConversation of %s", (name, deleteIndex, activeIndexAfter) => {
    const store = createConversationStore();
    const count = name === "the only one" ? 1 : 3;
    for (let i = 0; i < count; i++) store.getState().createConversation();
    const ids = store.getState().conversations.map((c) => c.id); // newest first; ids[0] is active
    store.getState().deleteConversation(ids[deleteIndex]);
    const expected = activeIndexAfter === null ? null : ids[activeIndexAfter];
    expect(store.getState().activeConversationId).toBe(expected);
    expect(store.getState().conversations.map((c) => c.id)).toEqual(ids.filter((_, i) => i !== deleteIndex));
    expect(stored().activeConversationId).toBe(expected);
  });

  it.each([
    ["mistral", "mistral-large-latest"],
    ["openai", "gpt-4o"],
    ["unheard-of", "gpt-4o"],
  ])("setSelectedProvider(%s) selects %s", (provider, model) => {
    const store = createConversationStore();
    store.getState().setSelectedModel("custom");
    store.getState().setSelectedProvider(provider);
    expect(store.getState()).toMatchObject({ selectedProvider: provider, selectedModelId: model });
    expect(stored()).toMatchObject({ selectedProvider: provider, selectedModelId: model });
  });

  it("appends messages without moving the conversation and stamps updatedAt", () => {
    const store = createConversationStore();
    const older = store.getState().createConversation();
    store.getState().createConversation();
    vi.setSystemTime(NOW + 100);
    store.getState().addMessage(older, message("m1", "user", "hi"));
    const [first, second] = store.getState().conversations;
    expect(second.id).toBe(older);
    expect(second.messages).toEqual([message("m1", "user", "hi")]);
    expect(second.updatedAt).toBe(NOW + 100);
    expect(first.updatedAt).toBe(NOW);
  });

  it("merges patches without removing members, and stamps the conversation even when the message is missing", () => {
    const store = createConversationStore();
    const id = store.getState().createConversation();
    store.getState().addMessage(id, message("r1", "assistant", "partial"));
    const error = { code: "UNKNOWN", message: "boom", requestId: "req-1" };
    store.getState().updateMessage(id, "r1", { content: "", error });
    store.getState().updateMessage(id, "r1", { content: "retried text", warning: undefined });
    expect(store.getState().conversations[0].messages[0]).toEqual({
      ...message("r1", "assistant", "retried text"),
      error,
    });

    vi.setSystemTime(NOW + 7);
    const before = store.getState().conversations[0].messages;
    store.getState().updateMessage(id, "nope", { content: "x" });
    expect(store.getState().conversations[0].messages).toEqual(before);
    expect(store.getState().conversations[0].updatedAt).toBe(NOW + 7);
  });

  it("resetReply empties the text and drops the error, keeps the warning and saves", () => {
    const store = createConversationStore();
    const id = store.getState().createConversation();
    store.getState().addMessage(id, message("u1", "user", "hi"));
    store.getState().addMessage(id, message("r1", "assistant", ""));
    const untouched = store.getState().conversations[0].messages[0];
    store.getState().updateMessage(id, "r1", {
      content: "half",
      warning: "careful",
      error: { code: "HTTP_503", message: "busy", requestId: null },
    });
    vi.setSystemTime(NOW + 5);
    store.getState().resetReply(id, "r1");

    const [user, reply] = store.getState().conversations[0].messages;
    expect(user).toBe(untouched);
    expect(reply).toEqual({ ...message("r1", "assistant", ""), warning: "careful" });
    expect("error" in reply).toBe(false);
    expect(store.getState().conversations[0].updatedAt).toBe(NOW + 5);
    expect(stored().conversations[0].messages[1]).toEqual(reply);
  });

  it("notifies and saves even when an id matches nothing", () => {
    const store = createConversationStore();
    const listener = vi.fn();
    store.subscribe(listener);
    store.getState().addMessage("missing", message("m", "user", "x"));
    store.getState().deleteConversation("missing");
    store.getState().setActiveConversation("missing");
    expect(listener).toHaveBeenCalledTimes(3);
    expect(stored().activeConversationId).toBe("missing");
  });

  it("keeps rate limits and the loading flag out of storage; a restart starts them afresh", () => {
    const store = createConversationStore();
    store.getState().setConnectionMethod("mcp");
    const before = localStorage.getItem(STORAGE_KEY);
    store.getState().setRateLimits("10", "100");
    store.getState().setIsLoading(true);
    expect(store.getState()).toMatchObject({ rateLimitRemaining: "10", rateLimitTotal: "100", isLoading: true });
    expect(localStorage.getItem(STORAGE_KEY)).toBe(before);

    const restarted = createConversationStore().getState();
    expect(restarted).toMatchObject({
      rateLimitRemaining: null,
      rateLimitTotal: null,
      isLoading: false,
      connectionMethod: "mcp",
    });
  });

  it("clearConversations keeps provider, model and method", () => {
    const store = createConversationStore();
    store.getState().setSelectedProvider("openai");
    store.getState().setSelectedModel("gpt-4o-mini");
    store.getState().setConnectionMethod("mcp");
    store.getState().createConversation();
    store.getState().clearConversations();
    expect(stored()).toEqual({
      conversations: [],
      activeConversationId: null,
      selectedModelId: "gpt-4o-mini",
      selectedProvider: "openai",
      connectionMethod: "mcp",
    });
  });
});

describe("persistence", () => {
  it("writes compact JSON with the members in their fixed order", () => {
    saveState({
      connectionMethod: "direct",
      selectedProvider: "anthropic",
      selectedModelId: "m",
      activeConversationId: "c1",
      conversations: [
        {
          updatedAt: 2,
          createdAt: 1,
          messages: [
            {
              warning: "w",
              error: { requestId: null, message: "msg", code: "E" },
              timestamp: 3,
              content: "",
              role: "assistant",
              id: "r1",
            },
            { id: "r2", role: "assistant", content: "", timestamp: 4, error: { code: "E", message: "no id" } },
          ],
          title: "t",
          id: "c1",
        },
      ],
    });
    expect(localStorage.getItem(STORAGE_KEY)).toBe(
      '{"conversations":[{"id":"c1","title":"t","messages":[' +
        '{"id":"r1","role":"assistant","content":"","timestamp":3,"error":{"code":"E","message":"msg","requestId":null},"warning":"w"},' +
        '{"id":"r2","role":"assistant","content":"","timestamp":4,"error":{"code":"E","message":"no id"}}' +
        '],"createdAt":1,"updatedAt":2}],"activeConversationId":"c1","selectedModelId":"m","selectedProvider":"anthropic","connectionMethod":"direct"}',
    );
  });

  it("rewrites only what changed, and texts that look like members stay texts", () => {
    const store = createConversationStore();
    const id = store.getState().createConversation();
    const tricky = 'say "messages":"\u0000qb:messages\u0000" and ],"x":1';
    store.getState().addMessage(id, message("m1", "user", tricky));
    store.getState().addMessage(id, message("m2", "assistant", ""));
    for (const piece of ["Hel", "lo"]) {
      const reply = store.getState().conversations[0].messages[1];
      store.getState().updateMessage(id, "m2", { content: reply.content + piece });
    }
    store.getState().flushSave();
    const saved = stored();
    expect(saved.conversations[0].title).toBe(tricky);
    expect(saved.conversations[0].messages.map((m) => m.content)).toEqual([tricky, "Hello"]);
    expect(localStorage.getItem(STORAGE_KEY)).toBe(JSON.stringify(saved));
  });

  it("saves every change, wherever it is, after a reply has streamed into another conversation", () => {
    const store = createConversationStore();
    const a = store.getState().createConversation();
    store.getState().addMessage(a, message("a1", "user", "one"));
    store.getState().addMessage(a, message("a2", "assistant", ""));
    const b = store.getState().createConversation();
    store.getState().addMessage(b, message("b1", "user", "two"));
    const contents = () => {
      store.getState().flushSave();
      return stored().conversations.map((c) => c.messages.map((m) => m.content));
    };
    for (const piece of ["x", "y"]) store.getState().updateMessage(a, "a2", { content: `${piece}` });
    expect(contents()).toEqual([["two"], ["one", "y"]]);
    store.getState().updateMessage(b, "b1", { content: "two!" });
    store.getState().updateMessage(a, "a1", { content: "one!" });
    expect(contents()).toEqual([["two!"], ["one!", "y"]]);
    store.getState().addMessage(a, message("a3", "user", "three"));
    store.getState().updateMessage(a, "a2", { content: "z" });
    expect(contents()).toEqual([["two!"], ["one!", "z", "three"]]);
    expect(localStorage.getItem(STORAGE_KEY)).toBe(JSON.stringify(stored()));
  });

  it("round-trips a store through storage", () => {
    const store = createConversationStore();
    const id = store.getState().createConversation();
    store.getState().addMessage(id, message("m1", "user", "hello"));
    const { conversations, activeConversationId } = createConversationStore().getState();
    expect({ conversations, activeConversationId }).toEqual({
      conversations: store.getState().conversations,
      activeConversationId: id,
    });
  });

  it("flags a refused write with the change kept in memory, tries again on each saved action and clears the flag once one succeeds", () => {
    const storage = fillStorage();
    const setItem = vi.mocked(Storage.prototype.setItem);
    const store = createConversationStore();
    const seen: boolean[] = [];
    store.subscribe((state) => seen.push(state.saveRefused));
    expect(store.getState().saveRefused).toBe(false);

    expect(() => store.getState().setSelectedModel("m-2")).not.toThrow();
    const id = store.getState().createConversation();
    store.getState().setRateLimits("1", "2");
    expect(store.getState()).toMatchObject({ selectedModelId: "m-2", activeConversationId: id, saveRefused: true });
    expect(setItem).toHaveBeenCalledTimes(2);
    expect(localStorage.getItem(STORAGE_KEY)).toBeNull();

    storage.full = false;
    store.getState().deleteConversation(id);
    expect(store.getState().saveRefused).toBe(false);
    expect(stored()).toMatchObject({ conversations: [], selectedModelId: "m-2" });
    expect(seen).toEqual([true, true, true, false]);
  });

  describe("a streaming reply", () => {
    // A conversation with a user message and an empty reply, saved; the
    // writes after it are counted.
    function streaming() {
      vi.useRealTimers();
      vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
      vi.setSystemTime(NOW);
      const store = createConversationStore();
      const id = store.getState().createConversation();
      store.getState().addMessage(id, message("u1", "user", "hi"));
      store.getState().addMessage(id, message("r1", "assistant", ""));
      const setItem = vi.spyOn(Storage.prototype, "setItem");
      const piece = (content: string) => store.getState().updateMessage(id, "r1", { content });
      const savedReply = () => stored().conversations.find((c) => c.id === id)?.messages[1].content;
      return { store, id, setItem, piece, savedReply };
    }

    it("saves the pieces of one interval in one write, and the document is the state's", () => {
      const { store, setItem, piece, savedReply } = streaming();
      piece("a");
      piece("ab");
      vi.advanceTimersByTime(SAVE_INTERVAL_MS - 1);
      piece("abc");
      expect(setItem).not.toHaveBeenCalled();
      expect(savedReply()).toBe("");
      vi.advanceTimersByTime(1);
      expect(setItem).toHaveBeenCalledOnce();
      expect(savedReply()).toBe("abc");
      expect(localStorage.getItem(STORAGE_KEY)).toBe(persistedDocumentText(store.getState()));

      piece("abcd");
      vi.advanceTimersByTime(SAVE_INTERVAL_MS);
      expect(setItem).toHaveBeenCalledTimes(2);
      expect(savedReply()).toBe("abcd");
      vi.advanceTimersByTime(10 * SAVE_INTERVAL_MS);
      expect(setItem).toHaveBeenCalledTimes(2);
    });

    it.each([
      ["the reply's end", (s: ConversationStore) => s.flushSave()],
      [
        "an error",
        (s: ConversationStore, id: string) => s.updateMessage(id, "r1", { error: { code: "E", message: "m" } }),
      ],
      ["a warning", (s: ConversationStore, id: string) => s.updateMessage(id, "r1", { warning: "w" })],
      ["a retry", (s: ConversationStore, id: string) => s.resetReply(id, "r1")],
      ["a new conversation", (s: ConversationStore) => s.createConversation()],
      ["a deleted conversation", (s: ConversationStore) => s.deleteConversation("other")],
      ["another model", (s: ConversationStore) => s.setSelectedModel("m-2")],
    ])("%s saves at once, the waiting pieces with it", (_name, action) => {
      const { store, id, setItem, piece } = streaming();
      piece("so far");
      action(store.getState(), id);
      expect(setItem).toHaveBeenCalledOnce();
      // The document is the state's, the waiting piece included (a retry empties it).
      expect(localStorage.getItem(STORAGE_KEY)).toBe(persistedDocumentText(store.getState()));
      vi.advanceTimersByTime(SAVE_INTERVAL_MS);
      expect(setItem).toHaveBeenCalledOnce();
    });

    it("clearing the conversations saves at once and nothing of the reply comes back", () => {
      const { store, piece, savedReply } = streaming();
      piece("so far");
      store.getState().clearConversations();
      piece("more");
      vi.advanceTimersByTime(SAVE_INTERVAL_MS);
      expect(savedReply()).toBeUndefined();
      expect(stored().conversations).toEqual([]);
    });

    it("a refused save of the pieces raises the notice, and the next that succeeds lowers it", () => {
      const { store, piece, savedReply } = streaming();
      const storage = fillStorage();
      const seen: boolean[] = [];
      store.subscribe((state) => seen.push(state.saveRefused));
      piece("a");
      vi.advanceTimersByTime(SAVE_INTERVAL_MS);
      expect(store.getState().saveRefused).toBe(true);
      expect(savedReply()).toBe("");

      storage.full = false;
      piece("ab");
      expect(store.getState().saveRefused).toBe(true);
      store.getState().flushSave();
      expect(store.getState().saveRefused).toBe(false);
      expect(savedReply()).toBe("ab");
      expect(seen).toEqual([false, true, true, false]);
    });

    it("the page's store saves what waits when the page is about to close", () => {
      vi.useRealTimers();
      vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
      const page = useConversationStore.getState();
      const id = page.createConversation();
      page.addMessage(id, message("r1", "assistant", ""));
      useConversationStore.getState().updateMessage(id, "r1", { content: "last piece" });
      expect(localStorage.getItem(STORAGE_KEY)).not.toContain("last piece");
      window.dispatchEvent(new Event(BEFORE_CLOSE_EVENT));
      expect(localStorage.getItem(STORAGE_KEY)).toBe(persistedDocumentText(useConversationStore.getState()));
      expect(localStorage.getItem(STORAGE_KEY)).toContain("last piece");
    });
  });

  const conversation = { id: "c1", title: "t", messages: [], createdAt: 1, updatedAt: 1 };
  const sound = [
    message("m1", "user", "hi"),
    { ...message("m2", "assistant", ""), error: { code: "E", message: "failed", requestId: null }, warning: "w" },
  ];
  const damagedMessages = [
    { id: "x1", role: "user" },
    { id: 5, role: "user", content: "x" },
    { id: "x2", role: "system", content: "x" },
    { id: "x3", role: "assistant", content: "", error: null },
    { id: "x4", role: "assistant", content: "", error: { code: 1 } },
    { id: "x5", role: "assistant", content: "x", warning: { text: "w" } },
  ];
  const defaults = {
    conversations: [],
    activeConversationId: null,
    selectedModelId: "claude-sonnet-4-5-20250929",
    selectedProvider: "anthropic",
    connectionMethod: "direct",
  };
  it.each([
    ["nothing stored", null, defaults],
    ["empty text", "", defaults],
    ["text that is not JSON", "{oops", defaults],
    ["a JSON list", "[1,2]", defaults],
    ["JSON null", "null", defaults],
    [
      "only a provider",
      '{"selectedProvider":"openai"}',
      { ...defaults, selectedProvider: "openai", selectedModelId: "gpt-4o" },
    ],
    ["only a model", '{"selectedModelId":"gpt-4o-mini"}', { ...defaults, selectedModelId: "gpt-4o-mini" }],
    [
      "empty or false members",
      '{"conversations":null,"activeConversationId":"","selectedModelId":0,"selectedProvider":false,"connectionMethod":""}',
      defaults,
    ],
    [
      "every member",
      JSON.stringify({
        ...defaults,
        conversations: [conversation],
        activeConversationId: "c1",
        selectedProvider: "mistral",
        selectedModelId: "x",
        connectionMethod: "mcp",
      }),
      {
        conversations: [conversation],
        activeConversationId: "c1",
        selectedModelId: "x",
        selectedProvider: "mistral",
        connectionMethod: "mcp",
      },
    ],
    [
      "members of the wrong type",
      '{"conversations":"lots","activeConversationId":7,"selectedProvider":["openai"],"connectionMethod":{}}',
      defaults,
    ],
    [
      "damaged conversations dropped",
      JSON.stringify({ conversations: [conversation, null, { id: 3 }] }),
      { ...defaults, conversations: [conversation] },
    ],
    [
      "damaged messages dropped",
      JSON.stringify({ conversations: [{ ...conversation, messages: [null, 7, "hi", ...damagedMessages, ...sound] }] }),
      { ...defaults, conversations: [{ ...conversation, messages: sound }] },
    ],
  ])("loads %s", (_name, text, expected) => {
    if (text !== null) localStorage.setItem(STORAGE_KEY, text);
    expect(loadState()).toEqual(expected);
    if (text !== null) expect(localStorage.getItem(STORAGE_KEY)).toBe(text);
  });

  it("saves again after loading a document with damaged messages", () => {
    localStorage.setItem(
      STORAGE_KEY,
      JSON.stringify({ conversations: [{ ...conversation, messages: [null, sound[0]] }] }),
    );
    const store = createConversationStore();
    store.getState().addMessage("c1", message("m3", "user", "again"));
    expect(store.getState().saveRefused).toBe(false);
    expect(stored().conversations[0].messages.map((m) => m.id)).toEqual(["m1", "m3"]);
  });

  it("gives the defaults when storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(loadState()).toEqual(defaults);
  });
});
