// The interface's one door to the native core. Everything native goes through
// here so tests can replace this module with a fake.
//
// The shell injects `window.__QB_IPC__` as a user script before the page's own
// code runs (user scripts are not subject to the page's security policy).

export interface NativeIpc {
  /** Resolves with the answer decoded from JSON; rejects with the rejection value
   *  (an AppError object, or a plain text for the shell's own rejections). */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers a channel handler; returns the channel's id. */
  createChannel(handler: (message: unknown) => void): number;
}

declare global {
  interface Window {
    __QB_IPC__?: NativeIpc;
  }
}

function ipc(): NativeIpc {
  const bridge = window.__QB_IPC__;
  if (!bridge) throw new Error("The native bridge is not available");
  return bridge;
}

/** Invokes a command of the native core with one object of arguments. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return ipc().invoke(command, args) as Promise<T>;
}

/** A per-call channel: pass it as an argument value; every message the native
 *  side sends reaches `onmessage` once, in order. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage;
    this.id = ipc().createChannel((message) => this.onmessage(message as T));
  }

  toJSON(): { __qbChannel: number } {
    return { __qbChannel: this.id };
  }
}

/** Opens an address with the system's default handler (http, https, mailto, tel). */
export function openUrl(url: string): Promise<void> {
  return invoke<void>("shell:opener|open_url", { url });
}

/** The self-updater's commands. */
export const updater = {
  check: () => invoke<UpdateInfo | null>("shell:updater|check", {}),
  downloadAndInstall: (rid: number, onEvent: Channel) =>
    invoke<void>("shell:updater|download_and_install", { rid, onEvent }),
};

export interface UpdateInfo {
  rid: number;
  version: string;
  currentVersion: string;
}
