import { checkConnection, present, readRejection, setApiKey } from "../native";
import { API_KEY_RULE_MESSAGE, isApiKeyValid } from "./apiKeyRule";
import { keyringRefusal } from "./keyringRefusal";

/** What a caller of the key flow holds and shows, and its own success step. */
export interface ApiKeyFlowCaller {
  /** The text of the caller's error box; null hides it. */
  setError(text: string | null): void;
  setValidating(validating: boolean): void;
  /** Runs once the key is in the credential store. */
  onStored(key: string): void | Promise<void>;
}

const CONNECTION_FAILED = "Connection failed";
const UNEXPECTED_ERROR = "Unexpected error";

/**
 * Checks the key's prefix, that the platform answers (`check_connection`; the
 * key itself is not judged there), stores it (`set_api_key`) and runs the
 * caller's success step. Never rejects: every failure ends in `setError`.
 * The key is used exactly as typed.
 */
export async function verifyAndStoreApiKey(key: string, caller: ApiKeyFlowCaller): Promise<void> {
  if (!isApiKeyValid(key)) {
    caller.setError(API_KEY_RULE_MESSAGE);
    return;
  }
  caller.setError(null);
  caller.setValidating(true);
  try {
    const status = await checkConnection(key);
    if (status?.connected === true) {
      await setApiKey(key);
      await caller.onStored(key);
    } else {
      const text = status?.error;
      caller.setError(present(text) ? text : CONNECTION_FAILED);
    }
  } catch (rejection) {
    // Of the native core's errors only the keyring's refusal is shown, with
    // its reason; otherwise only the page's own exceptions carry a message
    // worth showing.
    const read = readRejection(rejection);
    const pageMessage = read.thrownByPage ? read.message : undefined;
    caller.setError(keyringRefusal("API key", read) ?? pageMessage ?? UNEXPECTED_ERROR);
  } finally {
    caller.setValidating(false);
  }
}
