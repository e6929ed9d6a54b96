export {
  API_KEY_PLACEHOLDER,
  API_KEY_RULE_MESSAGE,
  LIVE_KEY_PREFIX,
  TEST_KEY_PREFIX,
  isApiKeyValid,
} from "./apiKeyRule";
export { chatConnection } from "./credentials";
export { openLink } from "./openLink";
export { canSend, sendMessage } from "./sendMessage";
export { verifyAndStoreApiKey, type ApiKeyFlowCaller } from "./verifyAndStoreApiKey";
export { signInWithPastedCode, type SignInFlowCaller, type SignInPair } from "./signInWithPastedCode";
