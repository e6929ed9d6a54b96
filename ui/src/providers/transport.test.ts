import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppError } from "../native";
import { fakeBridge } from "../native/__mocks__/bridge";
import { sendViaMcp } from "../mcp/mcpClient";
import { findProvider, ProviderCatalog, type Provider } from "./catalog";
import {
  isRetryable,
  listModels,
  listModelsDirect,
  routeChat,
  sendDirect,
  sendDirectWithRetry,
  type ChatCallbacks,
  type ChatRequest,
} from "./transport";

vi.mock("../native/bridge");
vi.mock("../mcp/mcpClient", async (original) => ({
  ...(await original<typeof import("../mcp/mcpClient")>()),
  sendViaMcp: vi.fn(),
}));

const anthropic = findProvider("anthropic") as Provider;
const openai = findProvider("openai") as Provider;

function recordingCallbacks(optional = true) {
  const calls: unknown[][] = [];
  const cb: ChatCallbacks = {
    onDelta: (text) => calls.push(["onDelta", text]),
    onMessageStop: () => calls.push(["onMessageStop"]),
    onError: (...args) => calls.push(["onError", ...args]),
  };
  if (optional) {
    cb.onMessageStart = (model) => calls.push(["onMessageStart", model]);
    cb.onWarning = (text) => calls.push(["onWarning", text]);
    cb.onAttemptStart = (attempt) => calls.push(["onAttemptStart", attempt]);
  }
  return { cb, calls };
}

function request(callbacks: ChatCallbacks, extra: Partial<ChatRequest> = {}): ChatRequest {
  return { messages: [{ role: "user", content: "hi" }], model: "m-1", callbacks, ...extra };
}

const serverError: AppError = { kind: "api", status: 503, code: "SERVER_ERROR", message: "busy", request_id: "r-9" };

beforeEach(() => fakeBridge.reset());
afterEach(() => vi.useRealTimers());

describe("catalogue", () => {
  it("lists the three providers in order and finds them by exact id", () => {
    expect(ProviderCatalog.map((p) => p.id)).toEqual(["anthropic", "openai", "mistral"]);
    expect(findProvider("mistral")?.defaultModel).toBe("mistral-large-latest");
    expect(findProvider("Anthropic")).toBeUndefined();
    for (const p of ProviderCatalog) expect(p.defaultModels[0].id).toBe(p.defaultModel);
  });
});

describe("isRetryable", () => {
  it.each([
    ["network error", { kind: "network", message: "offline" }, true],
    ["network error even with a client status", { kind: "network", status: 404 }, true],
    ["content blocked", { kind: "api", status: 500, code: "CONTENT_BLOCKED", message: "" }, false],
    ["missing api key", { kind: "api", status: 500, code: "MISSING_API_KEY", message: "" }, false],
    ["rate limit", { kind: "api", status: 429, code: "RATE_LIMIT_EXCEEDED", message: "" }, false],
    ["a reply past the size kept", { kind: "api", status: 200, code: "REPLY_TOO_LARGE", message: "" }, false],
    ["status 400", { kind: "api", status: 400, code: "X", message: "" }, false],
    ["status 404", { kind: "api", status: 404, code: "X", message: "" }, false],
    ["status 499", { kind: "api", status: 499, code: "X", message: "" }, false],
    ["status 500", { kind: "api", status: 500, code: "X", message: "" }, true],
    ["status 503", serverError, true],
    ["status 0", { kind: "api", status: 0, code: "X", message: "" }, true],
    ["keychain error", { kind: "keychain", message: "locked" }, true],
    ["validation error", { kind: "validation", message: "bad" }, true],
    ["shell plain text", "unknown command send_message_stream", true],
    ["null", null, true],
  ])("%s -> %s", (_name, rejection, expected) => {
    expect(isRetryable(rejection)).toBe(expected);
  });
});

describe("sendDirect", () => {
  it("invokes send_message_stream with the arguments in order and maps the result", async () => {
    fakeBridge.handler = () => ({ request_id: "req-1", rate_limit_remaining: "9", rate_limit_total: "10" });
    const { cb } = recordingCallbacks();
    const result = await sendDirect("key-1", openai, request(cb));

    expect(result).toEqual({ requestId: "req-1", rateLimitRemaining: "9", rateLimitTotal: "10" });
    expect(fakeBridge.invokes).toHaveLength(1);
    const { command, args } = fakeBridge.invokes[0];
    expect(command).toBe("send_message_stream");
    expect(Object.keys(args)).toEqual([
      "apiKey",
      "messages",
      "model",
      "maxTokens",
      "anthropicToken",
      "provider",
      "onEvent",
    ]);
    expect(args).toMatchObject({
      apiKey: "key-1",
      model: "m-1",
      maxTokens: 4096,
      anthropicToken: null,
      provider: "openai",
    });
    expect(args.messages).toEqual([{ role: "user", content: "hi" }]);
    expect(args.onEvent).toBe(fakeBridge.channels[0]);
  });

  it.each([
    [undefined, 4096],
    [null, 4096],
    [256, 256],
  ])("maxTokens %s is sent as %s", async (maxTokens, sent) => {
    await sendDirect("k", anthropic, request(recordingCallbacks().cb, { maxTokens }));
    expect(fakeBridge.invokes[0].args.maxTokens).toBe(sent);
  });

  it("rejects with the command's rejection value unchanged", async () => {
    fakeBridge.handler = () => Promise.reject(serverError);
    await expect(sendDirect("k", anthropic, request(recordingCallbacks().cb))).rejects.toBe(serverError);
  });

  // Each row: the channel message, the calls with every callback supplied,
  // the calls with only the required ones.
  it.each([
    [{ type: "delta", text: "Hel" }, [["onDelta", "Hel"]], [["onDelta", "Hel"]]],
    [{ type: "delta", text: "" }, [], []],
    [{ type: "delta" }, [], []],
    [{ type: "message_start", model: "gpt-4o" }, [["onMessageStart", "gpt-4o"]], []],
    [{ type: "message_start", model: "" }, [], []],
    [{ type: "message_stop" }, [["onMessageStop"]], [["onMessageStop"]]],
    [
      { type: "error", code: "STREAM_ERROR", message: "overloaded", request_id: "r-1" },
      [["onError", "STREAM_ERROR", "overloaded", "r-1"]],
      [["onError", "STREAM_ERROR", "overloaded", "r-1"]],
    ],
    [
      { type: "error", code: "", request_id: null },
      [["onError", "UNKNOWN", "Unknown error", null]],
      [["onError", "UNKNOWN", "Unknown error", null]],
    ],
    [{ type: "warning", text: "PII detected" }, [["onWarning", "PII detected"]], []],
    [{ type: "warning", text: "" }, [], []],
    [{ type: "ping" }, [], []],
    [null, [], []],
  ])("channel message %j", async (message, withOptional, requiredOnly) => {
    for (const [optional, expected] of [
      [true, withOptional],
      [false, requiredOnly],
    ] as const) {
      fakeBridge.reset();
      const { cb, calls } = recordingCallbacks(optional);
      fakeBridge.handler = () => {
        fakeBridge.push(message);
        return { request_id: null, rate_limit_remaining: null, rate_limit_total: null };
      };
      await sendDirect("k", anthropic, request(cb));
      expect(calls).toEqual(expected);
    }
  });
});

describe("sendDirectWithRetry", () => {
  it("retries a server error after 1, 2 and 4 seconds with a new channel each time, then passes the last rejection on", async () => {
    vi.useFakeTimers();
    const rejections = [1, 2, 3, 4].map((n) => ({ ...serverError, request_id: `r-${n}` }));
    fakeBridge.handler = () => Promise.reject(rejections[fakeBridge.invokes.length - 1]);
    const { cb, calls } = recordingCallbacks();

    const outcome = sendDirectWithRetry("k", anthropic, request(cb)).catch((e: unknown) => ({ rejected: e }));
    await vi.advanceTimersByTimeAsync(0);
    expect(fakeBridge.invokes).toHaveLength(1);

    for (const [wait, invokesAfter] of [
      [1000, 2],
      [2000, 3],
      [4000, 4],
    ]) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(fakeBridge.invokes).toHaveLength(invokesAfter - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(fakeBridge.invokes).toHaveLength(invokesAfter);
    }
    expect(((await outcome) as { rejected: unknown }).rejected).toBe(rejections[3]);

    const channels = fakeBridge.invokes.map((i) => i.args.onEvent);
    expect(new Set(channels).size).toBe(4);
    expect(calls).toEqual([
      ["onAttemptStart", 2],
      ["onAttemptStart", 3],
      ["onAttemptStart", 4],
    ]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ["status 404", { kind: "api", status: 404, code: "NOT_FOUND", message: "", request_id: null }],
    ["RATE_LIMIT_EXCEEDED", { kind: "api", status: 500, code: "RATE_LIMIT_EXCEEDED", message: "", request_id: null }],
    [
      "REPLY_TOO_LARGE",
      { kind: "api", status: 200, code: "REPLY_TOO_LARGE", message: "The reply's text is larger", request_id: "r" },
    ],
  ])("passes a %s rejection on after one invoke", async (_name, rejection) => {
    fakeBridge.handler = () => Promise.reject(rejection);
    await expect(sendDirectWithRetry("k", anthropic, request(recordingCallbacks().cb))).rejects.toBe(rejection);
    expect(fakeBridge.invokes).toHaveLength(1);
  });

  it.each([
    ["a network error", { kind: "network", message: "connection refused" }],
    ["a plain-text rejection of the shell", "invalid args `apiKey`"],
  ])("retries %s and completes with the later attempt's result", async (_name, rejection) => {
    vi.useFakeTimers();
    fakeBridge.handler = () =>
      fakeBridge.invokes.length === 1
        ? Promise.reject(rejection)
        : { request_id: "ok", rate_limit_remaining: "1", rate_limit_total: "2" };
    const result = sendDirectWithRetry("k", anthropic, request(recordingCallbacks().cb));
    await vi.advanceTimersByTimeAsync(1000);
    await expect(result).resolves.toEqual({ requestId: "ok", rateLimitRemaining: "1", rateLimitTotal: "2" });
    expect(fakeBridge.invokes).toHaveLength(2);
  });

  it("does not retry because of an error event when the command answers", async () => {
    fakeBridge.handler = () => {
      fakeBridge.push({ type: "error", code: "STREAM_ERROR", message: "x", request_id: null });
      return { request_id: "r", rate_limit_remaining: null, rate_limit_total: null };
    };
    const { cb, calls } = recordingCallbacks();
    await sendDirectWithRetry("k", anthropic, request(cb));
    expect(fakeBridge.invokes).toHaveLength(1);
    expect(calls).toEqual([["onError", "STREAM_ERROR", "x", null]]);
  });
});

describe("routeChat", () => {
  it.each([
    ["direct without a key", { method: "direct" }, "NO_KEY", "No QuillBrook API key configured."],
    [
      "direct with an empty key",
      { method: "direct", apiKey: "", oauthToken: "t" },
      "NO_KEY",
      "No QuillBrook API key configured.",
    ],
    [
      "mcp with an empty token",
      { method: "mcp", apiKey: "k", oauthToken: "" },
      "NO_TOKEN",
      "Not authenticated with QuillBrook. Please log in.",
    ],
    [
      "mcp without a token",
      { method: "mcp", oauthToken: null },
      "NO_TOKEN",
      "Not authenticated with QuillBrook. Please log in.",
    ],
  ])("%s reports %s and sends nothing", async (_name, connection, code, message) => {
    const { cb, calls } = recordingCallbacks();
    const result = await routeChat(connection, anthropic, request(cb));
    expect(result).toEqual({ requestId: null, rateLimitRemaining: null, rateLimitTotal: null });
    expect(calls).toEqual([["onError", code, message]]);
    expect(fakeBridge.invokes).toHaveLength(0);
  });

  it.each(["direct", "", "something-else"])("method %j takes the direct path", async (method) => {
    fakeBridge.handler = () => ({ request_id: "r", rate_limit_remaining: "5", rate_limit_total: "6" });
    const result = await routeChat({ method, apiKey: "k" }, anthropic, request(recordingCallbacks().cb));
    expect(result.rateLimitTotal).toBe("6");
    expect(fakeBridge.invokes.map((i) => i.command)).toEqual(["send_message_stream"]);
  });

  it("hands an MCP turn to the MCP client with the token and passes its outcome on", async () => {
    const { cb } = recordingCallbacks();
    const turn = request(cb);
    const empty = { requestId: null, rateLimitRemaining: null, rateLimitTotal: null };
    vi.mocked(sendViaMcp).mockResolvedValueOnce(empty);
    await expect(routeChat({ method: "mcp", oauthToken: "tok", apiKey: "key" }, anthropic, turn)).resolves.toBe(empty);
    expect(sendViaMcp).toHaveBeenCalledWith("tok", anthropic, turn);

    const failure = new Error("MCP initialize failed: HTTP 401");
    vi.mocked(sendViaMcp).mockRejectedValueOnce(failure);
    await expect(routeChat({ method: "mcp", oauthToken: "tok" }, anthropic, turn)).rejects.toBe(failure);
    expect(fakeBridge.invokes).toHaveLength(0);
  });
});

describe("listModels", () => {
  it("maps the native list in order, falling back to the id for an empty display name", async () => {
    fakeBridge.handler = () => [
      { id: "b-model", display_name: "B Model", type: "model" },
      { id: "a-model", display_name: "", type: "model" },
      { id: "c-model", display_name: null, type: "model" },
    ];
    expect(await listModelsDirect("k", openai)).toEqual([
      { id: "b-model", displayName: "B Model" },
      { id: "a-model", displayName: "a-model" },
      { id: "c-model", displayName: "c-model" },
    ]);
    expect(fakeBridge.invokes).toEqual([
      { command: "list_models", args: { apiKey: "k", anthropicToken: null, provider: "openai" } },
    ]);
  });

  it.each([
    ["a rejection", () => Promise.reject({ kind: "network", message: "down" })],
    ["an answer that is not a list", () => ({ models: [] })],
    ["a list with a null entry", () => [null]],
  ])("gives the built-in list after %s", async (_name, handler) => {
    fakeBridge.handler = handler;
    expect(await listModelsDirect("k", openai)).toEqual(openai.defaultModels);
  });

  it("uses the direct listing with an empty key when none is held, and the built-in list on MCP without any command", async () => {
    fakeBridge.handler = () => [{ id: "x", display_name: "X" }];
    expect(await listModels({ method: "direct" }, anthropic)).toEqual([{ id: "x", displayName: "X" }]);
    expect(fakeBridge.invokes[0].args.apiKey).toBe("");

    fakeBridge.reset();
    expect(await listModels({ method: "mcp", oauthToken: "t" }, anthropic)).toEqual(anthropic.defaultModels);
    expect(fakeBridge.invokes).toHaveLength(0);
  });
});
