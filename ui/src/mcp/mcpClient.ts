// The MCP path's entry points. This build has no MCP client yet: a turn is
// answered with a failure the chat view can show, and listings fall back to
// the catalogue's built-in models (which is what the MCP path offers anyway).
import type { ModelChoice, Provider } from "../providers/catalog";
import { emptyChatResult, type ChatRequest, type ChatResult } from "../providers/chatTypes";

/** Sends one turn through the MCP server; reports every outcome through the
 *  request's callbacks and completes with the empty result. */
export async function sendViaMcp(_token: string, _provider: Provider, request: ChatRequest): Promise<ChatResult> {
  request.callbacks.onError("MCP_UNAVAILABLE", "The MCP connection is not available in this build.");
  return emptyChatResult();
}

/** The models offered on the MCP path: the provider's built-in list, without
 *  any request. */
export async function listModelsMcp(_token: string, provider: Provider): Promise<ModelChoice[]> {
  return [...provider.defaultModels];
}
