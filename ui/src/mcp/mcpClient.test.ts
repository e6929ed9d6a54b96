import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MCP_BASE } from "../config";
import { findProvider, type Provider } from "../providers/catalog";
import { MAX_REPLY_BYTES, type ChatCallbacks, type ChatRequest } from "../providers/chatTypes";

type Client = typeof import("./mcpClient");

const anthropic = findProvider("anthropic") as Provider;
const openai = findProvider("openai") as Provider;
const mistral = findProvider("mistral") as Provider;

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

/** One request as the fake server saw it. */
interface Seen {
  url: string;
  headers: Record<string, string>;
  body: string;
  method: string;
}

type Answer = { status?: number; body?: string | ReadableStream<Uint8Array>; headers?: Record<string, string> };

const encoder = new TextEncoder();
/** An answer body that arrives in these pieces, one read at a time; an
 *  Error breaks it off there, a function is waited for before going on. */
function pieces(...parts: (string | Error | (() => Promise<void>))[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    async pull(controller) {
      let next = parts.shift();
      while (typeof next === "function") {
        await next();
        next = parts.shift();
      }
      if (next === undefined) controller.close();
      else if (next instanceof Error) controller.error(next);
      else controller.enqueue(encoder.encode(next));
    },
  });
}
const event = (message: unknown) => `event: message\ndata: ${JSON.stringify(message)}\n\n`;

/** A scripted MCP server behind the page's fetch: answers by JSON-RPC method,
 *  records every request. */
function fakeServer() {
  const seen: Seen[] = [];
  const answers: Record<string, (seen: Seen) => Answer | Promise<Answer>> = {
    initialize: () => ({ body: '{"jsonrpc":"2.0","id":1,"result":{}}', headers: { "mcp-session-id": "sess-1" } }),
    "notifications/initialized": () => ({ status: 202, body: "" }),
    "tools/list": () => ({
      body: JSON.stringify({
        result: { tools: [{ name: "anthropic_messages" }, { name: "openai_chat_completions" }] },
      }),
    }),
    "tools/call": () => ({ body: JSON.stringify({ result: { content: [{ type: "text", text: "hello" }] } }) }),
  };
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    const request: Seen = {
      url,
      method: String(init.method),
      headers: { ...(init.headers as Record<string, string>) },
      body: String(init.body),
    };
    seen.push(request);
    // Notifications and the client's answers to the server's requests: accepted.
    const answer = await (answers[JSON.parse(request.body).method] ?? (() => ({ status: 202 })))(request);
    return new Response(answer.body ?? "", { status: answer.status ?? 200, headers: answer.headers });
  });
  const methods = () => seen.map((s) => JSON.parse(s.body).method as string);
  const ids = () => seen.map((s) => JSON.parse(s.body).id as number | undefined);
  return { seen, answers, fetch, methods, ids };
}

function recordingCallbacks(withStart = true) {
  const calls: unknown[][] = [];
  const callbacks: ChatCallbacks = {
    onDelta: (text) => calls.push(["onDelta", text]),
    onMessageStop: () => calls.push(["onMessageStop"]),
    onError: (...args) => calls.push(["onError", ...args]),
  };
  if (withStart) callbacks.onMessageStart = (model) => calls.push(["onMessageStart", model]);
  return { callbacks, calls };
}

function turn(callbacks: ChatCallbacks, extra: Partial<ChatRequest> = {}): ChatRequest {
  return { messages: [{ role: "user", content: "hi" }], model: "claude-sonnet-4-5-20250929", callbacks, ...extra };
}

let client: Client;
let server: ReturnType<typeof fakeServer>;

beforeEach(async () => {
  // A fresh module for each test: the link and the id counter live for the page.
  vi.resetModules();
  client = await import("./mcpClient");
  server = fakeServer();
  vi.stubGlobal("fetch", server.fetch);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("pickMcpTool", () => {
  const tools = (...names: string[]) => names.map((name) => ({ name, description: "x" }));
  it.each([
    [
      "anthropic prefers its messages tool",
      tools("anthropic_message", "anthropic_messages"),
      anthropic,
      "anthropic_messages",
    ],
    [
      "openai prefers its chat tool",
      tools("openai_message", "openai_chat_completions"),
      openai,
      "openai_chat_completions",
    ],
    ["anthropic falls back to the generic name", tools("anthropic_message"), anthropic, "anthropic_message"],
    ["openai falls back to the generic name", tools("openai_message"), openai, "openai_message"],
    ["mistral has only the generic name", tools("mistral_message", "mistral_messages"), mistral, "mistral_message"],
    [
      "a dash in the id becomes an underscore",
      tools("my_provider_message"),
      { ...mistral, id: "my-provider" },
      "my_provider_message",
    ],
    ["another provider's tool does not serve", tools("openai_chat_completions"), anthropic, undefined],
    [
      "items that are not objects with a text name are passed over",
      [null, 7, "mistral_message", [], { name: 5 }, ...tools("mistral_message")],
      mistral,
      "mistral_message",
    ],
    ["no tools", [], mistral, undefined],
  ])("%s", (_name, list, provider, expected) => {
    expect(client.pickMcpTool(list, provider)).toBe(expected);
  });
});

describe("EventStreamParser", () => {
  const log = '{"method":"notifications/message"}';
  it.each([
    ["LF framing", `event: message\ndata: ${log}\n\ndata: {"id":3}\n\n`, [log, '{"id":3}']],
    ["CR LF framing", `event: message\r\ndata: ${log}\r\n\r\ndata: {"id":3}\r\n\r\n`, [log, '{"id":3}']],
    ["CR framing", `data: ${log}\r\rdata: {"id":3}\r\r`, [log, '{"id":3}']],
    ['"data:" without the blank', `data:${log}\n\n`, [log]],
    ["data over several lines", 'data: {"a":\ndata:1}\n\n', ['{"a":\n1}']],
    ["comments, ids and other fields are skipped", ": keepalive\n\nid: e1\nretry: 5\ndata: x\n\n", ["x"]],
    ["an empty priming event", "id: e1\ndata: \n\ndata: x\n\n", ["", "x"]],
    ["an event the text leaves open ends with it", "data: x\n\ndata: y", ["x", "y"]],
    ["no event at all", '{"jsonrpc":"2.0"}', []],
  ])("%s, wherever the text is cut", (_name, text, expected) => {
    const all = (parts: string[]) => {
      const parser = new client.EventStreamParser();
      return [...parts.flatMap((part) => parser.push(part)), ...parser.end()];
    };
    expect(all([text])).toEqual(expected);
    expect(all([...text])).toEqual(expected);
    for (let cut = 0; cut <= text.length; cut += 1) {
      expect(all([text.slice(0, cut), text.slice(cut)]), `cut at ${cut}`).toEqual(expected);
    }
  });
});

describe("nextRpcId", () => {
  it("counts from 1", () => {
    expect([client.nextRpcId(), client.nextRpcId(), client.nextRpcId()]).toEqual([1, 2, 3]);
  });
});

describe("sendViaMcp", () => {
  it("handshakes once, then sends one tools/call per turn with the exact headers and bodies", async () => {
    const first = recordingCallbacks();
    await expect(client.sendViaMcp("tok-1", anthropic, turn(first.callbacks, { maxTokens: 100 }))).resolves.toEqual({
      requestId: null,
      rateLimitRemaining: null,
      rateLimitTotal: null,
    });
    await client.sendViaMcp("tok-1", anthropic, turn(recordingCallbacks().callbacks));

    expect(server.methods()).toEqual([
      "initialize",
      "notifications/initialized",
      "tools/list",
      "tools/call",
      "tools/call",
    ]);
    expect(server.ids()).toEqual([1, undefined, 2, 3, 4]);
    expect(server.seen.every((s) => s.url === `${MCP_BASE}/mcp` && s.method === "POST")).toBe(true);
    const common = {
      "Content-Type": "application/json",
      Accept: "application/json, text/event-stream",
      Authorization: "Bearer tok-1",
    };
    expect(server.seen[0].headers).toEqual(common);
    for (const later of server.seen.slice(1)) expect(later.headers).toEqual({ ...common, "Mcp-Session-Id": "sess-1" });

    expect(server.seen.map((s) => s.body)).toEqual([
      '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"QuillBrook Desktop","version":"0.3.0"}}}',
      '{"jsonrpc":"2.0","method":"notifications/initialized"}',
      '{"jsonrpc":"2.0","id":2,"method":"tools/list"}',
      '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"anthropic_messages","arguments":{"model":"claude-sonnet-4-5-20250929","messages":[{"role":"user","content":"hi"}],"max_tokens":100}}}',
      '{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"anthropic_messages","arguments":{"model":"claude-sonnet-4-5-20250929","messages":[{"role":"user","content":"hi"}],"max_tokens":4096}}}',
    ]);
    expect(first.calls).toEqual([
      ["onMessageStart", "claude-sonnet-4-5-20250929"],
      ["onDelta", "hello"],
      ["onMessageStop"],
    ]);
  });

  it("reuses one random UUID as the session id when initialize gives none", async () => {
    server.answers.initialize = () => ({ body: 'event: message\ndata: {"result":{}}\n\n' });
    await client.sendViaMcp("tok-1", anthropic, turn(recordingCallbacks().callbacks));
    const sessionIds = server.seen.slice(1).map((s) => s.headers["Mcp-Session-Id"]);
    expect(sessionIds).toHaveLength(3);
    expect(new Set(sessionIds).size).toBe(1);
    expect(sessionIds[0]).toMatch(UUID);
  });

  it("handshakes again before its tools/call when the token changes, and keeps the new link", async () => {
    await client.sendViaMcp("tok-1", anthropic, turn(recordingCallbacks().callbacks));
    await client.sendViaMcp("tok-2", anthropic, turn(recordingCallbacks().callbacks));
    await client.sendViaMcp("tok-2", anthropic, turn(recordingCallbacks().callbacks));
    expect(server.methods().slice(4)).toEqual([
      "initialize",
      "notifications/initialized",
      "tools/list",
      "tools/call",
      "tools/call",
    ]);
    expect(server.ids().slice(4)).toEqual([4, undefined, 5, 6, 7]);
    expect(server.seen.slice(4).every((s) => s.headers.Authorization === "Bearer tok-2")).toBe(true);
  });

  it("reports 401 as AUTH_EXPIRED, forgets the link and handshakes again with the next id", async () => {
    server.answers["tools/call"] = () => ({ status: 401, body: "not json" });
    const { callbacks, calls } = recordingCallbacks();
    await client.sendViaMcp("tok-1", anthropic, turn(callbacks));
    expect(calls).toEqual([
      ["onError", "AUTH_EXPIRED", "Your QuillBrook session has expired. Please re-authenticate."],
    ]);

    // The server no longer accepts the token: the next turn fails in its handshake.
    server.answers.initialize = () => ({ status: 401 });
    await expect(client.sendViaMcp("tok-1", anthropic, turn(callbacks))).rejects.toThrow(
      "MCP initialize failed: HTTP 401",
    );
    expect(server.methods().slice(4)).toEqual(["initialize"]);
    expect(server.ids()[4]).toBe(4);
  });

  it("reports another failing status as HTTP_{status} and keeps the link", async () => {
    server.answers["tools/call"] = () => ({ status: 500, body: "not json" });
    const { callbacks, calls } = recordingCallbacks();
    await client.sendViaMcp("tok-1", anthropic, turn(callbacks));
    await client.sendViaMcp("tok-1", anthropic, turn(callbacks));
    expect(calls).toEqual([
      ["onError", "HTTP_500", "MCP request failed: HTTP 500"],
      ["onError", "HTTP_500", "MCP request failed: HTTP 500"],
    ]);
    expect(server.methods().filter((m) => m === "initialize")).toHaveLength(1);
  });

  const text = (t: string) => ({ type: "text", text: t });
  const image = { type: "image", data: "iVBORw0KGgo=", mimeType: "image/png" };
  it.each([
    [
      "text, image, text joined by one line feed",
      { content: [text("one"), image, text("two")] },
      [["onMessageStart", "m"], ["onDelta", "one\ntwo"], ["onMessageStop"]],
    ],
    [
      "a text item without text adds empty text",
      { content: [text("one"), { type: "text" }] },
      [["onMessageStart", "m"], ["onDelta", "one\n"], ["onMessageStop"]],
    ],
    ["no content gives one empty delta", {}, [["onMessageStart", "m"], ["onDelta", ""], ["onMessageStop"]]],
    [
      "compliance refusal with the server's text",
      { isError: true, content: [text("Blocked by policy"), image, text("rule: pii")] },
      [["onError", "COMPLIANCE", "Blocked by policy\nrule: pii"]],
    ],
    ["compliance refusal without content", { isError: true }, [["onError", "COMPLIANCE", "Unknown error"]]],
    ["compliance refusal with an empty list", { isError: true, content: [] }, [["onError", "COMPLIANCE", ""]]],
  ])("result: %s", async (_name, result, expected) => {
    server.answers["tools/call"] = () => ({
      body: `event: message\ndata: ${JSON.stringify({ jsonrpc: "2.0", id: 3, result })}\n\n`,
    });
    const { callbacks, calls } = recordingCallbacks();
    await client.sendViaMcp("tok-1", anthropic, turn(callbacks, { model: "m" }));
    expect(calls).toEqual(expected);
  });

  it("calls onMessageStart only when the caller supplied it, and reports a JSON-RPC error as MCP_ERROR", async () => {
    const plain = recordingCallbacks(false);
    await client.sendViaMcp("tok-1", anthropic, turn(plain.callbacks));
    expect(plain.calls).toEqual([["onDelta", "hello"], ["onMessageStop"]]);

    server.answers["tools/call"] = () => ({
      body: '{"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"Unknown model"}}',
    });
    const failed = recordingCallbacks();
    await client.sendViaMcp("tok-1", anthropic, turn(failed.callbacks));
    expect(failed.calls).toEqual([["onError", "MCP_ERROR", "Unknown model"]]);
  });

  it("reports NO_TOOL without a tools/call, and keeps the empty list for later turns", async () => {
    server.answers["tools/list"] = () => ({ body: '{"jsonrpc":"2.0","id":2,"result":{"tools":[]}}' });
    const { callbacks, calls } = recordingCallbacks();
    await client.sendViaMcp("tok-1", mistral, turn(callbacks));
    await client.sendViaMcp("tok-1", mistral, turn(callbacks));
    const noTool = [
      "onError",
      "NO_TOOL",
      "No MCP tool available for Mistral AI. Enable this provider in your QuillBrook dashboard.",
    ];
    expect(calls).toEqual([noTool, noTool]);
    expect(server.methods()).toEqual(["initialize", "notifications/initialized", "tools/list"]);
  });

  it.each([
    ["initialize status", { initialize: () => ({ status: 503 }) }, "MCP initialize failed: HTTP 503"],
    [
      "initialize error",
      { initialize: () => ({ body: '{"error":{"message":"bad client"}}' }) },
      "MCP initialize error: bad client",
    ],
    ["initialize not JSON", { initialize: () => ({ body: "<html>" }) }, SyntaxError],
    ["tools/list not JSON", { "tools/list": () => ({ body: "oops" }) }, SyntaxError],
    ["tools/list status", { "tools/list": () => ({ status: 400, body: "{}" }) }, "MCP tools/list failed: HTTP 400"],
    [
      "tools/list error",
      { "tools/list": () => ({ body: '{"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"Bad Request"}}' }) },
      "Bad Request",
    ],
    ["tools/call not JSON", { "tools/call": () => ({ body: "event: message\n\n" }) }, SyntaxError],
  ] as const)("rejects the turn with a message and no code: %s", async (_name, answers, failure) => {
    Object.assign(server.answers, answers);
    const { callbacks, calls } = recordingCallbacks();
    const rejection = await client.sendViaMcp("tok-1", anthropic, turn(callbacks)).catch((e: unknown) => e);
    if (typeof failure === "string") expect(rejection).toEqual(new Error(failure));
    else expect(rejection).toBeInstanceOf(failure);
    expect((rejection as { code?: unknown }).code).toBeUndefined();
    expect(calls).toEqual([]);
  });

  it("remembers no link after a failed tool listing, so the next turn lists again", async () => {
    server.answers["tools/list"] = () => ({ status: 404, body: "{}" });
    await expect(client.sendViaMcp("tok-1", anthropic, turn(recordingCallbacks().callbacks))).rejects.toThrow(
      "MCP tools/list failed: HTTP 404",
    );
    server.answers["tools/list"] = fakeServer().answers["tools/list"];
    const { callbacks, calls } = recordingCallbacks();
    await client.sendViaMcp("tok-1", anthropic, turn(callbacks));
    expect(calls).toContainEqual(["onDelta", "hello"]);
    expect(server.methods().filter((m) => m === "initialize")).toHaveLength(2);
  });

  it("takes each answer from its event after the notifications the server sends first", async () => {
    const log = 'event: message\ndata: {"jsonrpc":"2.0","method":"notifications/message","params":{"data":"x"}}\n\n';
    for (const method of ["initialize", "tools/list", "tools/call"]) {
      const plain = server.answers[method];
      server.answers[method] = async (request) => {
        const answer = await plain(request);
        return { ...answer, body: `${log}event: message\ndata: ${answer.body}\n\n` };
      };
    }
    const { callbacks, calls } = recordingCallbacks();
    await client.sendViaMcp("tok-1", anthropic, turn(callbacks));
    expect(calls).toEqual([["onMessageStart", "claude-sonnet-4-5-20250929"], ["onDelta", "hello"], ["onMessageStop"]]);
  });

  describe("the call's answer as an event stream", () => {
    const text = (t: string) => ({ content: [{ type: "text", text: t }] });
    const response = { jsonrpc: "2.0", id: 3, result: text("hello") };
    const log = { jsonrpc: "2.0", method: "notifications/message", params: { level: "info", data: "working" } };
    const progress = { jsonrpc: "2.0", method: "notifications/progress", params: { progressToken: 1, progress: 0.5 } };
    const answered = [["onMessageStart", "claude-sonnet-4-5-20250929"], ["onDelta", "hello"], ["onMessageStop"]];
    const cutShort = new Error("The MCP server's answer ended before its result.");
    const streamType = { "Content-Type": "text/event-stream" };
    it.each([
      [
        "the response after a log message and a progress note",
        [event(log), event(progress), event(response)],
        answered,
      ],
      [
        "the response after an empty priming event and another request's response",
        ["id: e1\ndata: \n\n", event({ jsonrpc: "2.0", id: 2, result: text("not mine") }), event(response)],
        answered,
      ],
      ["the response inside a batch", [event([log, response])], answered],
      [
        "an error without an id answers the call",
        [event(log), event({ jsonrpc: "2.0", id: null, error: { code: -32000, message: "no" } })],
        [["onError", "MCP_ERROR", "no"]],
      ],
      ["a stream that ends after a log message", [event(log)], cutShort],
      ["a stream that ends after another request's response", [event({ jsonrpc: "2.0", id: 2, result: {} })], cutShort],
      ["a stream that breaks off after a log message", [event(log), new TypeError("Load failed")], cutShort],
      ["a stream whose events are not JSON", ["data: <html>\n\n"], cutShort],
      ["an event stream without any event", [": keepalive\n\n"], cutShort],
    ])("%s", async (_name, parts, expected) => {
      server.answers["tools/call"] = () => ({ headers: streamType, body: pieces(...parts) });
      const { callbacks, calls } = recordingCallbacks();
      const outcome = await client.sendViaMcp("tok-1", anthropic, turn(callbacks)).catch((e: unknown) => e);
      if (expected instanceof Error) {
        expect(outcome).toEqual(expected);
        expect(calls).toEqual([]);
      } else {
        expect(calls).toEqual(expected);
      }
    });

    it("answers the server's requests at once, on the call's session with its token, so the tool goes on", async () => {
      const requests = [
        { jsonrpc: "2.0", id: 0, method: "ping" },
        { jsonrpc: "2.0", id: "e-1", method: "elicitation/create", params: { message: "Which account?" } },
        { jsonrpc: "2.0", id: 7, method: "sampling/createMessage", params: { messages: [], maxTokens: 9 } },
        { jsonrpc: "2.0", id: 8, method: "roots/list" },
      ];
      const answers = () => server.seen.filter((s) => JSON.parse(s.body).method === undefined);
      // The tool answers only once it has every answer, as an SDK tool awaits its request.
      const allAnswered = () =>
        vi.waitFor(() => expect(answers()).toHaveLength(requests.length), { timeout: 2000, interval: 5 });
      server.answers["tools/call"] = () => ({
        headers: streamType,
        body: pieces(...requests.map(event), event(log), allAnswered, event(response)),
      });
      const { callbacks, calls } = recordingCallbacks();
      await client.sendViaMcp("tok-1", anthropic, turn(callbacks));
      expect(calls).toEqual(answered);
      const notFound = { code: -32601, message: "Method not found" };
      expect(answers().map((s) => s.body)).toEqual([
        '{"jsonrpc":"2.0","id":0,"result":{}}',
        JSON.stringify({ jsonrpc: "2.0", id: "e-1", error: notFound }),
        JSON.stringify({ jsonrpc: "2.0", id: 7, error: notFound }),
        JSON.stringify({ jsonrpc: "2.0", id: 8, error: notFound }),
      ]);
      for (const answer of answers()) {
        expect(answer.headers).toMatchObject({ Authorization: "Bearer tok-1", "Mcp-Session-Id": "sess-1" });
      }
    });

    it("answers at most 100 requests of the server on one answer", async () => {
      const pings = Array.from({ length: 150 }, (_, id) => event({ jsonrpc: "2.0", id, method: "ping" }));
      server.answers["tools/call"] = () => ({ headers: streamType, body: pieces(pings.join(""), event(response)) });
      const { callbacks, calls } = recordingCallbacks();
      await client.sendViaMcp("tok-1", anthropic, turn(callbacks));
      expect(calls).toEqual(answered);
      expect(server.seen.filter((s) => s.body.includes('"result":{}'))).toHaveLength(100);
    });
  });

  describe("a tool list in pages", () => {
    const page = (tools: string[], nextCursor?: unknown) => ({
      body: JSON.stringify({ jsonrpc: "2.0", id: 0, result: { tools: tools.map((name) => ({ name })), nextCursor } }),
    });

    it("is read to its last page before the tool is chosen, and the whole list is kept", async () => {
      const pages: Record<string, Answer> = {
        first: page(["search_documents"], "p2"),
        p2: page(["openai_chat_completions"], "p3"),
        p3: page(["anthropic_messages"], ""),
      };
      server.answers["tools/list"] = (request) => pages[JSON.parse(request.body).params?.cursor ?? "first"];
      const first = recordingCallbacks();
      await client.sendViaMcp("tok-1", anthropic, turn(first.callbacks));
      expect(first.calls).toContainEqual(["onDelta", "hello"]);
      await client.sendViaMcp("tok-1", openai, turn(recordingCallbacks().callbacks, { model: "gpt-4o" }));

      expect(server.seen.map((s) => s.body).filter((b) => b.includes('"tools/list"'))).toEqual([
        '{"jsonrpc":"2.0","id":2,"method":"tools/list"}',
        '{"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":"p2"}}',
        '{"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"cursor":"p3"}}',
      ]);
      const called = server.seen.filter((s) => s.body.includes('"tools/call"')).map((s) => JSON.parse(s.body));
      expect(called.map((c) => [c.id, c.params.name])).toEqual([
        [5, "anthropic_messages"],
        [6, "openai_chat_completions"],
      ]);
    });

    it.each([
      [
        "more pages than the bound",
        () => page(["search_documents"], "again"),
        100,
        "MCP server lists its tools on more than 100 pages",
      ],
      [
        "a page that fails",
        (request: Seen) => (JSON.parse(request.body).params ? { status: 500 } : page([], "p2")),
        2,
        "MCP tools/list failed: HTTP 500",
      ],
    ])("fails the handshake with %s and keeps no link", async (_name, listing, pagesAsked, message) => {
      server.answers["tools/list"] = listing;
      const { callbacks, calls } = recordingCallbacks();
      await expect(client.sendViaMcp("tok-1", anthropic, turn(callbacks))).rejects.toThrow(message);
      expect(calls).toEqual([]);
      expect(server.methods().filter((m) => m === "tools/list")).toHaveLength(pagesAsked);
      expect(server.methods()).not.toContain("tools/call");

      server.answers["tools/list"] = fakeServer().answers["tools/list"];
      await client.sendViaMcp("tok-1", anthropic, turn(recordingCallbacks().callbacks));
      expect(server.methods().filter((m) => m === "initialize")).toHaveLength(2);
    });
  });

  describe("a session the server no longer knows", () => {
    // Sessions "sess-1", "sess-2", ... in the order of the handshakes; the
    // server has lost every one listed in `lost`.
    const lost = new Set<string>();
    beforeEach(() => {
      lost.clear();
      let sessions = 0;
      server.answers.initialize = () => ({
        body: '{"result":{}}',
        headers: { "mcp-session-id": `sess-${++sessions}` },
      });
      const call = server.answers["tools/call"];
      server.answers["tools/call"] = (request) =>
        lost.has(request.headers["Mcp-Session-Id"])
          ? { status: 404, body: '{"jsonrpc":"2.0","error":{"code":-32001,"message":"Session not found"},"id":null}' }
          : call(request);
    });

    it("is opened anew with the same token and the call sent once more with a fresh id", async () => {
      await client.sendViaMcp("tok-1", anthropic, turn(recordingCallbacks().callbacks));
      lost.add("sess-1");
      const { callbacks, calls } = recordingCallbacks();
      await client.sendViaMcp("tok-1", anthropic, turn(callbacks));
      expect(calls).toEqual([
        ["onMessageStart", "claude-sonnet-4-5-20250929"],
        ["onDelta", "hello"],
        ["onMessageStop"],
      ]);
      expect(server.methods().slice(4)).toEqual([
        "tools/call",
        "initialize",
        "notifications/initialized",
        "tools/list",
        "tools/call",
      ]);
      expect(server.ids().slice(4)).toEqual([4, 5, undefined, 6, 7]);
      expect(server.seen.slice(5).every((s) => s.headers.Authorization === "Bearer tok-1")).toBe(true);
      expect(server.seen.at(-1)?.headers["Mcp-Session-Id"]).toBe("sess-2");
      // The new link is kept.
      await client.sendViaMcp("tok-1", anthropic, turn(recordingCallbacks().callbacks));
      expect(server.methods().slice(9)).toEqual(["tools/call"]);
    });

    it("ends the turn as any failed status when the new session fails too", async () => {
      lost.add("sess-1").add("sess-2");
      const { callbacks, calls } = recordingCallbacks();
      await client.sendViaMcp("tok-1", anthropic, turn(callbacks));
      expect(calls).toEqual([["onError", "HTTP_404", "MCP request failed: HTTP 404"]]);
      expect(server.methods().filter((m) => m === "tools/call")).toHaveLength(2);
    });
  });

  describe("a failed status is judged before the body is read", () => {
    const broken = () =>
      new ReadableStream<Uint8Array>({ start: (controller) => controller.error(new TypeError("connection reset")) });
    const stalled = () => new ReadableStream<Uint8Array>({});

    it.each([
      ["a stalled 500", stalled],
      ["a broken 500", broken],
    ])("tools/call: %s reports HTTP_500 at once", async (_name, body) => {
      server.answers["tools/call"] = () => ({ status: 500, body: body() });
      const { callbacks, calls } = recordingCallbacks();
      await client.sendViaMcp("tok-1", anthropic, turn(callbacks));
      expect(calls).toEqual([["onError", "HTTP_500", "MCP request failed: HTTP 500"]]);
    });

    it("tools/call: a 401 with a broken body expires the sign-in and forgets the link", async () => {
      server.answers["tools/call"] = () => ({ status: 401, body: broken() });
      const { callbacks, calls } = recordingCallbacks();
      await client.sendViaMcp("tok-1", anthropic, turn(callbacks));
      expect(calls).toEqual([
        ["onError", "AUTH_EXPIRED", "Your QuillBrook session has expired. Please re-authenticate."],
      ]);
      server.answers["tools/call"] = fakeServer().answers["tools/call"];
      await client.sendViaMcp("tok-1", anthropic, turn(recordingCallbacks().callbacks));
      expect(server.methods().filter((m) => m === "initialize")).toHaveLength(2);
    });

    it.each([
      ["initialize", "MCP initialize failed: HTTP 503"],
      ["tools/list", "MCP tools/list failed: HTTP 503"],
    ])("%s: a 503 with a broken body fails the handshake on its status", async (method, message) => {
      server.answers[method] = () => ({ status: 503, body: broken() });
      await expect(client.sendViaMcp("tok-1", anthropic, turn(recordingCallbacks().callbacks))).rejects.toThrow(
        new Error(message),
      );
    });
  });

  it("reads an answer up to the size of a whole reply and stops past it", async () => {
    // Exactly at the bound: a result padded with blanks.
    const result = JSON.stringify({ jsonrpc: "2.0", id: 3, result: { content: [{ type: "text", text: "fits" }] } });
    server.answers["tools/call"] = () => ({ body: result.padEnd(MAX_REPLY_BYTES, " ") });
    const { callbacks, calls } = recordingCallbacks();
    await client.sendViaMcp("tok-1", anthropic, turn(callbacks));
    expect(calls).toContainEqual(["onDelta", "fits"]);

    // An answer that never ends: the read stops soon after the bound.
    let sent = 0;
    const chunk = new Uint8Array(64 * 1024).fill(0x20);
    server.answers["tools/call"] = () => ({
      body: new ReadableStream<Uint8Array>({
        pull(controller) {
          sent += chunk.byteLength;
          controller.enqueue(chunk);
        },
      }),
    });
    await expect(client.sendViaMcp("tok-1", anthropic, turn(recordingCallbacks().callbacks))).rejects.toThrow(
      new Error("The MCP server's answer is larger than 1 MiB."),
    );
    expect(sent).toBeLessThan(MAX_REPLY_BYTES + 4 * chunk.byteLength);
  });

  it("keeps the remembered link when another token's handshake fails", async () => {
    await client.sendViaMcp("tok-1", anthropic, turn(recordingCallbacks().callbacks));
    server.answers.initialize = () => ({ status: 401 });
    await expect(client.getMcpLink("tok-2")).rejects.toThrow("HTTP 401");
    await expect(client.getMcpLink("tok-1")).resolves.toMatchObject({ sessionId: "sess-1", oauthToken: "tok-1" });
    expect(server.methods().filter((m) => m === "initialize")).toHaveLength(2);
  });

  it.each([
    ["tools/call", 120_000, true],
    ["initialize", 30_000, false],
    ["notifications/initialized", 30_000, false],
  ])("bounds a %s that never answers and says so", async (method, limitMs, cancels) => {
    vi.useFakeTimers();
    server.answers[method] = (request) =>
      new Promise((_resolve, reject) => {
        // A fetch gives up when its signal aborts; the fake does the same.
        const signal = (server.fetch.mock.calls.at(-1)?.[1] as RequestInit).signal as AbortSignal;
        signal.addEventListener("abort", () => reject(new DOMException("aborted " + request.url, "AbortError")));
      });
    const outcome = client
      .sendViaMcp("tok-1", anthropic, turn(recordingCallbacks().callbacks))
      .catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(limitMs - 1);
    expect(server.methods().at(-1)).toBe(method);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toEqual(new Error(`The MCP server did not answer within ${limitMs / 1000} seconds.`));

    // A call given up is cancelled on its session, and the turn does not wait for that.
    const cancelled = server.seen.filter((s) => s.body.includes("notifications/cancelled"));
    if (!cancels) {
      expect(cancelled).toEqual([]);
      return;
    }
    expect(cancelled.map((s) => s.body)).toEqual([
      '{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3,"reason":"No answer within 120 seconds"}}',
    ]);
    expect(cancelled[0].headers).toMatchObject({ Authorization: "Bearer tok-1", "Mcp-Session-Id": "sess-1" });
  });

  it("passes a request without any answer on with the HTTP layer's message", async () => {
    server.answers["tools/call"] = () => Promise.reject(new TypeError("Load failed"));
    await expect(client.sendViaMcp("tok-1", anthropic, turn(recordingCallbacks().callbacks))).rejects.toThrow(
      "Load failed",
    );
  });
});

describe("listModelsMcp", () => {
  it("gives the provider's built-in models without a request", async () => {
    expect(await client.listModelsMcp("tok-1", mistral)).toEqual(mistral.defaultModels);
    expect(server.fetch).not.toHaveBeenCalled();
  });
});
