// The interface's one state container: conversations, the selected provider,
// model and connection method, the last rate-limit figures and the loading
// flag. Persisted members are written to local storage inside every action
// that changes them, before any subscriber hears of the change; only the
// pieces of a streaming reply are saved at most once per SAVE_INTERVAL_MS.
import { create } from "zustand";
import { createStore, type StateCreator } from "zustand/vanilla";
import { present } from "../native";
import { findProvider } from "../providers/catalog";

export const STORAGE_KEY = "quillbrook-state-v3";
export const NEW_CONVERSATION_TITLE = "New conversation";
const TITLE_LENGTH = 50;
const FALLBACK_MODEL = "gpt-4o";
/** How long the text of a streaming reply may wait to be saved. Every save
 *  writes the whole document, and the web view writes each one out behind the
 *  page: saved once per piece, a long history leaves the writer seconds
 *  behind the screen, and what it has not written is lost when the program
 *  ends. Once per interval it keeps up even at the largest document local
 *  storage takes (about 50 ms of one core per write of 5 million characters;
 *  bench/storage), and an abrupt end loses at most the pieces of the last
 *  interval. */
export const SAVE_INTERVAL_MS = 250;
/** Dispatched on the window by the native core before it closes the page. */
export const BEFORE_CLOSE_EVENT = "qb-before-close";

/** The failure recorded on a reply. */
export interface MessageError {
  code: string;
  message: string;
  /** Present (possibly null) only when the failure carried a request id. */
  requestId?: string | null;
}

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  /** The user's text, or the reply as far as it has arrived. */
  content: string;
  /** Milliseconds since the epoch, when the message was created. */
  timestamp: number;
  error?: MessageError;
  warning?: string;
}

export interface Conversation {
  id: string;
  title: string;
  /** Oldest first; only ever appended to. */
  messages: ChatMessage[];
  createdAt: number;
  updatedAt: number;
}

/** The document kept under STORAGE_KEY. */
export interface PersistedState {
  /** Newest first, in order of creation. */
  conversations: Conversation[];
  activeConversationId: string | null;
  selectedModelId: string;
  selectedProvider: string;
  /** "direct" or "mcp". */
  connectionMethod: string;
}

export interface ConversationActions {
  /** Selects the provider and its default model. */
  setSelectedProvider(providerId: string): void;
  setConnectionMethod(method: string): void;
  /** Adds an empty conversation first in the list, makes it active and
   *  returns its id. */
  createConversation(): string;
  /** Removes a conversation; when it was active, the first remaining one (or
   *  none) becomes active. */
  deleteConversation(conversationId: string): void;
  /** Not checked against the list. */
  setActiveConversation(conversationId: string | null): void;
  /** Not checked against the provider's models. */
  setSelectedModel(modelId: string): void;
  /** Appends a message; the first user message of a conversation names it. */
  addMessage(conversationId: string, message: ChatMessage): void;
  /** Lays the patch's members over the message (a shallow merge that never
   *  removes a member). A patch of the text alone (a reply's next piece) is
   *  saved within SAVE_INTERVAL_MS, together with any that follow it. */
  updateMessage(conversationId: string, messageId: string, patch: Partial<ChatMessage>): void;
  /** Empties a reply's text and removes its error (the one change that
   *  `updateMessage` cannot make), for a reply whose failed attempt is being
   *  sent again. The warning stays. Saved like `updateMessage`. */
  resetReply(conversationId: string, messageId: string): void;
  /** Not persisted. */
  setRateLimits(remaining: string | null, total: string | null): void;
  /** Not persisted. */
  setIsLoading(isLoading: boolean): void;
  /** Drops every conversation; provider, model and method stay. */
  clearConversations(): void;
  /** Saves now what is waiting to be saved, if anything: at the end of a
   *  reply, and before the page closes. */
  flushSave(): void;
}

export interface ConversationState extends PersistedState {
  rateLimitRemaining: string | null;
  rateLimitTotal: string | null;
  isLoading: boolean;
  /** The last saved action's write was refused (storage full, most likely):
   *  changes since then live only in memory. Cleared by the next write that
   *  succeeds. Not persisted. */
  saveRefused: boolean;
}

export type ConversationStore = ConversationState & ConversationActions;

/** The default model of a catalogue provider; "gpt-4o" for an unknown id. */
export function defaultModelFor(providerId: string): string {
  return findProvider(providerId)?.defaultModel ?? FALLBACK_MODEL;
}

/** A random version-4 UUID in its 36-character lower-case form. */
export function newId(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  // randomUUID exists only in secure contexts; getRandomValues everywhere.
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** The title a conversation takes from its first user message: the first 50
 *  UTF-16 code units, plus "..." when the text is longer. A cut that would
 *  split a surrogate pair is made one unit earlier so the title stays valid. */
export function titleFromContent(content: string): string {
  if (content.length <= TITLE_LENGTH) return content;
  let cut = TITLE_LENGTH;
  const last = content.charCodeAt(cut - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut -= 1;
  return content.slice(0, cut) + "...";
}

function defaultPersistedState(): PersistedState {
  return {
    conversations: [],
    activeConversationId: null,
    selectedModelId: defaultModelFor("anthropic"),
    selectedProvider: "anthropic",
    connectionMethod: "direct",
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// A stored member of the wrong type is treated like an absent one, and a
// conversation or message without the members the screens and the writer rely
// on is dropped, so a damaged document cannot break the interface or every
// later save.
function looksLikeConversation(value: unknown): value is Conversation {
  return (
    isObject(value) && typeof value.id === "string" && typeof value.title === "string" && Array.isArray(value.messages)
  );
}

function looksLikeMessageError(value: unknown): value is MessageError {
  return isObject(value) && typeof value.code === "string" && typeof value.message === "string";
}

function looksLikeMessage(value: unknown): value is ChatMessage {
  return (
    isObject(value) &&
    typeof value.id === "string" &&
    (value.role === "user" || value.role === "assistant") &&
    typeof value.content === "string" &&
    (value.error === undefined || looksLikeMessageError(value.error)) &&
    (value.warning === undefined || typeof value.warning === "string")
  );
}

function loadedConversation(c: Conversation): Conversation {
  const messages = c.messages.filter(looksLikeMessage);
  return messages.length === c.messages.length ? c : { ...c, messages };
}

/** Reads the persisted members from local storage. Any failure, or a member
 *  that is absent or empty, gives the default, without a message. */
export function loadState(): PersistedState {
  const state = defaultPersistedState();
  let stored: unknown;
  try {
    const text = window.localStorage.getItem(STORAGE_KEY);
    if (!text) return state;
    stored = JSON.parse(text);
  } catch {
    return state;
  }
  if (!isObject(stored)) return state;

  if (Array.isArray(stored.conversations)) {
    state.conversations = stored.conversations.filter(looksLikeConversation).map(loadedConversation);
  }
  if (present(stored.activeConversationId)) state.activeConversationId = stored.activeConversationId;
  if (present(stored.selectedProvider)) state.selectedProvider = stored.selectedProvider;
  state.selectedModelId = present(stored.selectedModelId)
    ? stored.selectedModelId
    : defaultModelFor(state.selectedProvider);
  if (present(stored.connectionMethod)) state.connectionMethod = stored.connectionMethod;
  return state;
}

/** A copy of `record` with `keys` first, in that order, then any other members. */
function ordered<T extends object>(record: T, keys: readonly string[]): T {
  const out: Record<string, unknown> = {};
  const source = record as Record<string, unknown>;
  for (const key of keys) if (key in source) out[key] = source[key];
  for (const key of Object.keys(source)) if (!(key in out)) out[key] = source[key];
  return out as T;
}

const MESSAGE_KEYS = ["id", "role", "content", "timestamp", "error", "warning"] as const;
const ERROR_KEYS = ["code", "message", "requestId"] as const;
const CONVERSATION_KEYS = ["id", "title", "messages", "createdAt", "updatedAt"] as const;

// Every saved action rewrites the whole document, a streamed reply once per
// piece, so the JSON text of each message and conversation is kept per object.
// Store objects are replaced on change, never mutated, so a text stays valid
// for as long as its object lives; only what changed is written out again.
const messageJson = new WeakMap<ChatMessage, string>();
const conversationJson = new WeakMap<Conversation, string>();
const MESSAGES_PLACEHOLDER = "\u0000qb:messages\u0000";
const MESSAGES_MEMBER = `"messages":${JSON.stringify(MESSAGES_PLACEHOLDER)}`;

function messageText(m: ChatMessage): string {
  let text = messageJson.get(m);
  if (text === undefined) {
    text = JSON.stringify(ordered(m.error ? { ...m, error: ordered(m.error, ERROR_KEYS) } : m, MESSAGE_KEYS));
    messageJson.set(m, text);
  }
  return text;
}

// The texts of all of a conversation's messages but the last, joined, for the
// conversation saved last: while a reply streams only its last message
// changes, and joining hundreds of unchanged texts again for every piece
// would copy the whole history each time.
let earlierMessagesJson: { messages: readonly ChatMessage[]; text: string } | null = null;

function messagesText(c: Conversation): string {
  const count = c.messages.length;
  if (count === 0) return "";
  const earlier = earlierMessagesJson;
  let head: string;
  if (
    earlier !== null &&
    earlier.messages.length === count - 1 &&
    earlier.messages.every((m, i) => m === c.messages[i])
  ) {
    head = earlier.text;
  } else {
    const messages = c.messages.slice(0, count - 1);
    head = messages.map(messageText).join(",");
    earlierMessagesJson = { messages, text: head };
  }
  const last = messageText(c.messages[count - 1]);
  return count === 1 ? last : head + "," + last;
}

function conversationText(c: Conversation): string {
  let text = conversationJson.get(c);
  if (text === undefined) {
    // The member "messages" is written from the messages' own texts; quotes
    // inside other texts are escaped, so the placeholder member is found only
    // where it was put.
    const shell = JSON.stringify(ordered({ ...c, messages: MESSAGES_PLACEHOLDER }, CONVERSATION_KEYS));
    const at = shell.indexOf(MESSAGES_MEMBER);
    text = shell.slice(0, at) + `"messages":[${messagesText(c)}]` + shell.slice(at + MESSAGES_MEMBER.length);
    conversationJson.set(c, text);
  }
  return text;
}

/** The compact JSON text of the persisted document: five members in their
 *  fixed order, each record's members in theirs. */
export function persistedDocumentText(state: PersistedState): string {
  return (
    `{"conversations":[${state.conversations.map(conversationText).join(",")}],` +
    `"activeConversationId":${JSON.stringify(state.activeConversationId ?? null)},` +
    `"selectedModelId":${JSON.stringify(state.selectedModelId ?? null)},` +
    `"selectedProvider":${JSON.stringify(state.selectedProvider ?? null)},` +
    `"connectionMethod":${JSON.stringify(state.connectionMethod ?? null)}}`
  );
}

/** Writes the five persisted members under STORAGE_KEY, replacing what was
 *  there. Returns false when the write is refused; the in-memory state stays
 *  authoritative and the next saved action tries again. */
export function saveState(state: PersistedState): boolean {
  try {
    window.localStorage.setItem(STORAGE_KEY, persistedDocumentText(state));
    return true;
  } catch {
    // Storage full or unavailable. The web view gives an origin's local
    // storage a fixed 5 MiB and offers no setting to raise it.
    return false;
  }
}

function withoutUndefined<T extends object>(patch: T): Partial<T> {
  return Object.fromEntries(Object.entries(patch).filter(([, v]) => v !== undefined)) as Partial<T>;
}

const initializer: StateCreator<ConversationStore> = (set, get) => {
  // A reply's pieces waiting to be saved: the timer of their save.
  let pendingSave: ReturnType<typeof setTimeout> | null = null;
  const cancelPendingSave = () => {
    if (pendingSave !== null) clearTimeout(pendingSave);
    pendingSave = null;
  };
  // Saved actions write the merged state before the store takes it, so a
  // subscriber never sees a change that is not yet on disk, or learns with
  // the change that it could not be written. The write carries whatever was
  // waiting too.
  const commit = (changes: Partial<ConversationState>) => {
    cancelPendingSave();
    const saved = saveState({ ...get(), ...changes });
    set({ ...changes, saveRefused: !saved });
  };
  const flushSave = () => {
    if (pendingSave === null) return;
    cancelPendingSave();
    const saveRefused = !saveState(get());
    if (saveRefused !== get().saveRefused) set({ saveRefused });
  };
  // A reply's next piece: shown now, saved with the pieces that follow it
  // within the interval.
  const commitPiece = (changes: Partial<ConversationState>) => {
    set(changes);
    pendingSave ??= setTimeout(flushSave, SAVE_INTERVAL_MS);
  };
  const mapConversation = (conversationId: string, change: (c: Conversation) => Conversation) =>
    get().conversations.map((c) => (c.id === conversationId ? change(c) : c));

  return {
    ...loadState(),
    rateLimitRemaining: null,
    rateLimitTotal: null,
    isLoading: false,
    saveRefused: false,

    setSelectedProvider: (providerId) =>
      commit({ selectedProvider: providerId, selectedModelId: defaultModelFor(providerId) }),

    setConnectionMethod: (method) => commit({ connectionMethod: method }),

    createConversation: () => {
      const conversation: Conversation = {
        id: newId(),
        title: NEW_CONVERSATION_TITLE,
        messages: [],
        createdAt: Date.now(),
        updatedAt: Date.now(),
      };
      commit({ conversations: [conversation, ...get().conversations], activeConversationId: conversation.id });
      return conversation.id;
    },

    deleteConversation: (conversationId) => {
      const { conversations, activeConversationId } = get();
      const remaining = conversations.filter((c) => c.id !== conversationId);
      commit({
        conversations: remaining,
        activeConversationId:
          activeConversationId === conversationId ? (remaining[0]?.id ?? null) : activeConversationId,
      });
    },

    setActiveConversation: (conversationId) => commit({ activeConversationId: conversationId }),

    setSelectedModel: (modelId) => commit({ selectedModelId: modelId }),

    addMessage: (conversationId, message) =>
      commit({
        conversations: mapConversation(conversationId, (c) => ({
          ...c,
          title: c.messages.length === 0 && message.role === "user" ? titleFromContent(message.content) : c.title,
          messages: [...c.messages, message],
          updatedAt: Date.now(),
        })),
      }),

    updateMessage: (conversationId, messageId, patch) => {
      const changes = withoutUndefined(patch);
      const keys = Object.keys(changes);
      (keys.length === 1 && keys[0] === "content" ? commitPiece : commit)({
        conversations: mapConversation(conversationId, (c) => ({
          ...c,
          messages: c.messages.map((m) => (m.id === messageId ? { ...m, ...changes } : m)),
          updatedAt: Date.now(),
        })),
      });
    },

    resetReply: (conversationId, messageId) =>
      commit({
        conversations: mapConversation(conversationId, (c) => ({
          ...c,
          messages: c.messages.map((m) => {
            if (m.id !== messageId) return m;
            const { error: _dropped, ...rest } = m;
            return { ...rest, content: "" };
          }),
          updatedAt: Date.now(),
        })),
      }),

    setRateLimits: (remaining, total) => set({ rateLimitRemaining: remaining, rateLimitTotal: total }),

    setIsLoading: (isLoading) => set({ isLoading }),

    clearConversations: () => commit({ conversations: [], activeConversationId: null }),

    flushSave,
  };
};

/** A new store, loaded from local storage now. The page uses the single
 *  `useConversationStore`; tests make their own. */
export function createConversationStore() {
  return createStore<ConversationStore>()(initializer);
}

/** The page's store, created and loaded when the script is loaded. A React
 *  hook with `getState`, `setState` and `subscribe`. */
export const useConversationStore = create<ConversationStore>()(initializer);

// The core asks before it closes the page: a reply's last pieces are saved
// before the program ends.
window.addEventListener(BEFORE_CLOSE_EVENT, () => useConversationStore.getState().flushSave());
