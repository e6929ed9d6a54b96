import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "../native/__mocks__/bridge";
import { useConversationStore, type Conversation } from "../store/conversationStore";
import { ConversationList } from "./ConversationList";
import { ModelPicker } from "./ModelPicker";
import { resetConversationStore } from "./storeFixture";

vi.mock("../native/bridge");

const store = () => useConversationStore.getState();

function conv(id: string, title = id): Conversation {
  return { id, title, messages: [], createdAt: 0, updatedAt: 0 };
}

beforeEach(() => {
  fakeBridge.reset();
  resetConversationStore();
});
afterEach(cleanup);

describe("ConversationList", () => {
  const rows = () => screen.queryAllByRole("listitem").map((li) => li.querySelector("button")?.textContent);

  it("shows a hint when empty, and '+ New' puts a new active conversation first", () => {
    render(<ConversationList />);
    expect(screen.getByText("No conversations yet")).toBeTruthy();
    expect(screen.getByTitle("Ctrl+N").textContent).toBe("^N");
    act(() => useConversationStore.setState({ conversations: [conv("older", "Older chat")] }));

    fireEvent.click(screen.getByText("+ New"));
    expect(rows()).toEqual(["New conversation", "Older chat"]);
    expect(screen.getAllByRole("listitem")[0].getAttribute("aria-current")).toBe("true");
  });

  it("selects a row on click; × deletes without selecting, and deleting the active row activates the first left", () => {
    useConversationStore.setState({ conversations: [conv("a"), conv("b"), conv("c")], activeConversationId: "b" });
    render(<ConversationList />);
    const deleteButton = (i: number) => screen.getAllByTitle("Delete conversation")[i];

    fireEvent.click(deleteButton(2));
    expect(rows()).toEqual(["a", "b"]);
    expect(store().activeConversationId).toBe("b");

    fireEvent.click(deleteButton(1));
    expect(rows()).toEqual(["a"]);
    expect(store().activeConversationId).toBe("a");

    fireEvent.click(deleteButton(0));
    expect(store().activeConversationId).toBeNull();
    expect(screen.getByText("No conversations yet")).toBeTruthy();

    act(() => useConversationStore.setState({ conversations: [conv("x"), conv("y")], activeConversationId: "x" }));
    fireEvent.click(screen.getByText("y"));
    expect(store().activeConversationId).toBe("y");
  });

  it("keeps a long title on one line with an ellipsis", () => {
    useConversationStore.setState({ conversations: [conv("a", "A very long title ".repeat(5))] });
    render(<ConversationList />);
    expect(screen.getByText(/A very long title/).className).toContain("truncate");
  });
});

describe("ModelPicker", () => {
  const select = (id: string) => document.getElementById(id) as HTMLSelectElement;
  const options = (id: string) => Array.from(select(id).options).map((o) => [o.value, o.text]);

  it("lists the catalogue, and choosing Mistral selects its default model at once and its models once listed", async () => {
    let answer!: (v: unknown) => void;
    fakeBridge.handler = (command, args) => {
      if (command !== "list_models") return null;
      if (args.provider === "mistral") return new Promise((resolve) => (answer = resolve));
      return [{ id: "claude-x", display_name: "", type: "model" }];
    };
    render(<ModelPicker apiKey="qb_live_abcdefgh" oauthToken={null} />);
    expect(options("provider-select")).toEqual([
      ["anthropic", "Anthropic (Claude)"],
      ["openai", "OpenAI (GPT)"],
      ["mistral", "Mistral AI"],
    ]);
    await screen.findByText("claude-x");
    expect(fakeBridge.invokes[0]).toEqual({
      command: "list_models",
      args: { apiKey: "qb_live_abcdefgh", anthropicToken: null, provider: "anthropic" },
    });

    fireEvent.change(select("provider-select"), { target: { value: "mistral" } });
    expect(store().selectedModelId).toBe("mistral-large-latest");
    await act(async () =>
      answer([
        { id: "mistral-large-latest", display_name: "Mistral Large", type: "model" },
        { id: "mistral-small-latest", display_name: "Mistral Small", type: "model" },
      ]),
    );
    expect(options("model-select")).toEqual([
      ["mistral-large-latest", "Mistral Large"],
      ["mistral-small-latest", "Mistral Small"],
    ]);
    expect(select("model-select").value).toBe("mistral-large-latest");

    fireEvent.change(select("model-select"), { target: { value: "mistral-small-latest" } });
    expect(store().selectedModelId).toBe("mistral-small-latest");
    expect(screen.getByText("Direct API")).toBeTruthy();
  });

  it("always shows the store's model: the new provider's built-in list at once, and the selected id when a list lacks it", async () => {
    const pending: Record<string, (v: unknown) => void> = {};
    fakeBridge.handler = (command, args) =>
      command === "list_models" ? new Promise((resolve) => (pending[args.provider as string] = resolve)) : null;
    render(<ModelPicker apiKey="qb_live_abcdefgh" oauthToken={null} />);
    await act(async () => pending.anthropic([{ id: "claude-listed", display_name: "Claude Listed", type: "model" }]));
    // The stored model is not in the listing: it keeps an option of its own.
    expect(select("model-select").value).toBe("claude-sonnet-4-5-20250929");
    expect(options("model-select")).toEqual([
      ["claude-listed", "Claude Listed"],
      ["claude-sonnet-4-5-20250929", "claude-sonnet-4-5-20250929"],
    ]);

    // Switching provider while its listing is pending shows its built-in list at once.
    fireEvent.change(select("provider-select"), { target: { value: "openai" } });
    expect(select("model-select").value).toBe("gpt-4o");
    expect(options("model-select").map(([id]) => id)).toEqual(["gpt-4o", "gpt-4o-mini", "gpt-4-turbo"]);

    act(() => store().setSelectedModel("gpt-custom"));
    expect(select("model-select").value).toBe("gpt-custom");
    await act(async () => pending.openai([{ id: "gpt-4o", display_name: "GPT-4o", type: "model" }]));
    expect(select("model-select").value).toBe("gpt-custom");
    expect(store().selectedModelId).toBe("gpt-custom");
  });

  it("drops a listing that answers after the provider changed again", async () => {
    let answerAnthropic!: (v: unknown) => void;
    fakeBridge.handler = (command, args) => {
      if (command !== "list_models") return null;
      if (args.provider === "anthropic") return new Promise((resolve) => (answerAnthropic = resolve));
      return [{ id: "gpt-late", display_name: "GPT Late", type: "model" }];
    };
    render(<ModelPicker apiKey="qb_live_abcdefgh" oauthToken={null} />);
    fireEvent.change(select("provider-select"), { target: { value: "openai" } });
    await screen.findByText("GPT Late");
    await act(async () => answerAnthropic([{ id: "stale", display_name: "Stale", type: "model" }]));
    expect(screen.queryByText("Stale")).toBeNull();
  });

  it("offers the built-in list on the MCP method without any command", async () => {
    useConversationStore.setState({ connectionMethod: "mcp", selectedProvider: "openai", selectedModelId: "gpt-4o" });
    render(<ModelPicker apiKey={null} oauthToken="tok" />);
    await act(async () => {});
    expect(options("model-select").map(([id]) => id)).toEqual(["gpt-4o", "gpt-4o-mini", "gpt-4-turbo"]);
    expect(fakeBridge.invokes).toEqual([]);
    expect(screen.getByText("MCP").firstElementChild?.className).toContain("bg-blue-500");
  });
});
