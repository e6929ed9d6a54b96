// One run of the chat view's send: the user's message and an empty reply go
// into the store, the turn goes out through `routeChat`, and whatever comes
// back is written into that reply. Kept apart from the component so the exact
// sequence of store changes can be checked without rendering.
import type { StoreApi } from "zustand";
import { findProvider } from "../providers/catalog";
import { DEFAULT_MAX_TOKENS, routeChat, type ChatCallbacks, type Message } from "../providers/transport";
import { newId, type ChatMessage, type ConversationStore, type MessageError } from "../store/conversationStore";
import { present, readRejection } from "../native";
import { chatConnection } from "./credentials";

export const UNKNOWN_CODE = "UNKNOWN";
export const UNEXPECTED_MESSAGE = "An unexpected error occurred";

export interface SendContext {
  /** The conversation store; read and changed through `getState`. */
  store: Pick<StoreApi<ConversationStore>, "getState">;
  /** The credentials the root holds; empty text counts as absent. */
  apiKey: string | null;
  oauthToken: string | null;
  /** Empties the text box; called once the send is under way. */
  clearInput(): void;
}

/** Whether a send may start: some non-blank text and no send running. */
export function canSend(input: string, isLoading: boolean): boolean {
  return input.trim() !== "" && !isLoading;
}

/** The history sent with a turn: every message except failed replies and
 *  blank ones (so the new, still empty reply stays out), content untrimmed. */
export function historyOf(messages: readonly ChatMessage[]): Message[] {
  return messages.filter((m) => !m.error && m.content.trim() !== "").map((m) => ({ role: m.role, content: m.content }));
}

/** The failure shown on a reply whose turn was rejected. The rejection may be
 *  an AppError object (only kind "api" has a code and a request id), a plain
 *  text from the shell, or an Error raised on the MCP path. */
export function errorFromRejection(rejection: unknown): MessageError {
  const read = readRejection(rejection);
  const error: MessageError = { code: read.code ?? UNKNOWN_CODE, message: read.message ?? UNEXPECTED_MESSAGE };
  if (read.requestId !== undefined) error.requestId = read.requestId;
  return error;
}

/**
 * Sends `input` as the user's next message. Returns null, changing nothing,
 * when there is nothing to send or a send is running; otherwise a promise that
 * settles (never rejects) once the reply is complete or has failed.
 */
export function sendMessage(input: string, ctx: SendContext): Promise<void> | null {
  const initial = ctx.store.getState();
  const provider = findProvider(initial.selectedProvider);
  if (!provider || !canSend(input, initial.isLoading)) return null;

  const text = input.trim();
  ctx.clearInput();

  // Everything of the send is fixed now; later changes apply to the next one.
  const connection = chatConnection(initial.connectionMethod, ctx.apiKey, ctx.oauthToken);
  const model = initial.selectedModelId;

  // An active id that names no conversation (a stale saved id) would swallow
  // the exchange, so it is treated like no active conversation.
  const active = initial.activeConversationId;
  const conversationId =
    active !== null && initial.conversations.some((c) => c.id === active) ? active : initial.createConversation();

  const store = () => ctx.store.getState();
  store().addMessage(conversationId, { id: newId(), role: "user", content: text, timestamp: Date.now() });
  const replyId = newId();
  store().addMessage(conversationId, { id: replyId, role: "assistant", content: "", timestamp: Date.now() });
  store().setIsLoading(true);

  const conversation = store().conversations.find((c) => c.id === conversationId);
  const history = conversation ? historyOf(conversation.messages) : [];

  const patchReply = (patch: Partial<ChatMessage>) => store().updateMessage(conversationId, replyId, patch);
  let accumulator = "";
  const callbacks: ChatCallbacks = {
    onDelta(delta) {
      accumulator += delta;
      patchReply({ content: accumulator });
    },
    onError(code, message, requestId) {
      const error: MessageError = { code, message };
      if (requestId !== undefined) error.requestId = requestId;
      patchReply({ content: "", error });
    },
    onWarning(warning) {
      patchReply({ warning });
    },
    onMessageStop() {},
    // A retry starts the reply afresh: the failed attempt's text and error
    // must not show on a reply that then arrives.
    onAttemptStart() {
      accumulator = "";
      store().resetReply(conversationId, replyId);
    },
  };

  return (async () => {
    try {
      const result = await routeChat(connection, provider, {
        messages: history,
        model,
        maxTokens: DEFAULT_MAX_TOKENS,
        callbacks,
      });
      if (present(result.rateLimitRemaining) || present(result.rateLimitTotal)) {
        store().setRateLimits(result.rateLimitRemaining, result.rateLimitTotal);
      }
    } catch (rejection) {
      patchReply({ content: "", error: errorFromRejection(rejection) });
    } finally {
      // The reply's last pieces are saved before Send is offered again.
      store().flushSave();
      store().setIsLoading(false);
    }
  })();
}
