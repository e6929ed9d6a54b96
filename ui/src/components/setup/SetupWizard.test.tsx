import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PLATFORM_APP_BASE } from "../../config";
import { fakeBridge } from "../../native/__mocks__/bridge";
import { SetupWizard, type SetupCompletion } from "./SetupWizard";

vi.mock("../../native/bridge");

const pair = { state: "S".repeat(32), verifier: "V".repeat(64) };
const connected = { connected: true, latency_ms: 12, error: null };
const tokens = { access_token: "at-1", refresh_token: "", expires_at: 99 };

/** Answers invokes by command name; a function answer is called with the args. */
function answer(table: Record<string, unknown>) {
  fakeBridge.handler = (command, args) => {
    const value = table[command];
    return typeof value === "function" ? value(args) : (value ?? null);
  };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function setup() {
  const onComplete = vi.fn<(record: SetupCompletion) => void>();
  render(<SetupWizard onComplete={onComplete} />);
  return onComplete;
}

const click = (text: string | RegExp) => act(async () => void fireEvent.click(screen.getByText(text)));
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const subtitle = () => screen.getByText("QuillBrook", { selector: "h1" }).nextElementSibling?.textContent;
const keyField = () => document.getElementById("api-key") as HTMLInputElement;
const codeField = () => screen.getByPlaceholderText("Paste code here...") as HTMLInputElement;
const type = (field: HTMLInputElement, text: string) => fireEvent.change(field, { target: { value: text } });
const commands = () => fakeBridge.invokes.map((i) => i.command);

async function toCredentials(providerLabel: string, method: "Direct API" | "MCP (Model Context Protocol)") {
  await click(providerLabel);
  await click(method);
}

beforeEach(() => fakeBridge.reset());
afterEach(cleanup);

describe("steps", () => {
  it("starts on the provider step with the catalogue's cards and the dashboard link", () => {
    setup();
    expect(subtitle()).toBe("Choose your AI provider");
    const titles = screen.getAllByRole("button").map((b) => b.firstElementChild?.textContent);
    expect(titles).toEqual(["Anthropic (Claude)", "OpenAI (GPT)", "Mistral AI"]);
    const link = screen.getByRole("link", { name: "QuillBrook Dashboard" });
    expect(link.getAttribute("href")).toBe(PLATFORM_APP_BASE);
    expect(link.getAttribute("target")).toBe("_blank");
    expect(link.getAttribute("rel")).toBe("noopener noreferrer");
    expect(link.parentElement?.textContent).toBe("Get your QuillBrook API key from the QuillBrook Dashboard");
  });

  it("moves through the transitions and keeps earlier choices", async () => {
    setup();
    await click("OpenAI (GPT)");
    expect(subtitle()).toBe("How do you want to connect?");
    await click("← Back to provider selection");
    expect(subtitle()).toBe("Choose your AI provider");

    await toCredentials("Mistral AI", "Direct API");
    expect(subtitle()).toBe("Mistral AI via Direct API");
    type(keyField(), "qb_live_half");
    await click("Back");
    expect(subtitle()).toBe("How do you want to connect?");
    await click("Direct API");
    expect(keyField().value).toBe("qb_live_half");

    await click("Back");
    await click("MCP (Model Context Protocol)");
    expect(subtitle()).toBe("Mistral AI via MCP");
    await click("Back");
    await click("← Back to provider selection");
    await toCredentials("Anthropic (Claude)", "Direct API");
    expect(subtitle()).toBe("Anthropic (Claude) via Direct API");
    expect(fakeBridge.invokes).toEqual([]);
  });
});

describe("direct method", () => {
  it("focuses the password field and disables Connect until the key has a prefix", async () => {
    setup();
    await toCredentials("Anthropic (Claude)", "Direct API");
    const field = keyField();
    expect(document.activeElement).toBe(field);
    expect(field.type).toBe("password");
    expect(field.placeholder).toBe("qb_live_...");
    expect(screen.getByLabelText("QuillBrook API Key")).toBe(field);
    for (const text of ["", " qb_live_abc", "QB_LIVE_abc", "qb_live"]) {
      type(field, text);
      expect(button("Connect").disabled).toBe(true);
    }
    type(field, "qb_test_");
    expect(button("Connect").disabled).toBe(false);
    answer({ check_connection: connected });
    await click("Connect");
    expect(fakeBridge.invokes[0]).toEqual({ command: "check_connection", args: { apiKey: "qb_test_" } });
  });

  it("completes with the key as typed and no oauthToken member", async () => {
    answer({ check_connection: connected });
    const onComplete = setup();
    await toCredentials("OpenAI (GPT)", "Direct API");
    type(keyField(), "qb_live_abc ");
    await click("Connect");
    expect(commands()).toEqual(["check_connection", "set_api_key"]);
    expect(fakeBridge.invokes[1].args).toEqual({ key: "qb_live_abc " });
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(onComplete.mock.calls[0][0]).toStrictEqual({
      apiKey: "qb_live_abc ",
      provider: "openai",
      connectionMethod: "direct",
    });
  });

  it.each([
    [
      "a negative check without a text",
      { check_connection: { connected: false, latency_ms: 40, error: null } },
      "Connection failed",
    ],
    [
      "set_api_key refused by the keyring",
      { check_connection: connected, set_api_key: () => Promise.reject({ kind: "keychain", message: "locked" }) },
      "The system keyring refused to store the API key: locked",
    ],
    [
      "a plain-text rejection of set_api_key",
      { check_connection: connected, set_api_key: () => Promise.reject("command set_api_key not found") },
      "Unexpected error",
    ],
  ])("shows the error of %s and clears it on typing", async (_name, table, shown) => {
    answer(table);
    const onComplete = setup();
    await toCredentials("Anthropic (Claude)", "Direct API");
    type(keyField(), "qb_live_abc");
    await click("Connect");
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect(button("Connect").disabled).toBe(false);
    expect(onComplete).not.toHaveBeenCalled();
    type(keyField(), "qb_live_abcd");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows Validating... while the check runs, and Back does not stop the flow", async () => {
    const check = deferred<unknown>();
    answer({ check_connection: () => check.promise });
    const onComplete = setup();
    await toCredentials("Mistral AI", "Direct API");
    type(keyField(), "qb_live_abc");
    await click("Connect");
    expect(button("Validating...").disabled).toBe(true);
    await click("Back");
    await act(async () => check.resolve(connected));
    expect(onComplete).toHaveBeenCalledWith({ apiKey: "qb_live_abc", provider: "mistral", connectionMethod: "direct" });
  });

  it("a key check left behind by Back stores the key but does not complete again after an MCP sign-in", async () => {
    const check = deferred<unknown>();
    answer({ check_connection: () => check.promise, oauth_start: pair, oauth_exchange: tokens });
    const onComplete = setup();
    await toCredentials("Mistral AI", "Direct API");
    type(keyField(), "qb_live_abc");
    await click("Connect");
    await click("Back");
    await click("MCP (Model Context Protocol)");
    await click("Login with QuillBrook");
    type(codeField(), "abc");
    await click("Verify Code");
    await act(async () => check.resolve(connected));
    expect(commands()).toEqual([
      "check_connection",
      "oauth_start",
      "oauth_exchange",
      "set_openai_token",
      "set_api_key",
    ]);
    expect(onComplete.mock.calls).toStrictEqual([
      [{ oauthToken: "at-1", provider: "mistral", connectionMethod: "mcp" }],
    ]);
  });

  it("opens the key page through the link opener and ignores its failure", async () => {
    answer({ "shell:opener|open_url": () => Promise.reject("opener refused") });
    setup();
    await toCredentials("Anthropic (Claude)", "Direct API");
    await click("Log in to QuillBrook to get your API key");
    expect(fakeBridge.invokes).toEqual([
      { command: "shell:opener|open_url", args: { url: `${PLATFORM_APP_BASE}/home` } },
    ]);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("MCP method", () => {
  async function signedOut(table: Record<string, unknown> = {}) {
    answer({
      oauth_start: { authorization_url: "https://auth.example/authorize", ...pair },
      oauth_exchange: tokens,
      ...table,
    });
    const onComplete = setup();
    await toCredentials("OpenAI (GPT)", "MCP (Model Context Protocol)");
    return onComplete;
  }

  it("signs in with the trimmed pasted code and completes with no apiKey member", async () => {
    const onComplete = await signedOut();
    expect(screen.getByText("QuillBrook Account")).toBeTruthy();
    await click("Login with QuillBrook");
    expect(fakeBridge.invokes).toEqual([{ command: "oauth_start", args: {} }]);
    expect(screen.getByText("Paste Authentication Code")).toBeTruthy();
    expect(screen.getByText("Copy the code shown in your browser and paste it below.")).toBeTruthy();
    expect(document.activeElement).toBe(codeField());

    type(codeField(), " \n\t");
    expect(button("Verify Code").disabled).toBe(true);
    type(codeField(), "  code-1#state\n");
    await click("Verify Code");
    expect(fakeBridge.invokes.slice(1)).toEqual([
      { command: "oauth_exchange", args: { codeResponse: "code-1#state", state: pair.state, verifier: pair.verifier } },
      { command: "set_openai_token", args: { token: "at-1" } },
    ]);
    expect(onComplete.mock.calls).toStrictEqual([
      [{ oauthToken: "at-1", provider: "openai", connectionMethod: "mcp" }],
    ]);
  });

  it("shows the sign-in address above the paste field when no browser could be opened", async () => {
    const url = "https://auth.example/authorize?state=S";
    await signedOut({ oauth_start: { authorization_url: url, ...pair, browser_opened: false } });
    await click("Login with QuillBrook");
    expect(
      screen.getByText("The browser could not be opened. Open this address in a browser to sign in:"),
    ).toBeTruthy();
    expect((screen.getByLabelText("Sign-in address") as HTMLInputElement).value).toBe(url);
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    expect(document.activeElement).toBe(codeField());
  });

  it.each([
    ["a plain text", "not allowed", "Failed to start QuillBrook login"],
    ["an AppError", { kind: "network", message: "no browser" }, "no browser"],
  ])(
    "a start rejected with %s shows its message or the fixed text and keeps the sign-in button",
    async (_name, rejection, shown) => {
      await signedOut({ oauth_start: () => Promise.reject(rejection) });
      await click("Login with QuillBrook");
      expect(screen.getByRole("alert").textContent).toBe(shown);
      expect(button("Login with QuillBrook").disabled).toBe(false);
    },
  );

  it.each([
    [
      "an AppError",
      {
        kind: "api",
        status: 400,
        code: "TOKEN_EXCHANGE_FAILED",
        message: "OpenAI token exchange failed: {}",
        request_id: null,
      },
      "OpenAI token exchange failed: {}",
    ],
    ["a plain text", "invalid args", "Token exchange failed"],
  ])(
    "an exchange rejected with %s shows its message or the fixed text and keeps the code step",
    async (_name, rejection, shown) => {
      const onComplete = await signedOut({ oauth_exchange: () => Promise.reject(rejection) });
      await click("Login with QuillBrook");
      type(codeField(), "bad");
      await click("Verify Code");
      expect(screen.getByRole("alert").textContent).toBe(shown);
      expect(codeField().value).toBe("bad");
      expect(button("Verify Code").disabled).toBe(false);
      expect(onComplete).not.toHaveBeenCalled();
    },
  );

  it("shows Connected with the error when only storing fails; Back forgets the token", async () => {
    const onComplete = await signedOut({
      set_openai_token: () => Promise.reject({ kind: "keychain", message: "locked" }),
    });
    await click("Login with QuillBrook");
    type(codeField(), "abc");
    await click("Verify Code");
    expect(screen.getByText("Connected")).toBeTruthy();
    expect(screen.getByText("Logged in successfully")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("The system keyring refused to store the sign-in token: locked");
    expect(onComplete).not.toHaveBeenCalled();

    await click("Back");
    await click("MCP (Model Context Protocol)");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(button("Login with QuillBrook")).toBeTruthy();
    await click("Login with QuillBrook");
    expect(codeField().value).toBe("abc");
  });

  it("still completes with the MCP method when Back is pressed during Verifying...", async () => {
    const exchange = deferred<unknown>();
    const onComplete = await signedOut({ oauth_exchange: () => exchange.promise });
    await click("Login with QuillBrook");
    type(codeField(), "abc");
    await click("Verify Code");
    expect(button("Verifying...").disabled).toBe(true);
    await click("Back");
    expect(subtitle()).toBe("How do you want to connect?");
    await act(async () => exchange.resolve(tokens));
    expect(commands()).toEqual(["oauth_start", "oauth_exchange", "set_openai_token"]);
    expect(onComplete).toHaveBeenCalledWith({ oauthToken: "at-1", provider: "openai", connectionMethod: "mcp" });
  });
});

it("starts nothing when Enter is pressed in the key or the paste field", async () => {
  answer({ oauth_start: pair, check_connection: connected });
  setup();
  await toCredentials("Anthropic (Claude)", "Direct API");
  type(keyField(), "qb_live_abc");
  await act(async () => {
    fireEvent.keyDown(keyField(), { key: "Enter", code: "Enter" });
    fireEvent.keyUp(keyField(), { key: "Enter", code: "Enter" });
  });
  expect(keyField().form).toBeNull();
  await click("Back");
  await click("MCP (Model Context Protocol)");
  await click("Login with QuillBrook");
  type(codeField(), "abc");
  await act(async () => void fireEvent.keyDown(codeField(), { key: "Enter", code: "Enter" }));
  expect(codeField().form).toBeNull();
  expect(commands()).toEqual(["oauth_start"]);
});
