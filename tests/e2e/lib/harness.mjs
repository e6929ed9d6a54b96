// node:test with the harness's limits and clean-up. `--test-timeout` (set by
// run.sh) limits a whole file; these wrappers give every test and hook its
// own limit, QB_E2E_TEST_TIMEOUT_MS (default 60 s), unless it names one.
import * as nodeTest from "node:test";
import { removeProfiles } from "./profile.mjs";
import { stopAll } from "./processes.mjs";
import { startSession } from "./session.mjs";

export const TEST_TIMEOUT_MS = Number(process.env.QB_E2E_TEST_TIMEOUT_MS || 60000);

const limited = (options) => ({ timeout: TEST_TIMEOUT_MS, ...options });

// test(name, fn) or test(name, options, fn), as node:test's.
export function test(name, options, fn) {
  if (typeof options === "function") [fn, options] = [options, {}];
  return nodeTest.test(name, limited(options), fn);
}
export const before = (fn, options) => nodeTest.before(fn, limited(options));
export const after = (fn, options) => nodeTest.after(fn, limited(options));
export const beforeEach = (fn, options) => nodeTest.beforeEach(fn, limited(options));
export const afterEach = (fn, options) => nodeTest.afterEach(fn, limited(options));

// Call once at the top of a test file: afterwards every process that the
// file's tests started is stopped and every profile removed.
export function useHarness() {
  nodeTest.after(async () => {
    await stopAll();
    removeProfiles();
  });
}

// The common frame of a file whose tests share one program under WebDriver:
// a session started before the first test and ended after the last, then
// useHarness(). `options` returns startSession's options (it runs inside the
// hook, so it may prepare the profile). The returned object is filled in by
// the hook: use its members (driver, appPid(), screenshot(), ...) in tests.
export function useSession(options = () => ({})) {
  const session = {};
  before(async () => Object.assign(session, await startSession(await options())));
  // Registered first so that it runs first: end the session, then sweep.
  after(() => session.quit?.());
  useHarness();
  return session;
}
