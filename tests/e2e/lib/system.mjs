// Small facts about the machine that tests need: free ports and processes.
import fs from "node:fs";
import net from "node:net";

// A TCP port on 127.0.0.1 that was free a moment ago.
export function findFreePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Whether something accepts connections on 127.0.0.1:port.
export function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => { socket.destroy(); resolve(true); });
    socket.once("error", () => resolve(false));
  });
}

// The direct children of `pid` as [{pid, exe}], read from /proc.
export function childrenOf(pid) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = readProcStat(entry);
    if (!stat || Number(stat.fields[1]) !== pid) continue;
    let exe = null;
    try {
      exe = fs.readlinkSync(`/proc/${entry}/exe`);
    } catch {
      // Exited in between.
    }
    found.push({ pid: Number(entry), exe });
  }
  return found;
}

// The process group of `pid`, or null once the process is gone.
export function processGroupOf(pid) {
  const stat = readProcStat(pid);
  return stat ? Number(stat.fields[2]) : null;
}

// Whether a process id still names a live (non-zombie) process.
export function isAlive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  return readProcStat(pid)?.fields[0] !== "Z";
}

// /proc/PID/stat after the "(comm)" field (which may hold spaces):
// fields[0] is the state, fields[1] the parent's id. Null once the process is gone.
function readProcStat(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return { fields: stat.slice(stat.lastIndexOf(")") + 2).split(" ") };
  } catch {
    return null;
  }
}
