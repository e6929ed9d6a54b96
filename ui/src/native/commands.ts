// Typed wrappers for every command the page calls, with the shapes of their
// answers. Each resolves with the answer decoded from JSON and rejects with
// the rejection value as it came (read it with `readRejection`).
import type { Message } from "../providers/chatTypes";
import { Channel, invoke } from "./bridge";

/** The answer of `check_connection`. */
export interface ConnectionStatus {
  connected: boolean;
  latency_ms: number;
  error: string | null;
}

/** The answer of `oauth_start`. */
export interface OAuthStart {
  authorization_url: string;
  state: string;
  verifier: string;
  /** False when no browser could be asked to open `authorization_url`. */
  browser_opened: boolean;
}

/** The answer of `oauth_exchange`. */
export interface OAuthTokens {
  access_token: string;
  refresh_token: string;
  expires_at: number;
}

/** The answer of `send_message_stream`. */
export interface StreamResult {
  request_id: string | null;
  rate_limit_remaining: string | null;
  rate_limit_total: string | null;
}

/** One entry of the `list_models` answer. */
export interface ModelSummary {
  id: string;
  display_name?: string | null;
  type?: string;
}

export interface UpdateInfo {
  rid: number;
  version: string;
  currentVersion: string;
}

/** A stored credential, or null when there is none. */
export function getApiKey(): Promise<string | null> {
  return invoke("get_api_key", {});
}

export function getOpenaiToken(): Promise<string | null> {
  return invoke("get_openai_token", {});
}

export function setApiKey(key: string): Promise<null> {
  return invoke("set_api_key", { key });
}

export function setOpenaiToken(token: string): Promise<null> {
  return invoke("set_openai_token", { token });
}

export function deleteOpenaiToken(): Promise<null> {
  return invoke("delete_openai_token", {});
}

/** Opens the sign-in page in the system browser and answers the PKCE pair,
 *  the page's address and whether a browser took it. */
export function oauthStart(): Promise<OAuthStart> {
  return invoke("oauth_start", {});
}

export function oauthExchange(args: { codeResponse: string; state: string; verifier: string }): Promise<OAuthTokens> {
  return invoke("oauth_exchange", args);
}

/** Whether the platform answers; the key is required but sent nowhere. */
export function checkConnection(apiKey: string): Promise<ConnectionStatus> {
  return invoke("check_connection", { apiKey });
}

export function listModels(args: {
  apiKey: string;
  anthropicToken: string | null;
  provider: string;
}): Promise<ModelSummary[]> {
  return invoke("list_models", args);
}

/** One chat turn; its events arrive on `onEvent` while the call runs. */
export function sendMessageStream(args: {
  apiKey: string;
  messages: readonly Message[];
  model: string;
  maxTokens: number;
  anthropicToken: string | null;
  provider: string;
  onEvent: Channel;
}): Promise<StreamResult> {
  return invoke("send_message_stream", args);
}

/** Opens an address with the system's default handler (http, https, mailto, tel). */
export function openUrl(url: string): Promise<void> {
  return invoke("shell:opener|open_url", { url });
}

/** The self-updater's commands. */
export const updater = {
  check: () => invoke<UpdateInfo | null>("shell:updater|check", {}),
  downloadAndInstall: (rid: number, onEvent: Channel) =>
    invoke<void>("shell:updater|download_and_install", { rid, onEvent }),
};
