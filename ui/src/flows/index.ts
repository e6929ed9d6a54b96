export { API_KEY_PLACEHOLDER, API_KEY_RULE_MESSAGE, LIVE_KEY_PREFIX, TEST_KEY_PREFIX, isApiKeyValid } from "./apiKeyRule";
export { openLink } from "./openLink";
export { verifyAndStoreApiKey, type ApiKeyFlowCaller } from "./verifyAndStoreApiKey";
export { signInWithPastedCode, type SignInFlowCaller, type SignInPair } from "./signInWithPastedCode";
