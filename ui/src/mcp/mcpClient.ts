// The interface's own client of the vendor's MCP server (JSON-RPC 2.0 over
// HTTP POST to MCP_BASE + "/mcp"), used for chat turns on the MCP path. It
// keeps one session per token and sends each turn as one "tools/call"; the
// reply comes back whole. A call is sent a second time only when the server
// has lost its session, and then on a new one. What the server sends on an
// answer's stream before the response is read as it arrives: its requests
// are answered there and then, since a tool may wait on them.
//
// State lives for the life of the page and is shared by every call: the one
// remembered link and the request-id counter.
import { MCP_BASE } from "../config";
import type { ModelChoice, Provider } from "../providers/catalog";
import {
  DEFAULT_MAX_TOKENS,
  emptyChatResult,
  MAX_REPLY_BYTES,
  type ChatRequest,
  type ChatResult,
} from "../providers/chatTypes";
import { newId } from "../store/conversationStore";

const PROTOCOL_VERSION = "2025-03-26";
const CLIENT_INFO = { name: "QuillBrook Desktop", version: "0.3.0" };

/** How long a request may take, answer body included, before the turn fails.
 *  A tool call waits for the model's whole reply, so it gets longer. */
export const HANDSHAKE_TIMEOUT_MS = 30_000;
export const TOOL_CALL_TIMEOUT_MS = 120_000;

/** The most pages of "tools/list" a handshake reads, each within its own
 *  time bound. */
export const MAX_TOOL_PAGES = 100;

/** How many of its own requests a server may have answered on one answer's
 *  stream; a real tool asks a few times, and each answer is a request. */
const MAX_SERVER_REQUESTS = 100;

/** JSON-RPC's error code for a method the receiver does not offer. */
const METHOD_NOT_FOUND = -32601;

/** The failure of an answer whose stream ended, or broke off, before the
 *  response to the request. */
export const ANSWER_CUT_SHORT = "The MCP server's answer ended before its result.";

const PREFERRED_TOOLS: Readonly<Record<string, string>> = {
  anthropic: "anthropic_messages",
  openai: "openai_chat_completions",
};

/** The remembered session. */
export interface McpLink {
  /** The server's session id, or a random UUID when it gave none. */
  sessionId: string;
  /** The token with which the link was opened. */
  oauthToken: string;
  /** The "tools/list" answer's tools, as listed; only a tool's name is read. */
  tools: unknown[];
}

/** The members of a JSON-RPC answer that the client reads. */
interface RpcAnswer {
  error?: { message?: unknown } | null;
  result?: {
    tools?: unknown;
    nextCursor?: unknown;
    isError?: unknown;
    content?: unknown;
  } | null;
}

let rememberedLink: McpLink | null = null;
let rpcCounter = 0;

/** The next JSON-RPC request id: 1 first, never reset, shared by all links. */
export function nextRpcId(): number {
  rpcCounter += 1;
  return rpcCounter;
}

/**
 * Splits an event stream into the data of its events as its text arrives in
 * pieces cut anywhere: an event's "data:" lines joined by line feeds (one
 * blank after "data:" dropped), other fields and comments skipped. Lines end
 * in CR LF, LF or CR. Each piece is scanned once, so a long line arriving in
 * many pieces costs no more than arriving whole.
 */
export class EventStreamParser {
  private line = "";
  private data: string[] = [];
  private afterCr = false;

  /** The data of every event that `text` completes. */
  push(text: string): string[] {
    const events: string[] = [];
    let start = 0;
    // A CR that ended the last piece may be the first half of a CR LF.
    if (this.afterCr && text.startsWith("\n")) start = 1;
    this.afterCr = false;
    const lineBreak = /\r\n|\r|\n/g;
    lineBreak.lastIndex = start;
    for (let found = lineBreak.exec(text); found !== null; found = lineBreak.exec(text)) {
      this.takeLine(this.line + text.slice(start, found.index), events);
      this.line = "";
      start = found.index + found[0].length;
      this.afterCr = found[0] === "\r" && start === text.length;
    }
    this.line += text.slice(start);
    return events;
  }

  /** The end of the text: an event it leaves open counts as ended. */
  end(): string[] {
    const events: string[] = [];
    if (this.line !== "") this.takeLine(this.line, events);
    this.line = "";
    this.takeLine("", events);
    return events;
  }

  private takeLine(line: string, events: string[]): void {
    if (line === "") {
      if (this.data.length > 0) events.push(this.data.join("\n"));
      this.data = [];
    } else if (line.startsWith("data:")) {
      this.data.push(line.slice(line.startsWith("data: ") ? 6 : 5));
    }
  }
}

/** The JSON-RPC messages of one event's data: one object, or the objects of
 *  a batch; nothing when it is not JSON. */
function rpcMessages(data: string): Record<string, unknown>[] {
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return [];
  }
  const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object";
  if (Array.isArray(value)) return value.filter(isObject);
  return isObject(value) ? [value] : [];
}

/** The response to request `id`: a result or an error with that id, or with
 *  none (a server that could not read the request's id answers with null). */
function isResponseTo(message: Record<string, unknown>, id: number): boolean {
  if (!("result" in message || "error" in message)) return false;
  return message.id === undefined || message.id === null || message.id === id;
}

/** A request of the server's own, which waits for the client's answer. */
function isServerRequest(message: Record<string, unknown>): boolean {
  return (
    typeof message.method === "string" &&
    (typeof message.id === "string" || typeof message.id === "number") &&
    !("result" in message || "error" in message)
  );
}

/** The server's tool for the provider: its preferred tool when listed, else
 *  the generic "{id}_message" (with "-" as "_"), else none. A listed item that
 *  is not an object with a text name names no tool. */
export function pickMcpTool(tools: readonly unknown[], provider: Provider): string | undefined {
  const listed = (name: string) =>
    tools.some((tool) => tool !== null && typeof tool === "object" && (tool as { name?: unknown }).name === name);
  const preferred = PREFERRED_TOOLS[provider.id];
  if (preferred !== undefined && listed(preferred)) return preferred;
  const generic = `${provider.id.replaceAll("-", "_")}_message`;
  return listed(generic) ? generic : undefined;
}

/** The text items of a tool result, in order, joined by one line feed. */
export function replyText(content: unknown): string {
  if (!Array.isArray(content)) return "";
  return content
    .filter((item) => item !== null && typeof item === "object" && item.type === "text")
    .map((item) => (typeof item.text === "string" ? item.text : ""))
    .join("\n");
}

/** The compact body of one JSON-RPC message, members in protocol order. */
function rpcBody(method: string, params?: unknown, id?: number): string {
  return JSON.stringify({ jsonrpc: "2.0", id, method, params });
}

/** Whom a request goes to: the token, and the session once there is one. */
interface Peer {
  token: string;
  sessionId: string | null;
}

/**
 * One POST to the MCP endpoint; `take` judges the answer (its status first,
 * then, when it wants, the body through readAnswer) within the same time
 * bound. A request that gets no answer in time fails with a message saying
 * so, after `onGiveUp` when given. The connection is closed once `take` is
 * done, so a body left unread (a failed status, a stalled stream) holds
 * nothing up.
 */
async function post<T>(
  peer: Peer,
  body: string,
  timeoutMs: number,
  take: (response: Response) => Promise<T>,
  onGiveUp?: () => void,
): Promise<T> {
  const headers: Record<string, string> = {
    "Content-Type": "application/json",
    Accept: "application/json, text/event-stream",
    Authorization: `Bearer ${peer.token}`,
  };
  if (peer.sessionId !== null) headers["Mcp-Session-Id"] = peer.sessionId;
  const abort = new AbortController();
  const timer = setTimeout(() => {
    abort.abort();
    onGiveUp?.();
  }, timeoutMs);
  try {
    const response = await fetch(`${MCP_BASE}/mcp`, { method: "POST", headers, body, signal: abort.signal });
    return await take(response);
  } catch (failure) {
    if (abort.signal.aborted) {
      throw new Error(`The MCP server did not answer within ${timeoutMs / 1000} seconds.`);
    }
    throw failure;
  } finally {
    clearTimeout(timer);
    abort.abort();
  }
}

/** Sends a message that gets no answer of its own (a notification, or the
 *  answer to a request of the server): best effort, not waited for. */
function postOneWay(peer: Peer, body: string): void {
  void post(peer, body, HANDSHAKE_TIMEOUT_MS, async () => {}).catch(() => {});
}

/** Answers a request the server sent on an answer's stream, so that the tool
 *  waiting on it goes on: a ping with an empty result, any other request
 *  (sampling, elicitation, roots: the client offers none) with "Method not
 *  found". */
function answerServerRequest(peer: Peer, request: Record<string, unknown>): void {
  const answer =
    request.method === "ping"
      ? { jsonrpc: "2.0", id: request.id, result: {} }
      : { jsonrpc: "2.0", id: request.id, error: { code: METHOD_NOT_FOUND, message: "Method not found" } };
  postOneWay(peer, JSON.stringify(answer));
}

/** An answer body's text, handed to `take` piece by piece as it arrives until
 *  `take` returns true. A body larger than a whole reply may be stops the
 *  read and fails it. Resolves false when the body broke off before its end
 *  (or the request was given up). */
async function readText(response: Response, take: (text: string) => boolean): Promise<boolean> {
  if (response.body === null) return true;
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let size = 0;
  for (;;) {
    let chunk: ReadableStreamReadResult<Uint8Array>;
    try {
      chunk = await reader.read();
    } catch {
      return false;
    }
    if (chunk.done) {
      take(decoder.decode());
      return true;
    }
    size += chunk.value.byteLength;
    if (size > MAX_REPLY_BYTES) {
      void reader.cancel().catch(() => {});
      throw new Error(`The MCP server's answer is larger than ${MAX_REPLY_BYTES / (1024 * 1024)} MiB.`);
    }
    if (take(decoder.decode(chunk.value, { stream: true }))) {
      void reader.cancel().catch(() => {});
      return true;
    }
  }
}

/**
 * The answer to request `id`. An event stream is read as it arrives: the
 * server's notifications (a tool's log lines, its progress) are passed over,
 * its own requests answered at once (a tool waits on them), and the reading
 * ends at the response. A stream that ends without it, or breaks off, fails
 * with a message saying so; a plain JSON body is the answer whole, and one
 * that is not JSON throws the parser's error.
 */
async function readAnswer(response: Response, id: number, peer: Peer): Promise<RpcAnswer> {
  const events = new EventStreamParser();
  let text = "";
  let isStream = (response.headers.get("Content-Type") ?? "").toLowerCase().startsWith("text/event-stream");
  let serverRequests = 0;
  let answer: RpcAnswer | undefined;
  const takeEvents = (data: string[]) => {
    for (const event of data) {
      isStream = true;
      for (const message of rpcMessages(event)) {
        if (isResponseTo(message, id)) {
          answer = message as RpcAnswer;
          return;
        }
        if (isServerRequest(message) && serverRequests < MAX_SERVER_REQUESTS) {
          serverRequests += 1;
          answerServerRequest(peer, message);
        }
      }
    }
  };
  const whole = await readText(response, (piece) => {
    if (!isStream) text += piece;
    takeEvents(events.push(piece));
    return answer !== undefined;
  });
  if (answer === undefined && whole) takeEvents(events.end());
  if (answer !== undefined) return answer;
  if (isStream || !whole) throw new Error(ANSWER_CUT_SHORT);
  const parsed: unknown = JSON.parse(text);
  return parsed !== null && typeof parsed === "object" ? (parsed as RpcAnswer) : {};
}

const isSuccess = (status: number) => status >= 200 && status <= 299;

/** The handshake: "initialize", "notifications/initialized", then "tools/list"
 *  page by page. Rejects with an Error carrying a message and no code. */
export async function openMcpLink(token: string): Promise<McpLink> {
  const initId = nextRpcId();
  const initialize = rpcBody(
    "initialize",
    { protocolVersion: PROTOCOL_VERSION, capabilities: {}, clientInfo: CLIENT_INFO },
    initId,
  );
  const sessionHeader = await post({ token, sessionId: null }, initialize, HANDSHAKE_TIMEOUT_MS, async (response) => {
    if (!isSuccess(response.status)) throw new Error(`MCP initialize failed: HTTP ${response.status}`);
    const header = response.headers.get("mcp-session-id");
    const answer = await readAnswer(response, initId, { token, sessionId: header || null });
    if (answer.error) throw new Error(`MCP initialize error: ${String(answer.error.message ?? "")}`);
    return header;
  });
  const sessionId = sessionHeader || newId();
  const peer: Peer = { token, sessionId };

  await post(peer, rpcBody("notifications/initialized"), HANDSHAKE_TIMEOUT_MS, async () => {});
  return { sessionId, oauthToken: token, tools: await listTools(peer) };
}

/** Every page of "tools/list", following nextCursor. A link without its
 *  tools would answer every later turn with "no tool" and never ask again,
 *  so a failed page, or more pages than MAX_TOOL_PAGES, fails the handshake
 *  rather than leave a partial list. */
async function listTools(peer: Peer): Promise<unknown[]> {
  let tools: unknown[] = [];
  let cursor: string | undefined;
  for (let page = 1; ; page += 1) {
    if (page > MAX_TOOL_PAGES) throw new Error(`The MCP server lists its tools on more than ${MAX_TOOL_PAGES} pages.`);
    const listId = nextRpcId();
    const list = rpcBody("tools/list", cursor === undefined ? undefined : { cursor }, listId);
    const result = await post(peer, list, HANDSHAKE_TIMEOUT_MS, async (response) => {
      if (!isSuccess(response.status)) throw new Error(`MCP tools/list failed: HTTP ${response.status}`);
      const answer = await readAnswer(response, listId, peer);
      if (answer.error) throw new Error(String(answer.error.message ?? ""));
      return answer.result;
    });
    if (Array.isArray(result?.tools)) tools = tools.concat(result.tools);
    const next = result?.nextCursor;
    if (typeof next !== "string" || next === "") return tools;
    cursor = next;
  }
}

/** The remembered link when it was opened with this token; otherwise a new
 *  one, remembered once its handshake succeeds. */
export async function getMcpLink(token: string): Promise<McpLink> {
  if (rememberedLink !== null && rememberedLink.oauthToken === token) return rememberedLink;
  const link = await openMcpLink(token);
  rememberedLink = link;
  return link;
}

/** Forgets the remembered link; nothing is sent to the server. */
export function dropMcpLink(): void {
  rememberedLink = null;
}

/** One "tools/call" on the link: its status, and the answer when the status
 *  is a success (a failed answer's body is not read). A call given up at its
 *  time bound is cancelled on the server, so the tool does not run on. */
function callTool(link: McpLink, tool: string, request: ChatRequest): Promise<{ status: number; answer?: RpcAnswer }> {
  const args = {
    model: request.model,
    messages: request.messages.map(({ role, content }) => ({ role, content })),
    max_tokens: request.maxTokens ?? DEFAULT_MAX_TOKENS,
  };
  const id = nextRpcId();
  const peer: Peer = { token: link.oauthToken, sessionId: link.sessionId };
  const body = rpcBody("tools/call", { name: tool, arguments: args }, id);
  const cancel = () =>
    postOneWay(
      peer,
      rpcBody("notifications/cancelled", {
        requestId: id,
        reason: `No answer within ${TOOL_CALL_TIMEOUT_MS / 1000} seconds`,
      }),
    );
  const take = async (response: Response) => {
    const { status } = response;
    return isSuccess(status) ? { status, answer: await readAnswer(response, id, peer) } : { status };
  };
  return post(peer, body, TOOL_CALL_TIMEOUT_MS, take, cancel);
}

/** Sends one turn through the MCP server; reports every outcome through the
 *  request's callbacks and completes with the empty result. Rejects only for
 *  a failed handshake, an answer that is not JSON, too large or cut short
 *  before its response, or a request without an answer (an Error with a
 *  message and no code). */
export async function sendViaMcp(token: string, provider: Provider, request: ChatRequest): Promise<ChatResult> {
  const { callbacks } = request;
  for (let attempt = 1; ; attempt += 1) {
    const link = await getMcpLink(token);
    const tool = pickMcpTool(link.tools, provider);
    if (tool === undefined) {
      callbacks.onError(
        "NO_TOOL",
        `No MCP tool available for ${provider.label}. Enable this provider in your QuillBrook dashboard.`,
      );
      return emptyChatResult();
    }
    const { status, answer } = await callTool(link, tool, request);
    // 404: the server no longer knows the session (it restarted, or timed the
    // session out). The call did not run, so it goes once more on a new one.
    if (status === 404 && attempt === 1) {
      dropMcpLink();
      continue;
    }
    reportCall(status, answer, request);
    return emptyChatResult();
  }
}

/** Hands the outcome of a "tools/call" to the request's callbacks. */
function reportCall(status: number, answer: RpcAnswer | undefined, request: ChatRequest): void {
  const { callbacks } = request;
  if (status === 401) {
    dropMcpLink();
    callbacks.onError("AUTH_EXPIRED", "Your QuillBrook session has expired. Please re-authenticate.");
    return;
  }
  if (answer === undefined) {
    callbacks.onError(`HTTP_${status}`, `MCP request failed: HTTP ${status}`);
    return;
  }
  if (answer.error) {
    const message = answer.error.message;
    callbacks.onError("MCP_ERROR", typeof message === "string" ? message : "");
    return;
  }
  const result = answer.result ?? {};
  if (result.isError === true) {
    callbacks.onError("COMPLIANCE", result.content === undefined ? "Unknown error" : replyText(result.content));
    return;
  }
  callbacks.onMessageStart?.(request.model);
  callbacks.onDelta(replyText(result.content));
  callbacks.onMessageStop();
}

/** The models offered on the MCP path: the provider's built-in list, without
 *  any request. */
export async function listModelsMcp(_token: string, provider: Provider): Promise<ModelChoice[]> {
  return [...provider.defaultModels];
}
