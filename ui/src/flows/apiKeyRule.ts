// The platform's API-key rule as the interface checks it before any call; the
// native `set_api_key` checks the same rule and rejects with the same words.

export const LIVE_KEY_PREFIX = "qb_live_";
export const TEST_KEY_PREFIX = "qb_test_";
export const API_KEY_RULE_MESSAGE = `API key must start with '${LIVE_KEY_PREFIX}' or '${TEST_KEY_PREFIX}'`;

/** Placeholder of every API-key field. */
export const API_KEY_PLACEHOLDER = `${LIVE_KEY_PREFIX}...`;

/** True when the text, exactly as typed (case-sensitive, untrimmed), begins
 *  with one of the two prefixes. */
export function isApiKeyValid(text: string): boolean {
  return text.startsWith(LIVE_KEY_PREFIX) || text.startsWith(TEST_KEY_PREFIX);
}
