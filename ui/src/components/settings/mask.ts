// How the settings show the credentials the root holds: the start and the
// end, never the middle. Lengths count UTF-16 code units, and the two ends
// are cut independently, so a short credential shows some characters twice.
import { present } from "../../native";

function mask(secret: string, head: number): string {
  return `${secret.slice(0, head)}****${secret.slice(-4)}`;
}

/** The first 10 and the last 4 code units of the key, or "No API key". */
export function maskApiKey(apiKey: string | null): string {
  return present(apiKey) ? mask(apiKey, 10) : "No API key";
}

/** The first 8 and the last 4 code units of the token; null without one. */
export function maskOauthToken(oauthToken: string | null): string | null {
  return present(oauthToken) ? mask(oauthToken, 8) : null;
}
