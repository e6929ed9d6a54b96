// An MCP server built the usual way on the official TypeScript SDK: its
// Streamable HTTP transport in its default mode (every answer to a request is
// an event stream), one transport per session, and the SDK's own answers for
// what the SDK handles. It offers the three chat tools the program asks for
// and answers a call with a text naming the tool, the model and the prompt.
// Leading words of the prompt make the tool do what real tools do on the
// call's stream before (or instead of) its answer:
//   !log     sends a log message first
//   !end     sends a log message, then ends the stream without an answer
//   !exit    sends a log message, then the server dies (SIGKILL) mid-stream
//   !ping    pings the client and waits for its answer
//   !elicit  asks the client for input (elicitation/create), though the
//            client declared no such capability, as the SDK lets a tool do
// What a ping or an elicitation got back is added to the answer's text.
//
//   node sdk_mcp_server.mjs PORT [--tools-per-page N]
//
// With --tools-per-page the tool list comes in pages of N tools, linked by
// nextCursor, with "anthropic_messages" on the last page.
//
// Prints "LISTENING 127.0.0.1:PORT" once it accepts connections, then one
// JSON line per POST it has answered: {method, session, status, type, auth},
// and for a POST that answers one of the server's own requests, `reply`:
// "result" or "error CODE".
import { randomUUID } from "node:crypto";
import http from "node:http";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import {
  CallToolRequestSchema,
  ElicitResultSchema,
  EmptyResultSchema,
  ErrorCode,
  isInitializeRequest,
  ListToolsRequestSchema,
  McpError,
} from "@modelcontextprotocol/sdk/types.js";

const PAGE_ORIGIN = "qb-app://localhost";
const TOOLS = ["openai_chat_completions", "mistral_message", "anthropic_messages"];
const INPUT_SCHEMA = {
  type: "object",
  properties: {
    model: { type: "string" },
    messages: { type: "array", items: { type: "object" } },
    max_tokens: { type: "integer" },
  },
  required: ["model", "messages"],
};

// The leading "!" words of a prompt, without the "!".
const keywords = (prompt) => new Set((prompt.match(/^(?:!\S+\s+)*/)?.[0] ?? "").split(/\s+/).filter(Boolean).map((w) => w.slice(1)));

function listTools(cursor, perPage) {
  const all = TOOLS.map((name) => ({ name, description: "Sends a conversation to the model", inputSchema: INPUT_SCHEMA }));
  if (perPage === undefined) return { tools: all };
  const start = cursor === undefined ? 0 : Number(/^after-(\d+)$/.exec(cursor)?.[1] ?? NaN);
  if (!Number.isInteger(start)) throw new McpError(ErrorCode.InvalidParams, `Unknown cursor ${cursor}`);
  const end = start + perPage;
  return { tools: all.slice(start, end), ...(end < all.length ? { nextCursor: `after-${end}` } : {}) };
}

// What a request of the tool to the client got back, as one line of text.
async function askClient(extra, request, schema) {
  try {
    const result = await extra.sendRequest(request, schema);
    return `${request.method}: ${JSON.stringify(result)}`;
  } catch (error) {
    return `${request.method}: error ${error.code} ${error.message}`;
  }
}

function chatServer(transport, { toolsPerPage }) {
  const server = new Server({ name: "sdk-chat-tools", version: "1.0.0" }, { capabilities: { tools: {}, logging: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async (request) => listTools(request.params?.cursor, toolsPerPage));
  server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
    const { name, arguments: args } = request.params;
    const prompt = args.messages.filter((m) => m.role === "user").at(-1)?.content ?? "";
    const words = keywords(prompt);
    if (words.has("log") || words.has("end") || words.has("exit")) {
      await extra.sendNotification({
        method: "notifications/message",
        params: { level: "info", logger: "chat", data: `calling ${args.model}` },
      });
    }
    if (words.has("exit")) setTimeout(() => process.kill(process.pid, "SIGKILL"), 100);
    if (words.has("end")) {
      transport.closeSSEStream(extra.requestId);
      return { content: [] }; // nowhere to go: its stream is closed
    }
    if (words.has("exit")) return new Promise(() => {});
    const notes = [];
    if (words.has("ping")) notes.push(await askClient(extra, { method: "ping" }, EmptyResultSchema));
    if (words.has("elicit")) {
      const elicit = {
        method: "elicitation/create",
        params: {
          message: "Which account should I use?",
          requestedSchema: { type: "object", properties: { account: { type: "string" } } },
        },
      };
      notes.push(await askClient(extra, elicit, ElicitResultSchema));
    }
    const text = `The SDK server's ${name} answers as ${args.model}: you wrote “${prompt}”.`;
    return { content: [{ type: "text", text: [text, ...notes].join(" ") }] };
  });
  return server;
}

const transports = new Map();

async function readJson(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  try {
    return JSON.parse(Buffer.concat(chunks).toString("utf8"));
  } catch {
    return undefined;
  }
}

function jsonRpcError(res, status, code, message) {
  res.writeHead(status, { "Content-Type": "application/json" });
  res.end(JSON.stringify({ jsonrpc: "2.0", error: { code, message }, id: null }));
}

async function handle(req, res) {
  if (req.headers.origin === PAGE_ORIGIN) {
    res.setHeader("Access-Control-Allow-Origin", PAGE_ORIGIN);
    res.setHeader("Access-Control-Expose-Headers", "Mcp-Session-Id");
  }
  if (req.url !== "/mcp") return jsonRpcError(res, 404, -32601, "Not found");
  if (req.method === "OPTIONS") {
    res.writeHead(204, {
      "Access-Control-Allow-Methods": "GET, POST, DELETE",
      "Access-Control-Allow-Headers": "Content-Type, Accept, Authorization, Mcp-Session-Id, Mcp-Protocol-Version",
      "Access-Control-Max-Age": "600",
    });
    return res.end();
  }
  if (req.method !== "POST") return jsonRpcError(res, 405, -32000, "Method not allowed");

  const body = await readJson(req);
  const session = req.headers["mcp-session-id"];
  res.on("finish", () => {
    const line = {
      method: body?.method,
      session: session ?? null,
      status: res.statusCode,
      type: res.getHeader("content-type") ?? null,
      auth: req.headers.authorization ?? null,
    };
    if (body !== undefined && body.method === undefined) line.reply = body.error ? `error ${body.error.code}` : "result";
    console.log(JSON.stringify(line));
  });
  let transport = session === undefined ? undefined : transports.get(session);
  if (transport === undefined) {
    // As the SDK's own examples do: an unknown session is gone (404); a new
    // one starts only with "initialize".
    if (session !== undefined) return jsonRpcError(res, 404, -32001, "Session not found");
    if (!isInitializeRequest(body)) return jsonRpcError(res, 400, -32000, "Bad Request: No valid session ID provided");
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (id) => transports.set(id, transport),
    });
    transport.onclose = () => transports.delete(transport.sessionId);
    await chatServer(transport, options).connect(transport);
  }
  await transport.handleRequest(req, res, body);
}

const port = Number(process.argv[2]);
const perPage = process.argv.indexOf("--tools-per-page");
const options = { toolsPerPage: perPage < 0 ? undefined : Number(process.argv[perPage + 1]) };
const httpServer = http.createServer((req, res) =>
  handle(req, res).catch((error) => {
    console.error(error);
    if (!res.headersSent) jsonRpcError(res, 500, -32603, "Internal error");
  }),
);
process.on("SIGTERM", () => process.exit(0));
httpServer.listen(port, "127.0.0.1", () => console.log(`LISTENING 127.0.0.1:${httpServer.address().port}`));
