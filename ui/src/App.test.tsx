import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import App, { acceptStoredCredentials } from "./App";
import { useAppShortcuts } from "./components/useAppShortcuts";
import { resetConversationStore } from "./components/storeFixture";
import { fakeBridge } from "./native/__mocks__/bridge";
import { beginCredentialRead, credentialsReadWithin } from "./startupCredentials";
import { useConversationStore } from "./store/conversationStore";

vi.mock("./native/bridge");
vi.mock("./components/setup/SetupWizard", () => ({
  SetupWizard: ({ onComplete }: { onComplete(record: object): void }) => (
    <button onClick={() => onComplete({ apiKey: "qb_live_abcdefgh", provider: "openai", connectionMethod: "direct" })}>
      finish setup
    </button>
  ),
}));

type Read = string | null | Error;

/** Answers the two credential reads (an Error rejects) and keeps the main
 *  screen's own commands quiet. */
function answerReads(apiKey: Read, token: Read) {
  const answer = (value: Read) =>
    value instanceof Error ? Promise.reject({ kind: "keychain", message: value.message }) : value;
  fakeBridge.handler = (command) => {
    if (command === "get_api_key") return answer(apiKey);
    if (command === "get_openai_token") return answer(token);
    if (command === "check_connection") return { connected: true, latency_ms: 12, error: null };
    return null;
  };
}

function renderApp() {
  return render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

const store = () => useConversationStore.getState();
const onMainScreen = () => screen.findByText("Conversations");

beforeEach(() => {
  fakeBridge.reset();
  resetConversationStore();
});
afterEach(cleanup);

describe("start-up", () => {
  it("takes the credential read that the page's entry began before the mount, and reads nothing again", async () => {
    answerReads("qb_live_abcdefgh", null);
    beginCredentialRead();
    expect(fakeBridge.invokes.map((i) => i.command)).toEqual(["get_api_key", "get_openai_token"]);
    renderApp();
    await onMainScreen();
    expect(fakeBridge.invokes.filter((i) => i.command.startsWith("get_"))).toHaveLength(2);
    expect(store().connectionMethod).toBe("direct");
  });

  it("draws the main screen first when the read answered before the mount, and reads nothing again", async () => {
    store().setConnectionMethod("mcp");
    answerReads("qb_live_abcdefgh", null);
    beginCredentialRead();
    const answers = await credentialsReadWithin(5_000);
    expect(answers).toEqual(["qb_live_abcdefgh", null]);
    render(
      <StrictMode>
        <App credentials={acceptStoredCredentials(answers!)} />
      </StrictMode>,
    );
    expect(screen.queryByText("Loading...")).toBeNull();
    expect(screen.getByText("Conversations")).toBeTruthy();
    expect(store().connectionMethod).toBe("direct");
    expect(fakeBridge.invokes.filter((i) => i.command.startsWith("get_"))).toHaveLength(2);
  });

  it("leaves a read slower than the wait to the root, which shows the loading screen meanwhile", async () => {
    let answerKey!: (v: string) => void;
    fakeBridge.handler = (command) =>
      command === "get_api_key" ? new Promise((resolve) => (answerKey = resolve)) : null;
    beginCredentialRead();
    expect(await credentialsReadWithin(10)).toBeNull();
    renderApp();
    expect(screen.getByText("Loading...")).toBeTruthy();
    await act(async () => answerKey("qb_live_abcdefgh"));
    await onMainScreen();
    expect(fakeBridge.invokes.filter((i) => i.command.startsWith("get_"))).toHaveLength(2);
  });

  it("leaves a failed read to the root, which shows the setup", async () => {
    answerReads(new Error("locked"), "tok");
    beginCredentialRead();
    expect(await credentialsReadWithin(5_000)).toBeNull();
    renderApp();
    await screen.findByText("finish setup");
    expect(fakeBridge.invokes.filter((i) => i.command.startsWith("get_"))).toHaveLength(2);
  });

  it("shows the loading screen until both reads answer, and reads each credential once", async () => {
    let answerKey!: (v: string) => void;
    fakeBridge.handler = (command) => {
      if (command === "get_api_key") return new Promise((resolve) => (answerKey = resolve));
      return null;
    };
    renderApp();
    const text = screen.getByText("Loading...");
    expect(text.className).toContain("text-muted-foreground");
    expect(text.parentElement?.className.split(" ")).toEqual(
      expect.arrayContaining(["h-screen", "w-screen", "items-center", "justify-center", "bg-background"]),
    );
    // Both reads were started together, and strict mode did not repeat them.
    expect(fakeBridge.invokes.map((i) => i.command)).toEqual(["get_api_key", "get_openai_token"]);

    await act(async () => answerKey("qb_live_abcdefgh"));
    await onMainScreen();
    expect(fakeBridge.invokes.filter((i) => i.command.startsWith("get_"))).toHaveLength(2);
  });

  it.each<[string, Read, Read, string, "main" | "setup", string]>([
    ["both, saved mcp", "qb_live_abcdefgh", "tok", "mcp", "main", "mcp"],
    ["both, saved direct", "qb_live_abcdefgh", "tok", "direct", "main", "direct"],
    ["only the token", null, "tok", "direct", "main", "mcp"],
    ["only the key", "qb_live_abcdefgh", "", "mcp", "main", "direct"],
    ["neither", null, null, "mcp", "setup", "mcp"],
    ["empty texts", "", "", "direct", "setup", "direct"],
    ["the key read rejected", new Error("locked"), "tok", "direct", "setup", "direct"],
    ["the token read rejected", "qb_live_abcdefgh", new Error("locked"), "mcp", "setup", "mcp"],
  ])("%s", async (_name, key, token, saved, expectedScreen, method) => {
    store().setConnectionMethod(saved);
    answerReads(key, token);
    renderApp();
    if (expectedScreen === "main") await onMainScreen();
    else await screen.findByText("finish setup");
    expect(screen.queryByText("Loading...")).toBeNull();
    expect(store().connectionMethod).toBe(method);
  });

  it("completing the setup shows the main screen with the chosen provider, its default model and method", async () => {
    store().setConnectionMethod("mcp");
    answerReads(null, null);
    renderApp();
    fireEvent.click(await screen.findByText("finish setup"));
    await onMainScreen();
    expect((document.getElementById("provider-select") as HTMLSelectElement).value).toBe("openai");
    expect((document.getElementById("model-select") as HTMLSelectElement).value).toBe("gpt-4o");
    expect(store().connectionMethod).toBe("direct");
    // The key handed over by the setup is the one the status bar checks with.
    expect(fakeBridge.invokes).toContainEqual({ command: "check_connection", args: { apiKey: "qb_live_abcdefgh" } });
  });
});

describe("shortcuts", () => {
  it("Ctrl+n in the chat's text box makes a new active conversation without typing, once per press; Ctrl+Shift+N does nothing", async () => {
    answerReads("qb_live_abcdefgh", null);
    renderApp();
    await onMainScreen();
    const box = screen.getByPlaceholderText("Type a message... (Ctrl+Enter to send)");

    expect(fireEvent.keyDown(box, { key: "N", ctrlKey: true, shiftKey: true })).toBe(true);
    expect(store().conversations).toHaveLength(0);

    expect(fireEvent.keyDown(box, { key: "n", ctrlKey: true })).toBe(false);
    expect(fireEvent.keyDown(box, { key: "n", metaKey: true })).toBe(false);
    // Holding the keys: the repeats are taken but make nothing.
    expect(fireEvent.keyDown(box, { key: "n", metaKey: true, repeat: true })).toBe(false);
    expect(fireEvent.keyDown(box, { key: "n", metaKey: true, repeat: true })).toBe(false);
    expect(store().conversations).toHaveLength(2);
    expect(store().activeConversationId).toBe(store().conversations[0].id);
    expect(screen.getAllByText("New conversation")).toHaveLength(2);
  });

  it("+ New and Ctrl+n give the new conversation's text box the focus, but not from behind the open settings", async () => {
    answerReads("qb_live_abcdefgh", null);
    renderApp();
    await onMainScreen();
    const box = screen.getByPlaceholderText("Type a message... (Ctrl+Enter to send)");
    const settings = screen.getByRole("button", { name: "Settings" });

    settings.focus();
    fireEvent.keyDown(settings, { key: "n", ctrlKey: true });
    expect(document.activeElement).toBe(box);
    settings.focus();
    fireEvent.click(screen.getByRole("button", { name: "+ New" }));
    expect(document.activeElement).toBe(box);
    expect(store().conversations).toHaveLength(2);

    fireEvent.keyDown(box, { key: ",", ctrlKey: true });
    const dialog = screen.getByRole("dialog");
    expect(dialog.contains(document.activeElement)).toBe(true);
    expect(box.closest("[inert]")).not.toBeNull();
    fireEvent.keyDown(document.activeElement!, { key: "n", ctrlKey: true });
    expect(store().conversations).toHaveLength(3);
    expect(dialog.contains(document.activeElement)).toBe(true);
    await act(async () => void fireEvent.keyDown(document.activeElement!, { key: "Escape" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(box.closest("[inert]")).toBeNull();
    expect(document.activeElement).toBe(box);
  });

  it("Ctrl+n during the setup creates a conversation that the main screen then shows", async () => {
    answerReads(null, null);
    renderApp();
    const finish = await screen.findByText("finish setup");
    fireEvent.keyDown(window, { key: "n", ctrlKey: true });
    fireEvent.click(finish);
    await onMainScreen();
    expect(screen.getByText("New conversation")).toBeTruthy();
  });

  it("Ctrl+, toggles the settings flag, Escape clears it without taking the key", () => {
    const create = vi.fn();
    const { result } = renderHook(() => useAppShortcuts(create));
    const press = (init: KeyboardEventInit) => act(() => void fireEvent.keyDown(window, init));

    press({ key: ",", ctrlKey: true });
    expect(result.current.settingsOpen).toBe(true);
    press({ key: ",", metaKey: true });
    expect(result.current.settingsOpen).toBe(false);
    press({ key: ",", ctrlKey: true });
    expect(fireEvent.keyDown(window, { key: "Escape" })).toBe(true);
    expect(result.current.settingsOpen).toBe(false);
    press({ key: "Escape" });
    expect(result.current.settingsOpen).toBe(false);

    press({ key: "," });
    press({ key: "n" });
    expect(result.current.settingsOpen).toBe(false);
    expect(create).not.toHaveBeenCalled();
    expect(fireEvent.keyDown(window, { key: ",", ctrlKey: true })).toBe(false);
  });
});
