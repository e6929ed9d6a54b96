import { oauthExchange, oauthStart, readRejection, setOpenaiToken } from "../native";
import { keyringRefusal } from "./keyringRefusal";

/** `state` and `verifier` of the last `oauth_start` answer. */
export interface SignInPair {
  state: string;
  verifier: string;
}

/** What a caller of the sign-in flow holds and shows, and where it differs. */
export interface SignInFlowCaller {
  /** The text of the caller's error box; null hides it. */
  setError(text: string | null): void;
  /** Replaces any earlier pair. */
  setPair(pair: SignInPair): void;
  /** The sign-in page's address when no browser could be opened for it, so
   *  the user can open it by hand; null when a browser took it. */
  setAddressToOpen(address: string | null): void;
  setCodeStepShown(shown: boolean): void;
  setVerifying(verifying: boolean): void;
  /** Shown when the start is rejected without a message of its own. */
  startFailureText: string;
  /** Runs as soon as the exchange answered, before the token is stored. */
  onTokenReceived?(accessToken: string): void;
  /** Runs once the token is in the credential store. */
  onStored(accessToken: string): void | Promise<void>;
}

const TOKEN_EXCHANGE_FAILED = "Token exchange failed";

/**
 * Asks the native core to open the sign-in page in the system browser (it
 * does so itself) and shows the code step, with the page's address when no
 * browser could be opened. Never rejects.
 */
async function start(caller: SignInFlowCaller): Promise<void> {
  caller.setError(null);
  try {
    const answer = await oauthStart();
    caller.setPair({ state: answer.state, verifier: answer.verifier });
    caller.setAddressToOpen(answer.browser_opened === false ? answer.authorization_url : null);
    caller.setCodeStepShown(true);
  } catch (rejection) {
    caller.setError(readRejection(rejection).message ?? caller.startFailureText);
  }
}

/**
 * Redeems the pasted text (the bare code, "code#state" or the whole redirect
 * address; the native core checks the state it carries) for tokens and
 * stores the access token. Does nothing without a code or a pair. Never
 * rejects.
 */
async function exchange(codeText: string, pair: SignInPair | null, caller: SignInFlowCaller): Promise<void> {
  const code = codeText.trim();
  if (code === "" || !pair) return;
  caller.setVerifying(true);
  caller.setError(null);
  try {
    const tokens = await oauthExchange({
      codeResponse: code,
      state: pair.state,
      verifier: pair.verifier,
    });
    caller.onTokenReceived?.(tokens.access_token);
    await setOpenaiToken(tokens.access_token);
    await caller.onStored(tokens.access_token);
  } catch (rejection) {
    const read = readRejection(rejection);
    caller.setError(keyringRefusal("sign-in token", read) ?? read.message ?? TOKEN_EXCHANGE_FAILED);
  } finally {
    caller.setVerifying(false);
  }
}

/** The OAuth sign-in with a pasted code, shared by the setup and the settings. */
export const signInWithPastedCode = { start, exchange };
