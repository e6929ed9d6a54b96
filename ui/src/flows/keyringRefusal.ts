import type { Rejection } from "../native";

/**
 * What to show when the credential store refused to keep a credential (a
 * dismissed or failed keyring prompt, a locked keyring): the store's own
 * reason, said to come from the system keyring. Null for any other rejection.
 */
export function keyringRefusal(credential: string, rejection: Rejection): string | null {
  if (rejection.kind !== "keychain") return null;
  const said = `The system keyring refused to store the ${credential}`;
  return rejection.message === undefined ? `${said}.` : `${said}: ${rejection.message}`;
}
