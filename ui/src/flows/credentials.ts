// How the interface judges the credentials it holds and builds a connection
// from them.
import { present } from "../native";
import type { ChatConnection } from "../providers/transport";

/** The connection for a turn or a listing: the store's method and whichever
 *  of the root's credentials are present. */
export function chatConnection(method: string, apiKey: string | null, oauthToken: string | null): ChatConnection {
  return {
    method,
    apiKey: present(apiKey) ? apiKey : undefined,
    oauthToken: present(oauthToken) ? oauthToken : undefined,
  };
}
