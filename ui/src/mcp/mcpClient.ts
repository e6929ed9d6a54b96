// The interface's own client of the vendor's MCP server (JSON-RPC 2.0 over
// HTTP POST to MCP_BASE + "/mcp"), used for chat turns on the MCP path. It
// keeps one session per token and sends each turn as one "tools/call"; the
// reply comes back whole. A call is sent a second time only when the server
// has lost its session, and then on a new one.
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

/** The JSON text of an answer that holds no response event: the rest of the
 *  first line that starts with "data: ", else the whole text. */
export function extractSseData(text: string): string {
  for (const line of text.split("\n")) {
    if (line.startsWith("data: ")) return line.slice(6);
  }
  return text;
}

/** The data of each event of an event stream, its "data:" lines joined by line
 *  feeds. Lines end in CR LF, LF or CR; one blank after "data:" is dropped. */
function streamEvents(text: string): string[] {
  const events: string[] = [];
  let data: string[] = [];
  const dispatch = () => {
    if (data.length > 0) events.push(data.join("\n"));
    data = [];
  };
  for (const line of text.split(/\r\n|\r|\n/)) {
    if (line === "") dispatch();
    else if (line.startsWith("data:")) data.push(line.slice(line.startsWith("data: ") ? 6 : 5));
  }
  dispatch();
  return events;
}

function asObject(json: string): Record<string, unknown> | undefined {
  try {
    const value: unknown = JSON.parse(json);
    return value !== null && typeof value === "object" ? (value as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

/**
 * The JSON text of the response to request `id` in an answer. A server may
 * send its own requests and notifications (a tool's log lines, its progress)
 * on the stream before the response, so the response is the first event whose
 * message has a result or an error, and `id` when it names one. An answer
 * without such an event (plain JSON, say) is read by extractSseData.
 */
export function responseData(text: string, id: number): string {
  for (const data of streamEvents(text)) {
    const message = asObject(data);
    if (message === undefined || !("result" in message || "error" in message)) continue;
    if (message.id === undefined || message.id === null || message.id === id) return data;
  }
  return extractSseData(text);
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

/**
 * One POST to the MCP endpoint; `take` judges the answer (its status first,
 * then, when it wants, the body through readBody) within the same time bound.
 * A request that gets no answer in time fails with a message saying so. The
 * connection is closed once `take` is done, so a body left unread (a failed
 * status, a stalled stream) holds nothing up.
 */
async function post<T>(
  token: string,
  sessionId: string | null,
  body: string,
  timeoutMs: number,
  take: (response: Response) => Promise<T>,
): Promise<T> {
  const headers: Record<string, string> = {
    "Content-Type": "application/json",
    Accept: "application/json, text/event-stream",
    Authorization: `Bearer ${token}`,
  };
  if (sessionId !== null) headers["Mcp-Session-Id"] = sessionId;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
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

/** An answer body as text, read as it arrives; one larger than a whole reply
 *  may be stops the read and fails it. */
async function readBody(response: Response): Promise<string> {
  if (response.body === null) return "";
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let text = "";
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return text + decoder.decode();
    size += value.byteLength;
    if (size > MAX_REPLY_BYTES) {
      void reader.cancel().catch(() => {});
      throw new Error(`The MCP server's answer is larger than ${MAX_REPLY_BYTES / (1024 * 1024)} MiB.`);
    }
    text += decoder.decode(value, { stream: true });
  }
}

/** Reads and parses the answer to request `id`; a body that is not JSON
 *  throws the parser's error. */
async function readAnswer(response: Response, id: number): Promise<RpcAnswer> {
  const parsed: unknown = JSON.parse(responseData(await readBody(response), id));
  return parsed !== null && typeof parsed === "object" ? (parsed as RpcAnswer) : {};
}

const isSuccess = (status: number) => status >= 200 && status <= 299;

/** The handshake: "initialize", "notifications/initialized", "tools/list".
 *  Rejects with an Error carrying a message and no code. */
export async function openMcpLink(token: string): Promise<McpLink> {
  const initId = nextRpcId();
  const initialize = rpcBody(
    "initialize",
    { protocolVersion: PROTOCOL_VERSION, capabilities: {}, clientInfo: CLIENT_INFO },
    initId,
  );
  const sessionHeader = await post(token, null, initialize, HANDSHAKE_TIMEOUT_MS, async (response) => {
    if (!isSuccess(response.status)) throw new Error(`MCP initialize failed: HTTP ${response.status}`);
    const answer = await readAnswer(response, initId);
    if (answer.error) throw new Error(`MCP initialize error: ${String(answer.error.message ?? "")}`);
    return response.headers.get("mcp-session-id");
  });
  const sessionId = sessionHeader || newId();

  await post(token, sessionId, rpcBody("notifications/initialized"), HANDSHAKE_TIMEOUT_MS, async () => {});

  // A link without its tools would answer every later turn with "no tool" and
  // never ask again, so a failed listing fails the handshake.
  const listId = nextRpcId();
  const list = rpcBody("tools/list", undefined, listId);
  const tools = await post(token, sessionId, list, HANDSHAKE_TIMEOUT_MS, async (response) => {
    if (!isSuccess(response.status)) throw new Error(`MCP tools/list failed: HTTP ${response.status}`);
    const answer = await readAnswer(response, listId);
    if (answer.error) throw new Error(String(answer.error.message ?? ""));
    return answer.result?.tools;
  });
  return { sessionId, oauthToken: token, tools: Array.isArray(tools) ? tools : [] };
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
 *  is a success (a failed answer's body is not read). */
function callTool(link: McpLink, tool: string, request: ChatRequest): Promise<{ status: number; answer?: RpcAnswer }> {
  const args = {
    model: request.model,
    messages: request.messages.map(({ role, content }) => ({ role, content })),
    max_tokens: request.maxTokens ?? DEFAULT_MAX_TOKENS,
  };
  const id = nextRpcId();
  const body = rpcBody("tools/call", { name: tool, arguments: args }, id);
  return post(link.oauthToken, link.sessionId, body, TOOL_CALL_TIMEOUT_MS, async (response) => {
    const { status } = response;
    return isSuccess(status) ? { status, answer: await readAnswer(response, id) } : { status };
  });
}

/** Sends one turn through the MCP server; reports every outcome through the
 *  request's callbacks and completes with the empty result. Rejects only for
 *  a failed handshake, an answer that is not JSON or too large, or a request
 *  without an answer (an Error with a message and no code). */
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
