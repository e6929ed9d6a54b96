// The start-up read of the two stored credentials. The page's entry begins it
// before the rest of the interface is evaluated, so that the round trip to the
// native core overlaps the interface's own start instead of following its
// first render; the root takes it when it mounts.
import { getApiKey, getOpenaiToken } from "./native";

export type CredentialRead = Promise<[unknown, unknown]>;

let begun: CredentialRead | null = null;

/** Both reads, started together. Rejects when either does (also when the
 *  bridge is missing). */
function readBoth(): CredentialRead {
  return (async () => Promise.all([getApiKey(), getOpenaiToken()]))();
}

/** Starts the read ahead of the root's mount. */
export function beginCredentialRead(): void {
  begun = readBoth();
  // Handled by whoever takes it; this keeps an early rejection from being
  // reported as unhandled in the meantime.
  begun.catch(() => {});
}

/** The answers of the read begun ahead, when it succeeds within `patienceMs`;
 *  the read is then taken. Null when it fails, takes longer or was not begun:
 *  the read (still under way, or failed) then stays for takeCredentialRead. */
export function credentialsReadWithin(patienceMs: number): Promise<[unknown, unknown] | null> {
  const read = begun;
  if (!read) return Promise.resolve(null);
  return new Promise((resolve) => {
    let waiting = true;
    const timer = setTimeout(() => {
      waiting = false;
      resolve(null);
    }, patienceMs);
    const settle = (values: [unknown, unknown] | null) => {
      if (!waiting) return;
      waiting = false;
      clearTimeout(timer);
      if (values) begun = null;
      resolve(values);
    };
    read.then(settle, () => settle(null));
  });
}

/** The read begun ahead, once; a fresh read when none is waiting. */
export function takeCredentialRead(): CredentialRead {
  const read = begun ?? readBoth();
  begun = null;
  return read;
}
