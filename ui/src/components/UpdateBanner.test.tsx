import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge } from "../native/__mocks__/bridge";
import { UpdateBanner } from "./UpdateBanner";
import { FIRST_CHECK_DELAY_MS } from "./useUpdater";

vi.mock("../native/bridge");

const CHECK = "shell:updater|check";
const INSTALL = "shell:updater|download_and_install";
const calls = (command: string) => fakeBridge.invokes.filter((i) => i.command === command);
const offer = (version: string, rid = 1) => ({ rid, version, currentVersion: "0.4.0" });
const strip = () => screen.queryByRole("status");

/** Steers the two updater commands: each answer is a value, or a function run per call. */
function answer(check: unknown, install: unknown = null) {
  fakeBridge.handler = (command) => {
    const a = command === CHECK ? check : install;
    return typeof a === "function" ? a() : a;
  };
}

async function showOffer(version = "0.5.0") {
  render(<UpdateBanner />);
  await act(async () => vi.advanceTimersByTime(FIRST_CHECK_DELAY_MS));
  expect(strip()?.textContent).toBe(`Update ${version} availableUpdate`);
}

beforeEach(() => {
  vi.useFakeTimers();
  fakeBridge.reset();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("UpdateBanner", () => {
  it("checks once, 5 s after it shows; nothing offered or a failed check shows nothing", async () => {
    for (const check of [null, () => Promise.reject("Update check failed")]) {
      fakeBridge.reset();
      answer(check);
      render(<UpdateBanner />);
      await act(async () => vi.advanceTimersByTime(FIRST_CHECK_DELAY_MS - 1));
      expect(calls(CHECK)).toHaveLength(0);
      await act(async () => vi.advanceTimersByTime(1));
      expect(calls(CHECK)).toEqual([{ command: CHECK, args: {} }]);
      await act(async () => vi.advanceTimersByTime(10 * FIRST_CHECK_DELAY_MS));
      expect(calls(CHECK)).toHaveLength(1);
      expect(strip()).toBeNull();
      cleanup();
    }
  });

  it("leaving before the timer fires cancels the check; showing again starts a new wait", async () => {
    answer(offer("0.5.0"));
    const first = render(<UpdateBanner />);
    await act(async () => vi.advanceTimersByTime(FIRST_CHECK_DELAY_MS - 1));
    first.unmount();
    await act(async () => vi.advanceTimersByTime(FIRST_CHECK_DELAY_MS));
    expect(calls(CHECK)).toHaveLength(0);
    await showOffer();
    expect(calls(CHECK)).toHaveLength(1);
  });

  it("goes offered -> downloading (no button) and installs what the second check offers", async () => {
    answer(offer("0.5.0", 1));
    await showOffer();
    expect(strip()?.className).toContain("bg-qb-green/90");
    let finishInstall: () => void = () => {};
    answer(offer("0.5.1", 7), () => new Promise<void>((resolve) => (finishInstall = resolve)));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Update" })));
    expect(strip()?.textContent).toBe("Downloading update 0.5.0...");
    expect(screen.queryByRole("button")).toBeNull();
    expect(calls(CHECK)).toHaveLength(2);
    expect(calls(INSTALL)).toEqual([{ command: INSTALL, args: { rid: 7, onEvent: fakeBridge.channels[0] } }]);
    await act(async () => finishInstall());
    expect(strip()?.textContent).toBe("Downloading update 0.5.0...");
  });

  it("a second check offering none downloads nothing and keeps the downloading strip", async () => {
    answer(offer("0.5.0"));
    await showOffer();
    answer(null);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Update" })));
    expect(calls(INSTALL)).toHaveLength(0);
    expect(strip()?.textContent).toBe("Downloading update 0.5.0...");
  });

  it.each([
    ["the check rejects", () => Promise.reject("network down"), null, "Update failed"],
    [
      "the installation rejects",
      offer("0.5.0"),
      () => Promise.reject({ kind: "network", message: "x" }),
      "Update failed",
    ],
    [
      "the page raises an error",
      offer("0.5.0"),
      () => {
        throw new Error("The native bridge is not available");
      },
      "The native bridge is not available",
    ],
  ])("%s: shows the failure with Retry, and Retry clears it at once", async (_, check, install, shown) => {
    answer(offer("0.5.0"));
    await showOffer();
    answer(check, install);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Update" })));
    expect(strip()?.textContent).toBe(`Update failed: ${shown}Retry`);
    expect(strip()?.className).toContain("bg-amber-500");

    answer(offer("0.5.0"), () => new Promise(() => {}));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Retry" })));
    expect(strip()?.textContent).toBe("Downloading update 0.5.0...");
  });
});
