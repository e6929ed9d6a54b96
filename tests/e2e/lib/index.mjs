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
export { installUrlRecorder, makeProfile, removeProfiles } from "./profile.mjs";
export {
  clearCredentials,
  CREDENTIAL_NAMES,
  readCredential,
  storeCredential,
} from "./keyring.mjs";
export { lastMessage, saveConversation, sendChat } from "./chat.mjs";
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
  dragOntoWindow,
  mapState,
  screenshotWindow,
  sendCloseRequest,
  windowId,
} from "./x11.mjs";
