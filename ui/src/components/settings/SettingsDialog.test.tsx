import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import App from "../../App";
import { PLATFORM_APP_BASE } from "../../config";
import { API_KEY_RULE_MESSAGE } from "../../flows";
import { fakeBridge } from "../../native/__mocks__/bridge";
import { useConversationStore, type Conversation } from "../../store/conversationStore";
import { resetConversationStore } from "../storeFixture";
import { maskApiKey, maskOauthToken } from "./mask";
import { SettingsDialog } from "./SettingsDialog";

vi.mock("../../native/bridge");
vi.mock("../setup/SetupWizard", () => ({
  SetupWizard: ({ onComplete }: { onComplete(record: object): void }) => (
    <button
      onClick={() => onComplete({ apiKey: "qb_live_fromsetup1", provider: "anthropic", connectionMethod: "direct" })}
    >
      finish setup
    </button>
  ),
}));

const KEY = "qb_live_0123456789abcd";
const TOKEN = "tok-0123456789-end";
const store = () => useConversationStore.getState();
const commands = () => fakeBridge.invokes.map((i) => i.command);
const listings = () => commands().filter((c) => c === "list_models").length;

/** Answers invokes by command name; a function answer is called with the args. */
function answer(table: Record<string, unknown>) {
  fakeBridge.handler = (command, args) => {
    const value = table[command];
    return typeof value === "function" ? value(args) : (value ?? null);
  };
}

/** The dialog as the root holds it: credentials in state, an open flag. */
function Host(props: { apiKey?: string | null; oauthToken?: string | null; open?: boolean }) {
  const [apiKey, setApiKey] = useState(props.apiKey ?? null);
  const [oauthToken, setOauthToken] = useState(props.oauthToken ?? null);
  const [open, setOpen] = useState(props.open ?? true);
  return (
    <>
      <button onClick={() => setOpen(true)}>open settings</button>
      <button onClick={() => setOpen(false)}>close settings</button>
      <SettingsDialog
        open={open}
        onClose={() => setOpen(false)}
        apiKey={apiKey}
        oauthToken={oauthToken}
        onApiKeyChange={setApiKey}
        onOauthTokenChange={setOauthToken}
      />
    </>
  );
}

const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const showTab = (name: string) => fireEvent.click(screen.getByRole("tab", { name }));
const reopen = () => {
  click("close settings");
  expect(screen.queryByRole("dialog")).toBeNull();
  click("open settings");
};
const settled = () => act(async () => {});

beforeEach(() => {
  fakeBridge.reset();
  resetConversationStore();
});
afterEach(cleanup);

describe("masking", () => {
  it.each([
    ["a 14-unit key", "qb_live_abcdef", "qb_live_ab****cdef"],
    ["a longer key", KEY, "qb_live_01****abcd"],
    ["a short key shows characters twice", "qb_live_", "qb_live_****ive_"],
    ["a key of at most 4 units shows whole on both sides", "abc", "abc****abc"],
    ["UTF-16 units, not characters", "😀😀😀😀😀xyz", "😀😀😀😀😀****\uDE00xyz"],
    ["an empty key", "", "No API key"],
    ["no key", null, "No API key"],
  ])("key: %s", (_name, key, shown) => expect(maskApiKey(key)).toBe(shown));

  it.each([
    ["a 12-unit token", "abcdefgh1234", "abcdefgh****1234"],
    ["a short token", "abcdef", "abcdef****cdef"],
    ["an empty token", "", null],
    ["no token", null, null],
  ])("token: %s", (_name, token, shown) => expect(maskOauthToken(token)).toBe(shown));
});

describe("the dialog", () => {
  it("draws nothing while closed; × calls onClose and the overlay takes no clicks", () => {
    const onClose = vi.fn();
    const props = { apiKey: KEY, oauthToken: null, onApiKeyChange: vi.fn(), onOauthTokenChange: vi.fn(), onClose };
    const { rerender, container } = render(<SettingsDialog open={false} {...props} />);
    expect(container.innerHTML).toBe("");

    rerender(<SettingsDialog open {...props} />);
    expect(screen.getAllByRole("tab").map((t) => [t.textContent, t.getAttribute("aria-selected")])).toEqual([
      ["General", "true"],
      ["API Key", "false"],
      ["Connection", "false"],
    ]);
    const overlay = screen.getByRole("dialog").parentElement!;
    expect(overlay.className).toContain("z-50");
    fireEvent.click(overlay);
    expect(onClose).not.toHaveBeenCalled();
    click("Close");
    expect(onClose).toHaveBeenCalledOnce();
  });

  it("takes the focus when it opens, keeps Tab and Shift+Tab inside, and gives the focus back when it closes", async () => {
    render(<Host open={false} />);
    const opener = screen.getByRole("button", { name: "open settings" });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole("dialog");
    const close = screen.getByRole("button", { name: "Close" });
    expect(document.activeElement).toBe(close);

    // The browser moves the focus between the dialog's own elements; the
    // dialog takes over at its ends and wherever the focus has left it.
    const tab = (shiftKey = false) =>
      fireEvent.keyDown(document.activeElement ?? document.body, { key: "Tab", shiftKey });
    const clear = screen.getByRole("button", { name: "Clear All Conversations" });
    expect(tab(true)).toBe(false);
    expect(document.activeElement).toBe(clear);
    expect(tab()).toBe(false);
    expect(document.activeElement).toBe(close);
    expect(tab()).toBe(true);
    (document.activeElement as HTMLElement).blur();
    expect(tab()).toBe(false);
    expect(document.activeElement).toBe(close);
    dialog.focus();
    expect(tab(true)).toBe(false);
    expect(document.activeElement).toBe(clear);

    // A field that takes the focus as it shows keeps it when the dialog opens.
    showTab("Connection");
    answer({ oauth_start: { authorization_url: "x", state: "S1", verifier: "V1", browser_opened: true } });
    click("Login with QuillBrook");
    await settled();
    click("Close");
    await settled();
    expect(document.activeElement).toBe(opener);
    click("open settings");
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Paste code here..."));
  });

  it("general: default model from the list, method line, dashboard, and clearing with a confirmation", async () => {
    answer({ list_models: [{ id: "claude-x", display_name: "Claude X", type: "model" }] });
    const conv: Conversation = { id: "c1", title: "Kept", messages: [], createdAt: 0, updatedAt: 0 };
    useConversationStore.setState({ conversations: [conv], activeConversationId: "c1", selectedModelId: "claude-x" });
    render(<Host apiKey={KEY} />);
    await settled();

    const model = screen.getByLabelText("Default Model") as HTMLSelectElement;
    expect(Array.from(model.options).map((o) => [o.value, o.text])).toEqual([["claude-x", "Claude X"]]);
    expect(model.value).toBe("claude-x");
    expect(screen.getByText("Direct API").firstElementChild?.className).toContain("bg-green-500");

    click("Open Dashboard");
    expect(fakeBridge.invokes.at(-1)).toEqual({ command: "shell:opener|open_url", args: { url: PLATFORM_APP_BASE } });

    click("Clear All Conversations");
    click("Cancel");
    expect(store().conversations).toHaveLength(1);
    click("Clear All Conversations");
    expect(screen.getByText("This will delete all conversations. This cannot be undone.")).toBeTruthy();
    click("Confirm Delete");
    expect(store().conversations).toEqual([]);
    expect(store().activeConversationId).toBeNull();
    expect(screen.getByRole("button", { name: "Clear All Conversations" })).toBeTruthy();
    expect(JSON.parse(localStorage.getItem("quillbrook-state-v3")!).conversations).toEqual([]);
  });
});

describe("API Key tab", () => {
  it("shows 'No API key' without one; Update Key is enabled for any text and a text of neither prefix invokes nothing", async () => {
    render(<Host oauthToken={TOKEN} />);
    await settled();
    fakeBridge.reset();
    showTab("API Key");
    expect(screen.getByText("No API key")).toBeTruthy();
    const update = screen.getByRole("button", { name: "Update Key" }) as HTMLButtonElement;
    const field = screen.getByLabelText("Change API Key") as HTMLInputElement;
    expect([update.disabled, field.type, field.placeholder, document.activeElement === field]).toEqual([
      true,
      "password",
      "qb_live_...",
      false,
    ]);

    fireEvent.change(field, { target: { value: "sk-not-ours" } });
    expect(update.disabled).toBe(false);
    click("Update Key");
    await settled();
    expect(screen.getByRole("alert").textContent).toBe(API_KEY_RULE_MESSAGE);
    expect(API_KEY_RULE_MESSAGE).toHaveLength(48);
    expect(fakeBridge.invokes).toEqual([]);

    fireEvent.change(field, { target: { value: "sk-not-ours2" } });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a verified key is stored, the field emptied, General shown, the masked key changed and the method kept", async () => {
    let answerCheck!: (v: unknown) => void;
    answer({ check_connection: () => new Promise((resolve) => (answerCheck = resolve)) });
    useConversationStore.setState({ connectionMethod: "mcp" });
    render(<Host apiKey={KEY} oauthToken={TOKEN} />);
    showTab("API Key");
    expect(screen.getByText("qb_live_01****abcd")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Change API Key"), { target: { value: "qb_test_new_key_9876" } });
    click("Update Key");
    expect((screen.getByRole("button", { name: "Validating..." }) as HTMLButtonElement).disabled).toBe(true);

    await act(async () => answerCheck({ connected: true, latency_ms: 3, error: null }));
    expect(commands()).toContain("set_api_key");
    expect(screen.getByRole("tab", { name: "General" }).getAttribute("aria-selected")).toBe("true");
    expect(store().connectionMethod).toBe("mcp");
    showTab("API Key");
    expect(screen.getByText("qb_test_ne****9876")).toBeTruthy();
    expect((screen.getByLabelText("Change API Key") as HTMLInputElement).value).toBe("");
    expect(screen.getByRole("button", { name: "Update Key" })).toBeTruthy();
  });
  it("a key the keyring refuses to store shows the refusal with its reason and keeps the old key", async () => {
    answer({
      check_connection: { connected: true, latency_ms: 3, error: null },
      set_api_key: () => Promise.reject({ kind: "keychain", message: "Cannot create an item in a locked collection" }),
    });
    render(<Host apiKey={KEY} />);
    showTab("API Key");
    fireEvent.change(screen.getByLabelText("Change API Key"), { target: { value: "qb_test_refused_1" } });
    click("Update Key");
    await settled();
    expect(screen.getByRole("alert").textContent).toBe(
      "The system keyring refused to store the API key: Cannot create an item in a locked collection",
    );
    expect(screen.getByText("qb_live_01****abcd")).toBeTruthy();
  });
});

describe("Connection tab", () => {
  it.each([
    ["only a key", KEY, null, "direct", "MCP"],
    ["only a token", null, TOKEN, "mcp", "Direct API"],
  ])(
    "with %s the other method's button ignores presses but keeps its look",
    (_name, apiKey, token, method, blocked) => {
      useConversationStore.setState({ connectionMethod: method });
      render(<Host apiKey={apiKey} oauthToken={token} />);
      showTab("Connection");
      const button = screen.getByRole("button", { name: blocked }) as HTMLButtonElement;
      expect([button.disabled, button.getAttribute("aria-disabled")]).toEqual([false, "true"]);
      expect(button.className).toContain("border-input");
      fireEvent.click(button);
      expect(store().connectionMethod).toBe(method);
    },
  );

  it("with both credentials the method buttons switch at once", () => {
    render(<Host apiKey={KEY} oauthToken={TOKEN} />);
    showTab("Connection");
    expect(screen.getByText(/MCP server at mcp\.quillbrook\.example\.$/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Direct API" }).className).toContain("bg-primary");
    click("MCP");
    expect(store().connectionMethod).toBe("mcp");
    expect(screen.getByRole("button", { name: "MCP" }).getAttribute("aria-pressed")).toBe("true");
    click("Direct API");
    expect(store().connectionMethod).toBe("direct");
  });

  it.each([
    ["mcp", "direct"],
    ["direct", "direct"],
  ])("Remove Token with the method %s leaves the method %s", async (method, after) => {
    useConversationStore.setState({ connectionMethod: method });
    render(<Host apiKey={KEY} oauthToken={TOKEN} />);
    showTab("Connection");
    expect(screen.getByText("tok-0123****-end")).toBeTruthy();
    expect(screen.getByText("Active")).toBeTruthy();
    click("Remove Token");
    await settled();
    expect(fakeBridge.invokes).toContainEqual({ command: "delete_openai_token", args: {} });
    expect(store().connectionMethod).toBe(after);
    expect(screen.getByRole("button", { name: "Login with QuillBrook" })).toBeTruthy();
  });

  it("a rejected Remove Token changes nothing", async () => {
    answer({ delete_openai_token: () => Promise.reject({ kind: "keychain", message: "locked" }) });
    useConversationStore.setState({ connectionMethod: "mcp" });
    render(<Host apiKey={KEY} oauthToken={TOKEN} />);
    showTab("Connection");
    click("Remove Token");
    await settled();
    expect(screen.getByText("tok-0123****-end")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(store().connectionMethod).toBe("mcp");
  });

  it("a failed start shows 'Failed to start login'; a sign-in while direct switches to mcp and shows the token as Active", async () => {
    render(<Host apiKey={KEY} />);
    showTab("Connection");
    answer({ oauth_start: () => Promise.reject("no handler") });
    click("Login with QuillBrook");
    await settled();
    expect(screen.getByRole("alert").textContent).toBe("Failed to start login");

    answer({
      oauth_start: { authorization_url: "x", state: "S1", verifier: "V1" },
      oauth_exchange: { access_token: "fresh-token-abcd", refresh_token: "", expires_at: 1 },
    });
    click("Login with QuillBrook");
    await settled();
    expect(screen.queryByRole("alert")).toBeNull();
    const code = screen.getByPlaceholderText("Paste code here...");
    expect(document.activeElement).toBe(code);
    fireEvent.change(code, { target: { value: " the-code \n" } });
    click("Verify Code");
    await settled();
    expect(fakeBridge.invokes.slice(-2)).toEqual([
      { command: "oauth_exchange", args: { codeResponse: "the-code", state: "S1", verifier: "V1" } },
      { command: "set_openai_token", args: { token: "fresh-token-abcd" } },
    ]);
    expect(store().connectionMethod).toBe("mcp");
    expect(screen.getByText("fresh-to****abcd")).toBeTruthy();
    expect(screen.getByText("Active")).toBeTruthy();
  });
  it("a start whose browser could not be opened shows the address to copy; Back returns to the Login button", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const url = "http://127.0.0.1:8787/authorize?response_type=code&state=S1";
    answer({ oauth_start: { authorization_url: url, state: "S1", verifier: "V1", browser_opened: false } });
    render(<Host apiKey={KEY} />);
    showTab("Connection");
    click("Login with QuillBrook");
    await settled();
    expect(
      screen.getByText("The browser could not be opened. Open this address in a browser to sign in:"),
    ).toBeTruthy();
    const address = screen.getByLabelText("Sign-in address") as HTMLInputElement;
    expect([address.value, address.readOnly]).toEqual([url, true]);
    // The paste field still takes the focus: the address is for another window.
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Paste code here..."));
    click("Copy");
    await settled();
    expect(writeText).toHaveBeenCalledWith(url);
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();

    fireEvent.change(screen.getByPlaceholderText("Paste code here..."), { target: { value: "kept" } });
    click("Back");
    expect(screen.queryByPlaceholderText("Paste code here...")).toBeNull();
    answer({ oauth_start: { authorization_url: url, state: "S2", verifier: "V2", browser_opened: true } });
    click("Login with QuillBrook");
    await settled();
    expect(screen.queryByLabelText("Sign-in address")).toBeNull();
    expect((screen.getByPlaceholderText("Paste code here...") as HTMLInputElement).value).toBe("kept");
  });
});

describe("state across closing", () => {
  it("the tab, a half-typed code and its error are shown again as they were", async () => {
    answer({
      oauth_start: { authorization_url: "x", state: "S1", verifier: "V1" },
      oauth_exchange: () =>
        Promise.reject({ kind: "api", status: 400, code: "X", message: "bad code", request_id: null }),
    });
    render(<Host apiKey={KEY} />);
    showTab("Connection");
    click("Login with QuillBrook");
    await settled();
    fireEvent.change(screen.getByPlaceholderText("Paste code here..."), { target: { value: "half" } });
    click("Verify Code");
    await settled();
    reopen();
    expect(screen.getByRole("tab", { name: "Connection" }).getAttribute("aria-selected")).toBe("true");
    expect((screen.getByPlaceholderText("Paste code here...") as HTMLInputElement).value).toBe("half");
    expect(screen.getByRole("alert").textContent).toBe("bad code");
  });

  it("a flow finishing while closed still runs its success step", async () => {
    let answerCheck!: (v: unknown) => void;
    answer({ check_connection: () => new Promise((resolve) => (answerCheck = resolve)) });
    render(<Host apiKey={KEY} />);
    showTab("API Key");
    fireEvent.change(screen.getByLabelText("Change API Key"), { target: { value: "qb_test_later_1234" } });
    click("Update Key");
    click("close settings");
    await act(async () => answerCheck({ connected: true, latency_ms: 1, error: null }));
    click("open settings");
    expect(screen.getByRole("tab", { name: "General" }).getAttribute("aria-selected")).toBe("true");
    showTab("API Key");
    expect(screen.getByText("qb_test_la****1234")).toBeTruthy();
  });
});

describe("model list", () => {
  it("each opening with direct lists once, nothing while closed; mcp lists nothing", async () => {
    answer({ list_models: [] });
    render(<Host apiKey={KEY} oauthToken={TOKEN} open={false} />);
    await settled();
    act(() => store().setSelectedProvider("openai"));
    expect(listings()).toBe(0);

    click("open settings");
    await settled();
    expect(fakeBridge.invokes).toEqual([
      { command: "list_models", args: { apiKey: KEY, anthropicToken: null, provider: "openai" } },
    ]);
    reopen();
    await settled();
    expect(listings()).toBe(2);
    // While open, a change of provider lists again.
    act(() => store().setSelectedProvider("anthropic"));
    await settled();
    expect(listings()).toBe(3);

    act(() => store().setConnectionMethod("mcp"));
    reopen();
    await settled();
    expect(listings()).toBe(3);
    const options = Array.from((screen.getByLabelText("Default Model") as HTMLSelectElement).options).map(
      (o) => o.value,
    );
    expect(options).toEqual(["claude-sonnet-4-5-20250929", "claude-opus-4-5-20250929", "claude-haiku-4-5-20251001"]);
  });

  it("a listing that answers after closing still replaces the list", async () => {
    let answerList!: (v: unknown) => void;
    answer({ list_models: () => new Promise((resolve) => (answerList = resolve)) });
    render(<Host apiKey={KEY} />);
    click("close settings");
    await act(async () => answerList([{ id: "late-model", display_name: "Late Model", type: "model" }]));
    click("open settings");
    expect(screen.getByRole("option", { name: "Late Model" })).toBeTruthy();
  });
});

describe("with the root", () => {
  it("removing the token without a key brings back the setup, and its completion shows the dialog again, open, on General", async () => {
    answer({ get_api_key: null, get_openai_token: TOKEN });
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    await screen.findByText("+ New");
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    showTab("Connection");
    click("Remove Token");
    fireEvent.click(await screen.findByText("finish setup"));
    await screen.findByText("+ New");
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(screen.getByRole("tab", { name: "General" }).getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    click("Settings");
    expect(screen.getByRole("dialog")).toBeTruthy();
  });
});
