// The end-to-end harness in one import: test files take test/before/after
// from here (per-test limits) and call useHarness() or useSession() once at top level.
export {
  after,
  afterEach,
  before,
  beforeEach,
  test,
  TEST_TIMEOUT_MS,
  useHarness,
  useSession,
} from "./harness.mjs";
export * from "./paths.mjs";
export { launchApp } from "./app.mjs";
export { launchAttachable } from "./attached.mjs";
export { makeStatusLauncher } from "./launcher.mjs";
export { startFakePlatform, PLATFORM_PORT } from "./fake_platform.mjs";
export { startSdkMcpServer } from "./sdk_mcp.mjs";
export {
  delay,
  startProcess,
  stopAll,
  waitForLine,
  waitUntil,
  withTimeout,
} from "./processes.mjs";
export { childrenOf, findFreePort, isAlive, processGroupOf } from "./system.mjs";
export { installUrlRecorder, makeProfile, openWithDefaultHandler, removeProfiles } from "./profile.mjs";
export {
  clearCredentials,
  CREDENTIAL_NAMES,
  readCredential,
  startLockedKeyring,
  storeCredential,
  UNLOCK_PROMPT_TITLE,
} from "./keyring.mjs";
export { lastMessage, saveConversation, sendChat, shownPieces, viewAtRest } from "./chat.mjs";
export { clipboardText, copyElementText } from "./clipboard.mjs";
export { longHistoryProfile, openLongHistory, storedReplyTo } from "./long_history.mjs";
export {
  button,
  clickButton,
  field,
  pageText,
  selectState,
  typeInto,
  waitForText,
} from "./page.mjs";
export {
  By,
  invoke,
  Key,
  restartSession,
  startSession,
  STORAGE_SETTLE_MS,
  until,
} from "./session.mjs";
export { startTrayHost } from "./tray_host.mjs";
export {
  closeWindowTitled,
  dragOntoWindow,
  mapState,
  screenshotWindow,
  sendCloseRequest,
  windowId,
} from "./x11.mjs";
