// An MCP server built the usual way on the official TypeScript SDK: its
// Streamable HTTP transport in its default mode (every answer to a request is
// an event stream), one transport per session, and the SDK's own answers for
// what the SDK handles. It offers the three chat tools the program asks for
// and answers a call with a text naming the tool, the model and the prompt.
// A prompt starting with "!log " makes the tool send a log message first, on
// the same stream, as a tool that reports what it does would.
//
//   node sdk_mcp_server.mjs PORT
//
// Prints "LISTENING 127.0.0.1:PORT" once it accepts connections, then one
// JSON line per POST it has answered: {method, session, status, type}.
import { randomUUID } from "node:crypto";
import http from "node:http";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, isInitializeRequest, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const PAGE_ORIGIN = "qb-app://localhost";
const TOOLS = ["anthropic_messages", "openai_chat_completions", "mistral_message"];
const INPUT_SCHEMA = {
  type: "object",
  properties: {
    model: { type: "string" },
    messages: { type: "array", items: { type: "object" } },
    max_tokens: { type: "integer" },
  },
  required: ["model", "messages"],
};

function chatServer() {
  const server = new Server({ name: "sdk-chat-tools", version: "1.0.0" }, { capabilities: { tools: {}, logging: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({
    tools: TOOLS.map((name) => ({ name, description: "Sends a conversation to the model", inputSchema: INPUT_SCHEMA })),
  }));
  server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
    const { name, arguments: args } = request.params;
    const prompt = args.messages.filter((m) => m.role === "user").at(-1)?.content ?? "";
    if (prompt.startsWith("!log ")) {
      await extra.sendNotification({
        method: "notifications/message",
        params: { level: "info", logger: "chat", data: `calling ${args.model}` },
      });
    }
    return { content: [{ type: "text", text: `The SDK server's ${name} answers as ${args.model}: you wrote “${prompt}”.` }] };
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
    const line = { method: body?.method, session: session ?? null, status: res.statusCode, type: res.getHeader("content-type") ?? null };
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
    await chatServer().connect(transport);
  }
  await transport.handleRequest(req, res, body);
}

const port = Number(process.argv[2]);
const httpServer = http.createServer((req, res) =>
  handle(req, res).catch((error) => {
    console.error(error);
    if (!res.headersSent) jsonRpcError(res, 500, -32603, "Internal error");
  }),
);
process.on("SIGTERM", () => process.exit(0));
httpServer.listen(port, "127.0.0.1", () => console.log(`LISTENING 127.0.0.1:${httpServer.address().port}`));
