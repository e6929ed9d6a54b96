// The interface's own client of the vendor's MCP server (JSON-RPC 2.0 over
// HTTP POST to MCP_BASE + "/mcp"), used for chat turns on the MCP path. It
// keeps one session per token and sends each turn as one "tools/call"; the
// reply comes back whole. A turn is never retried.
//
// State lives for the life of the page and is shared by every call: the one
// remembered link and the request-id counter.
import { MCP_BASE } from "../config";
import type { ModelChoice, Provider } from "../providers/catalog";
import { DEFAULT_MAX_TOKENS, emptyChatResult, type ChatRequest, type ChatResult } from "../providers/chatTypes";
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

/** One tool of the "tools/list" answer; only its name is read. */
export interface McpTool {
  name?: unknown;
  [member: string]: unknown;
}

/** The remembered session. */
export interface McpLink {
  /** The server's session id, or a random UUID when it gave none. */
  sessionId: string;
  /** The token with which the link was opened. */
  oauthToken: string;
  tools: McpTool[];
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

/** The JSON text of an answer that may come as an event stream: the rest of
 *  the first line that starts with "data: ", else the whole text. */
export function extractSseData(text: string): string {
  for (const line of text.split("\n")) {
    if (line.startsWith("data: ")) return line.slice(6);
  }
  return text;
}

/** The server's tool for the provider: its preferred tool when listed, else
 *  the generic "{id}_message" (with "-" as "_"), else none. */
export function pickMcpTool(tools: readonly McpTool[], provider: Provider): string | undefined {
  const listed = (name: string) => tools.some((tool) => tool.name === name);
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
 * One POST to the MCP endpoint. With `read` the answer body is read whole
 * within the same time bound; otherwise only the answer's arrival is awaited.
 * A request that gets no answer in time fails with a message saying so.
 */
async function post(
  token: string,
  sessionId: string | null,
  body: string,
  timeoutMs: number,
  read: boolean,
): Promise<{ response: Response; text: string }> {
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
    const text = read ? await response.text() : "";
    return { response, text };
  } catch (failure) {
    if (abort.signal.aborted) {
      throw new Error(`The MCP server did not answer within ${timeoutMs / 1000} seconds.`);
    }
    throw failure;
  } finally {
    clearTimeout(timer);
  }
}

/** Parses an answer that was read whole; a body that is not JSON throws the
 *  parser's error. */
function parseAnswer(text: string): RpcAnswer {
  const parsed: unknown = JSON.parse(extractSseData(text));
  return parsed !== null && typeof parsed === "object" ? (parsed as RpcAnswer) : {};
}

const isSuccess = (status: number) => status >= 200 && status <= 299;

/** The handshake: "initialize", "notifications/initialized", "tools/list".
 *  Rejects with an Error carrying a message and no code. */
export async function openMcpLink(token: string): Promise<McpLink> {
  const initialize = rpcBody(
    "initialize",
    { protocolVersion: PROTOCOL_VERSION, capabilities: {}, clientInfo: CLIENT_INFO },
    nextRpcId(),
  );
  const init = await post(token, null, initialize, HANDSHAKE_TIMEOUT_MS, true);
  if (!isSuccess(init.response.status)) throw new Error(`MCP initialize failed: HTTP ${init.response.status}`);
  const initAnswer = parseAnswer(init.text);
  if (initAnswer.error) throw new Error(`MCP initialize error: ${String(initAnswer.error.message ?? "")}`);

  const sessionId = init.response.headers.get("mcp-session-id") || newId();

  await post(token, sessionId, rpcBody("notifications/initialized"), HANDSHAKE_TIMEOUT_MS, false);

  const list = await post(token, sessionId, rpcBody("tools/list", undefined, nextRpcId()), HANDSHAKE_TIMEOUT_MS, true);
  const tools = parseAnswer(list.text).result?.tools;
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

/** Sends one turn through the MCP server; reports every outcome through the
 *  request's callbacks and completes with the empty result. Rejects only for
 *  a failed handshake, an answer that is not JSON or a request without an
 *  answer (an Error with a message and no code). */
export async function sendViaMcp(token: string, provider: Provider, request: ChatRequest): Promise<ChatResult> {
  const { callbacks } = request;
  const link = await getMcpLink(token);

  const tool = pickMcpTool(link.tools, provider);
  if (tool === undefined) {
    callbacks.onError(
      "NO_TOOL",
      `No MCP tool available for ${provider.label}. Enable this provider in your QuillBrook dashboard.`,
    );
    return emptyChatResult();
  }

  const args = {
    model: request.model,
    messages: request.messages.map(({ role, content }) => ({ role, content })),
    max_tokens: request.maxTokens ?? DEFAULT_MAX_TOKENS,
  };
  const body = rpcBody("tools/call", { name: tool, arguments: args }, nextRpcId());
  const call = await post(link.oauthToken, link.sessionId, body, TOOL_CALL_TIMEOUT_MS, true);
  const status = call.response.status;
  if (status === 401) {
    dropMcpLink();
    callbacks.onError("AUTH_EXPIRED", "Your QuillBrook session has expired. Please re-authenticate.");
    return emptyChatResult();
  }
  if (!isSuccess(status)) {
    callbacks.onError(`HTTP_${status}`, `MCP request failed: HTTP ${status}`);
    return emptyChatResult();
  }

  const answer = parseAnswer(call.text);
  if (answer.error) {
    const message = answer.error.message;
    callbacks.onError("MCP_ERROR", typeof message === "string" ? message : "");
    return emptyChatResult();
  }
  const result = answer.result ?? {};
  if (result.isError === true) {
    callbacks.onError("COMPLIANCE", result.content === undefined ? "Unknown error" : replyText(result.content));
    return emptyChatResult();
  }
  callbacks.onMessageStart?.(request.model);
  callbacks.onDelta(replyText(result.content));
  callbacks.onMessageStop();
  return emptyChatResult();
}

/** The models offered on the MCP path: the provider's built-in list, without
 *  any request. */
export async function listModelsMcp(_token: string, provider: Provider): Promise<ModelChoice[]> {
  return [...provider.defaultModels];
}
