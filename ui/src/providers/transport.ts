// The interface's one road for a chat turn and for a provider's model list.
// Stateless: every attempt has its own channel and nothing is cached.
import { Channel, listModels as listModelsCommand, present, readRejection, sendMessageStream } from "../native";
import { listModelsMcp, sendViaMcp } from "../mcp/mcpClient";
import type { ModelChoice, Provider } from "./catalog";
import {
  DEFAULT_MAX_TOKENS,
  emptyChatResult,
  type ChatCallbacks,
  type ChatConnection,
  type ChatRequest,
  type ChatResult,
} from "./chatTypes";

export * from "./chatTypes";

/** Waits before the second, third and fourth attempts of a direct turn. */
export const RETRY_DELAYS_MS: readonly number[] = [1000, 2000, 4000];

/** Codes of failures that another attempt would only repeat: the platform's
 *  final decisions, and a reply past the size the native core keeps (asking
 *  again would pay for the same long generation, to fail the same way). */
const NON_RETRYABLE_CODES = new Set(["CONTENT_BLOCKED", "MISSING_API_KEY", "RATE_LIMIT_EXCEEDED", "REPLY_TOO_LARGE"]);

/** Sends one turn along the connection's path. A missing credential is an
 *  outcome (reported through `onError`, empty result, nothing sent); the
 *  promise rejects only when the chosen path rejects. */
export async function routeChat(
  connection: ChatConnection,
  provider: Provider,
  request: ChatRequest,
): Promise<ChatResult> {
  if (connection.method === "mcp") {
    if (!present(connection.oauthToken)) {
      request.callbacks.onError("NO_TOKEN", "Not authenticated with QuillBrook. Please log in.");
      return emptyChatResult();
    }
    return sendViaMcp(connection.oauthToken, provider, request);
  }
  if (!present(connection.apiKey)) {
    request.callbacks.onError("NO_KEY", "No QuillBrook API key configured.");
    return emptyChatResult();
  }
  return sendDirectWithRetry(connection.apiKey, provider, request);
}

/** A direct turn with up to three retries of a retryable rejection, after
 *  1, 2 and 4 seconds. The value that ends the turn is passed on unchanged. */
export async function sendDirectWithRetry(
  apiKey: string,
  provider: Provider,
  request: ChatRequest,
): Promise<ChatResult> {
  for (let attempt = 1; ; attempt++) {
    if (attempt > 1) request.callbacks.onAttemptStart?.(attempt);
    try {
      return await sendDirect(apiKey, provider, request);
    } catch (rejection) {
      if (attempt > RETRY_DELAYS_MS.length || !isRetryable(rejection)) throw rejection;
      await sleep(RETRY_DELAYS_MS[attempt - 1]);
    }
  }
}

/** Whether a rejection of `send_message_stream` may be retried: network
 *  failures and server-side failures yes, the client's own mistakes no. The
 *  shell's plain-text rejections carry none of the members and are retried. */
export function isRetryable(rejection: unknown): boolean {
  const { kind, code, status } = readRejection(rejection);
  if (kind === "network") return true;
  if (code !== undefined && NON_RETRYABLE_CODES.has(code)) return false;
  if (status !== undefined && status >= 400 && status <= 499) return false;
  return true;
}

/** Passes one message of the stream channel to the matching callback. */
function deliverStreamEvent(event: unknown, callbacks: ChatCallbacks): void {
  if (event === null || typeof event !== "object") return;
  const e = event as Record<string, unknown>;
  switch (e.type) {
    case "delta":
      if (present(e.text)) callbacks.onDelta(e.text);
      break;
    case "message_start":
      if (present(e.model)) callbacks.onMessageStart?.(e.model);
      break;
    case "message_stop":
      callbacks.onMessageStop();
      break;
    case "error":
      callbacks.onError(
        present(e.code) ? e.code : "UNKNOWN",
        present(e.message) ? e.message : "Unknown error",
        e.request_id as string | null | undefined,
      );
      break;
    case "warning":
      if (present(e.text)) callbacks.onWarning?.(e.text);
      break;
  }
}

/** One attempt of a direct turn over a channel of its own. Rejects with the
 *  command's rejection value unchanged. */
export async function sendDirect(apiKey: string, provider: Provider, request: ChatRequest): Promise<ChatResult> {
  const onEvent = new Channel((event) => deliverStreamEvent(event, request.callbacks));
  const answer = await sendMessageStream({
    apiKey,
    messages: request.messages,
    model: request.model,
    maxTokens: request.maxTokens ?? DEFAULT_MAX_TOKENS,
    anthropicToken: null,
    provider: provider.id,
    onEvent,
  });
  return {
    requestId: answer?.request_id ?? null,
    rateLimitRemaining: answer?.rate_limit_remaining ?? null,
    rateLimitTotal: answer?.rate_limit_total ?? null,
  };
}

/** Completes after `ms` milliseconds, by the page's timer. */
export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** The models to offer for a provider. Never rejects. */
export function listModels(connection: ChatConnection, provider: Provider): Promise<ModelChoice[]> {
  if (connection.method === "mcp") return listModelsMcp(connection.oauthToken ?? "", provider);
  return listModelsDirect(connection.apiKey ?? "", provider);
}

/** The provider's models as the native core lists them; any failure gives the
 *  built-in list, without a message. */
export async function listModelsDirect(apiKey: string, provider: Provider): Promise<ModelChoice[]> {
  try {
    const answer = await listModelsCommand({ apiKey, anthropicToken: null, provider: provider.id });
    if (!Array.isArray(answer)) return [...provider.defaultModels];
    return answer.map((m) => ({
      id: m.id,
      displayName: present(m.display_name) ? m.display_name : m.id,
    }));
  } catch {
    return [...provider.defaultModels];
  }
}
