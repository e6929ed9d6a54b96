// An MCP server built on the official SDK (sdk_mcp_server.mjs), for tests of
// the MCP client against a server nobody here wrote. It takes the port that
// the program's MCP address names, in place of the fake platform, so a test
// file that starts it starts no fake platform (and signs in from the keyring).
import path from "node:path";
import { fileURLToPath } from "node:url";
import { PLATFORM_PORT, waitForFreePort } from "./fake_platform.mjs";
import { startProcess, waitForLine } from "./processes.mjs";

const SERVER_SCRIPT = path.join(path.dirname(fileURLToPath(import.meta.url)), "sdk_mcp_server.mjs");

// Starts the server and waits until it listens; `args` are its options
// (--tools-per-page N). Returns {posts(), exited, stop()}: posts() is what it
// answered so far, one {method, session, status, type, auth, reply?} per
// POST, in order.
export async function startSdkMcpServer({ port = PLATFORM_PORT, portWaitMs = 45000, args = [] } = {}) {
  await waitForFreePort(port, portWaitMs);
  const proc = startProcess(process.execPath, [SERVER_SCRIPT, String(port), ...args]);
  await waitForLine(proc, /^LISTENING /, 10000);
  return {
    posts: () =>
      proc
        .output()
        .split("\n")
        .slice(0, -1) // a line still being written
        .filter((line) => line.startsWith("{"))
        .map((line) => JSON.parse(line)),
    exited: proc.exited,
    stop: () => proc.stop(),
  };
}
