import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AppError } from "../native";
import { fakeBridge } from "../native/__mocks__/bridge";
import { API_KEY_RULE_MESSAGE, isApiKeyValid } from "./apiKeyRule";
import { signInWithPastedCode, type SignInFlowCaller } from "./signInWithPastedCode";
import { verifyAndStoreApiKey, type ApiKeyFlowCaller } from "./verifyAndStoreApiKey";

vi.mock("../native/bridge");

const appError: AppError = { kind: "keychain", message: "store locked" };

/** Answers invokes by command name; a function answer is called with the args. */
function answer(table: Record<string, unknown>) {
  fakeBridge.handler = (command, args) => {
    const value = table[command];
    return typeof value === "function" ? value(args) : (value ?? null);
  };
}

function keyCaller(onStored: ApiKeyFlowCaller["onStored"] = () => {}) {
  const log: unknown[][] = [];
  const caller: ApiKeyFlowCaller = {
    setError: (t) => log.push(["error", t]),
    setValidating: (v) => log.push(["validating", v]),
    onStored: (k) => {
      log.push(["stored", k]);
      return onStored(k);
    },
  };
  return { caller, log };
}

beforeEach(() => fakeBridge.reset());

describe("isApiKeyValid", () => {
  it.each([
    ["qb_live_", true],
    ["qb_test_abc", true],
    [" qb_live_abc", false],
    ["QB_LIVE_abc", false],
    ["qb_Test_abc", false],
    ["qb_live", false],
    ["", false],
  ])("%j -> %s", (text, valid) => expect(isApiKeyValid(text)).toBe(valid));

  it("names both prefixes in the rule's message", () => {
    expect(API_KEY_RULE_MESSAGE).toBe("API key must start with 'qb_live_' or 'qb_test_'");
  });
});

describe("verifyAndStoreApiKey", () => {
  it("rejects a key without a prefix before invoking anything", async () => {
    const { caller, log } = keyCaller();
    await verifyAndStoreApiKey("sk-123", caller);
    expect(log).toEqual([["error", API_KEY_RULE_MESSAGE]]);
    expect(fakeBridge.invokes).toEqual([]);
  });

  it("checks the connection, stores the key as typed, then runs the success step", async () => {
    answer({ check_connection: { connected: true, latency_ms: 5, error: null } });
    const { caller, log } = keyCaller();
    await verifyAndStoreApiKey("qb_test_ k ", caller);
    expect(fakeBridge.invokes).toEqual([
      { command: "check_connection", args: { apiKey: "qb_test_ k " } },
      { command: "set_api_key", args: { key: "qb_test_ k " } },
    ]);
    expect(log).toEqual([
      ["error", null],
      ["validating", true],
      ["stored", "qb_test_ k "],
      ["validating", false],
    ]);
  });

  it.each([
    [
      "the check's own text",
      { connected: false, latency_ms: 3, error: "Platform returned HTTP 503" },
      "Platform returned HTTP 503",
    ],
    ["a null error", { connected: false, latency_ms: 3, error: null }, "Connection failed"],
    ["an empty error", { connected: false, latency_ms: 3, error: "" }, "Connection failed"],
  ])("a negative health check shows %s and stores nothing", async (_name, status, shown) => {
    answer({ check_connection: status });
    const { caller, log } = keyCaller();
    await verifyAndStoreApiKey("qb_live_x", caller);
    expect(fakeBridge.invokes.map((i) => i.command)).toEqual(["check_connection"]);
    expect(log).toEqual([
      ["error", null],
      ["validating", true],
      ["error", shown],
      ["validating", false],
    ]);
  });

  it.each([
    [
      "the keyring's refusal from set_api_key",
      { set_api_key: () => Promise.reject(appError) },
      "The system keyring refused to store the API key: store locked",
    ],
    [
      "the keyring's refusal without a reason",
      { set_api_key: () => Promise.reject({ kind: "keychain", message: "" }) },
      "The system keyring refused to store the API key.",
    ],
    [
      "another AppError from set_api_key",
      { set_api_key: () => Promise.reject({ kind: "validation", message: "API key must start with" }) },
      "Unexpected error",
    ],
    [
      "a plain-text rejection",
      { check_connection: () => Promise.reject("command check_connection not found") },
      "Unexpected error",
    ],
    ["an exception of the page", { set_api_key: () => Promise.reject(new TypeError("boom")) }, "boom"],
  ])("%s shows the expected text", async (_name, table, shown) => {
    answer({ check_connection: { connected: true, latency_ms: 1, error: null }, ...table });
    const { caller, log } = keyCaller();
    await verifyAndStoreApiKey("qb_live_x", caller);
    expect(log.filter(([k]) => k === "stored")).toEqual([]);
    expect(log.slice(-2)).toEqual([
      ["error", shown],
      ["validating", false],
    ]);
  });

  it("shows the message of a success step that throws", async () => {
    answer({ check_connection: { connected: true, latency_ms: 1, error: null } });
    const { caller, log } = keyCaller(() => {
      throw new Error("no root");
    });
    await verifyAndStoreApiKey("qb_live_x", caller);
    expect(log.slice(-2)).toEqual([
      ["error", "no root"],
      ["validating", false],
    ]);
  });
});

function signInCaller(startFailureText = "Failed to start login") {
  const log: unknown[][] = [];
  const caller: SignInFlowCaller = {
    setError: (t) => log.push(["error", t]),
    setPair: (p) => log.push(["pair", p]),
    setAddressToOpen: (a) => log.push(["address", a]),
    setCodeStepShown: (s) => log.push(["codeStep", s]),
    setVerifying: (v) => log.push(["verifying", v]),
    startFailureText,
    onStored: (t) => void log.push(["stored", t]),
  };
  return { caller, log };
}

const pair = { state: "S".repeat(32), verifier: "V".repeat(64) };

describe("signInWithPastedCode.start", () => {
  it.each([
    ["took the page: no address to show", true, null],
    ["could not be opened: the address to open by hand", false, "https://auth/authorize?x"],
  ])("holds the answer's pair and shows the code step; the browser %s", async (_name, opened, address) => {
    answer({ oauth_start: { authorization_url: "https://auth/authorize?x", ...pair, browser_opened: opened } });
    const { caller, log } = signInCaller();
    await signInWithPastedCode.start(caller);
    expect(fakeBridge.invokes).toEqual([{ command: "oauth_start", args: {} }]);
    expect(log).toEqual([
      ["error", null],
      ["pair", pair],
      ["address", address],
      ["codeStep", true],
    ]);
  });

  it.each([
    ["a plain text", "no handler", "Failed to start login"],
    ["an AppError", { kind: "network", message: "offline" }, "offline"],
    ["an object with an empty message", { kind: "network", message: "" }, "Failed to start login"],
  ])("rejected with %s shows its message or the caller's text", async (_name, rejection, shown) => {
    answer({ oauth_start: () => Promise.reject(rejection) });
    const { caller, log } = signInCaller();
    await signInWithPastedCode.start(caller);
    expect(log).toEqual([
      ["error", null],
      ["error", shown],
    ]);
  });
});

describe("signInWithPastedCode.exchange", () => {
  it("sends the trimmed code with the pair and stores the access token", async () => {
    answer({ oauth_exchange: { access_token: "at-1", refresh_token: "", expires_at: 9 } });
    const { caller, log } = signInCaller();
    await signInWithPastedCode.exchange(" \n abc#state \r\n", pair, caller);
    expect(fakeBridge.invokes).toEqual([
      { command: "oauth_exchange", args: { codeResponse: "abc#state", state: pair.state, verifier: pair.verifier } },
      { command: "set_openai_token", args: { token: "at-1" } },
    ]);
    expect(log).toEqual([
      ["verifying", true],
      ["error", null],
      ["stored", "at-1"],
      ["verifying", false],
    ]);
  });

  it.each([
    ["a blank code", " \n\t", pair],
    ["no pair", "abc", null],
  ])("does nothing with %s", async (_name, code, held) => {
    const { caller, log } = signInCaller();
    await signInWithPastedCode.exchange(code, held, caller);
    expect(fakeBridge.invokes).toEqual([]);
    expect(log).toEqual([]);
  });

  it.each([
    [
      "oauth_exchange with an AppError",
      {
        oauth_exchange: () =>
          Promise.reject({
            kind: "api",
            status: 400,
            code: "TOKEN_EXCHANGE_FAILED",
            message: "OpenAI token exchange failed: bad",
            request_id: null,
          }),
      },
      "OpenAI token exchange failed: bad",
    ],
    [
      "oauth_exchange with a plain text",
      { oauth_exchange: () => Promise.reject("invalid args `codeResponse`") },
      "Token exchange failed",
    ],
    [
      "set_openai_token refused by the keyring",
      { set_openai_token: () => Promise.reject(appError) },
      "The system keyring refused to store the sign-in token: store locked",
    ],
  ])("%s shows its message or the fixed text", async (_name, table, shown) => {
    answer({ oauth_exchange: { access_token: "at-1", refresh_token: "", expires_at: 9 }, ...table });
    const { caller, log } = signInCaller();
    await signInWithPastedCode.exchange("abc", pair, caller);
    expect(log.filter(([k]) => k === "stored")).toEqual([]);
    expect(log.slice(-2)).toEqual([
      ["error", shown],
      ["verifying", false],
    ]);
  });
});
