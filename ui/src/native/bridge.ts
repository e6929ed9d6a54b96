// The raw channel to the native core: invoking a command and receiving a
// channel's messages. Only the door's typed wrappers (commands.ts) call it,
// so tests replace just this module with a fake (__mocks__/bridge.ts).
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
