// Stand-in for the native bridge in tests: `vi.mock("<path>/native/bridge")`
// picks it up. It records every invoke, answers through a handler the test
// sets, and keeps every channel so a test can push native messages into it.
export type { NativeIpc } from "../bridge";

export interface InvokeRecord {
  command: string;
  args: Record<string, unknown>;
}

type InvokeHandler = (command: string, args: Record<string, unknown>) => unknown;

/** What the tests inspect and steer. */
export const fakeBridge = {
  invokes: [] as InvokeRecord[],
  channels: [] as Channel[],
  /** Answers each invoke; a thrown value or rejected promise rejects it. */
  handler: (() => null) as InvokeHandler,

  reset(): void {
    this.invokes.length = 0;
    this.channels.length = 0;
    this.handler = () => null;
  },
  /** Delivers one native message to the channel with that id (the latest
   *  channel when no id is given). */
  push(message: unknown, channelId?: number): void {
    const channel =
      channelId === undefined ? this.channels[this.channels.length - 1] : this.channels.find((c) => c.id === channelId);
    if (!channel) throw new Error(`no channel ${channelId ?? "(latest)"}`);
    channel.onmessage(message);
  },
};

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  fakeBridge.invokes.push({ command, args });
  try {
    return Promise.resolve(fakeBridge.handler(command, args)) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

let nextChannelId = 1;

export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage;
    this.id = nextChannelId++;
    fakeBridge.channels.push(this as Channel);
  }

  toJSON(): { __qbChannel: number } {
    return { __qbChannel: this.id };
  }
}
