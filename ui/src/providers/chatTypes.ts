// Records shared by the transport, the MCP client and the chat view.

/** One message of the history sent with a turn. */
export interface Message {
  role: string;
  content: string;
}

/** How a turn or a listing travels; built by the callers from the credentials
 *  the root holds and the store's connection method. */
export interface ChatConnection {
  /** "mcp" for the MCP path; anything else takes the direct path. */
  method: string;
  /** The platform API key (direct path). */
  apiKey?: string | null;
  /** The sign-in's OAuth access token (MCP path). */
  oauthToken?: string | null;
}

/** Where a turn's reply goes. All callbacks run on the page's thread as the
 *  shell delivers channel messages. */
export interface ChatCallbacks {
  onDelta(text: string): void;
  onMessageStart?(model: string): void;
  onMessageStop(): void;
  /** A failure reported as an outcome of the turn; the request id is not
   *  given on every path. */
  onError(code: string, message: string, requestId?: string | null): void;
  onWarning?(text: string): void;
  /**
   * Called just before a retry is sent, with the attempt's number (2, 3 or 4;
   * never for the first attempt). Whatever the earlier attempts reported
   * (text, errors) belongs to a failed attempt, so a caller that accumulates
   * the reply resets its accumulator and clears the error here.
   */
  onAttemptStart?(attempt: number): void;
}

/** The reply's token limit when a turn gives none. */
export const DEFAULT_MAX_TOKENS = 4096;

/** The most of one reply's answer, in bytes, that the interface takes in; the
 *  native core holds the direct road's answers to the same figure. A whole
 *  4096-token reply is about 16 KB; the bound keeps one hostile answer far
 *  below local storage's 5 MiB quota, where every reply is saved. */
export const MAX_REPLY_BYTES = 1024 * 1024;

/** One chat turn. */
export interface ChatRequest {
  /** The history, oldest first, ending with the user's new message. */
  messages: Message[];
  model: string;
  /** The reply's token limit; 4096 when absent or null. */
  maxTokens?: number | null;
  callbacks: ChatCallbacks;
}

/** The outcome of a turn. Only a completed direct send fills it in. */
export interface ChatResult {
  requestId: string | null;
  rateLimitRemaining: string | null;
  rateLimitTotal: string | null;
}

export function emptyChatResult(): ChatResult {
  return { requestId: null, rateLimitRemaining: null, rateLimitTotal: null };
}
