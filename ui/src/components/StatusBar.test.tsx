import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "../native/__mocks__/bridge";
import { useConversationStore } from "../store/conversationStore";
import { HEALTH_INTERVAL_MS, StatusBar } from "./StatusBar";
import { resetConversationStore } from "./storeFixture";

vi.mock("../native/bridge");

const checks = () => fakeBridge.invokes.filter((i) => i.command === "check_connection");
const health = () => screen.getByText(/Connected|Disconnected/).textContent;

beforeEach(() => {
  vi.useFakeTimers();
  fakeBridge.reset();
  resetConversationStore();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("StatusBar health", () => {
  it("checks at once and every minute; a rejection shows Disconnected and hides the latency", async () => {
    fakeBridge.handler = () => ({ connected: true, latency_ms: 142, error: null });
    render(<StatusBar apiKey="qb_live_abcdefgh" />);
    await act(async () => {});
    expect(checks()).toEqual([{ command: "check_connection", args: { apiKey: "qb_live_abcdefgh" } }]);
    expect(health()).toBe("Connected142ms");

    fakeBridge.handler = () => Promise.reject({ kind: "network", message: "down" });
    await act(async () => vi.advanceTimersByTime(HEALTH_INTERVAL_MS - 1));
    expect(checks()).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(checks()).toHaveLength(2);
    expect(health()).toBe("Disconnected");
    expect(screen.getByText("Disconnected").firstElementChild?.className).toContain("bg-qb-red");

    fakeBridge.handler = () => ({ connected: false, latency_ms: 30, error: "HTTP 503" });
    await act(async () => vi.advanceTimersByTime(HEALTH_INTERVAL_MS));
    expect(health()).toBe("Disconnected");
    expect(screen.queryByText("HTTP 503")).toBeNull();
  });

  it("runs no check without a key and shows Connected without latency", async () => {
    useConversationStore.setState({ connectionMethod: "mcp" });
    render(<StatusBar apiKey={null} />);
    await act(async () => vi.advanceTimersByTime(3 * HEALTH_INTERVAL_MS));
    expect(checks()).toEqual([]);
    expect(health()).toBe("Connected");
    expect(screen.getByText("MCP")).toBeTruthy();
    expect(screen.getByText("Inspection active")).toBeTruthy();
  });

  it("drops an answer for a key that has since changed, and restarts the timer for the new key", async () => {
    const pending: ((v: unknown) => void)[] = [];
    fakeBridge.handler = () => new Promise((resolve) => pending.push(resolve));
    const { rerender } = render(<StatusBar apiKey="qb_live_old00000" />);
    rerender(<StatusBar apiKey="qb_live_new00000" />);
    expect(checks().map((c) => c.args.apiKey)).toEqual(["qb_live_old00000", "qb_live_new00000"]);

    await act(async () => pending[1]({ connected: true, latency_ms: 7, error: null }));
    await act(async () => pending[0]({ connected: false, latency_ms: 1, error: null }));
    expect(health()).toBe("Connected7ms");

    await act(async () => vi.advanceTimersByTime(HEALTH_INTERVAL_MS));
    expect(checks().map((c) => c.args.apiKey)).toEqual(["qb_live_old00000", "qb_live_new00000", "qb_live_new00000"]);
  });

  it("skips a check while the last one is unanswered, and checks on time once it answers", async () => {
    const pending: ((v: unknown) => void)[] = [];
    fakeBridge.handler = () => new Promise((resolve) => pending.push(resolve));
    render(<StatusBar apiKey="qb_live_abcdefgh" />);
    await act(async () => vi.advanceTimersByTime(3 * HEALTH_INTERVAL_MS));
    expect(checks()).toHaveLength(1);

    await act(async () => pending[0]({ connected: true, latency_ms: 9, error: null }));
    expect(health()).toBe("Connected9ms");
    await act(async () => vi.advanceTimersByTime(HEALTH_INTERVAL_MS));
    expect(checks()).toHaveLength(2);
  });
});

describe("StatusBar rate limits", () => {
  it.each([
    ["0", "100", "0/100"],
    ["5", null, null],
    ["", "100", null],
    [null, null, null],
  ])("remaining %j of %j", (remaining, total, shown) => {
    useConversationStore.setState({ rateLimitRemaining: remaining, rateLimitTotal: total });
    render(<StatusBar apiKey={null} />);
    expect(screen.queryByText(/\d+\/\d+/)?.textContent ?? null).toBe(shown);
  });
});
