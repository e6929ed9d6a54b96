#!/usr/bin/env bash
# Runs the end-to-end tests: the built program under Xvfb with its own session
# bus and an unlocked throw-away keyring, driven through WebKitWebDriver by the
# Node test files in this folder (node:test).
#
#   tests/e2e/run.sh [FILE.test.mjs ...]     default: every *.test.mjs here
#
# Environment:
#   QB_BUILD_DIR                 build to test, relative to the repository (default: build)
#   QB_E2E_TEST_TIMEOUT_MS       limit for one test or hook (default: 60000; see lib/harness.mjs)
#   QB_E2E_FILE_TIMEOUT_MS       limit for one test file (default: 240000)
#   QB_E2E_TIMEOUT               limit for the whole run in seconds (default: 1800)
#   QB_E2E_KEEP_PROFILES=1       keep the run's temporary folder (profiles, keyring) for a post-mortem
#   QB_E2E_EXEC=1                run the arguments as a command in that session instead of
#                                the test files (benchmarks: bench/stream/run.sh)
#
# Every process the run starts carries a run token in its environment; on the
# way out, whatever still carries it (the program, WebKitWebDriver, the fake
# platform, Xvfb, bus-activated services) is ended, even after a failure or a
# time-out. Screenshots go to tests/e2e/out/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

if [ -n "${QB_E2E_INSIDE:-}" ]; then
  # Inside Xvfb and the private session bus.
  # shellcheck source=../../scripts/headless_session.sh
  source "$repo/scripts/headless_session.sh"
  qb_start_keyring
  if [ -n "${QB_E2E_EXEC:-}" ]; then exec "$@"; fi
  cd "$here"
  if [ $# -eq 0 ]; then set -- *.test.mjs; fi
  # One file at a time: the files share the display, the bus (one tray watcher)
  # and the fake platform's fixed port.
  exec node --test --test-concurrency=1 --test-timeout="${QB_E2E_FILE_TIMEOUT_MS:-240000}" "$@"
fi

build_dir=$(cd "$repo" && realpath -m "${QB_BUILD_DIR:-build}")
if [ ! -x "$build_dir/quillbrook-desktop" ]; then
  echo "e2e: $build_dir/quillbrook-desktop is missing; build first (scripts/build.sh)" >&2
  exit 2
fi
if [ ! -d "$here/node_modules/selenium-webdriver" ] || [ ! -d "$here/node_modules/@modelcontextprotocol/sdk" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

# Test files may be named from here or from the caller's folder.
files=()
for file in "$@"; do
  if [ -f "$file" ]; then files+=("$(realpath "$file")"); else files+=("$file"); fi
done
set -- "${files[@]}"

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/qb-e2e-run.XXXXXX")
token="qb-e2e-$$-$RANDOM$RANDOM"

# Ends every process that carries this run's token, except this script;
# fails when there was none.
sweep() {
  local pids
  # grep fails on the entries of processes that end while it reads; ignore that.
  pids=$({ grep -lzxF "QB_E2E_RUN_TOKEN=$token" /proc/[0-9]*/environ 2>/dev/null || true; } |
    sed -e 's#^/proc/##' -e 's#/environ$##' | grep -vx "$$") || return 1
  # shellcheck disable=SC2086
  kill "-$1" $pids 2>/dev/null || true
}

cleanup() {
  trap - EXIT INT TERM
  if sweep TERM; then
    sleep 1
    sweep KILL || true
  fi
  if [ -n "${QB_E2E_KEEP_PROFILES:-}" ]; then
    echo "e2e: kept $run_dir" >&2
    return
  fi
  # The document portal's FUSE mount goes away a moment after the portal ends.
  for _ in 1 2 3 4 5; do
    rm -rf "$run_dir" 2>/dev/null && return
    fusermount3 -uz "$run_dir/runtime/doc" 2>/dev/null || sleep 0.5
  done
  echo "e2e: could not remove $run_dir" >&2
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$run_dir"/{data,cache,config,runtime,tmp}
chmod 700 "$run_dir/runtime"
export QB_E2E_RUN_TOKEN=$token QB_E2E_INSIDE=1 QB_BUILD_DIR=$build_dir
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export XDG_DATA_HOME=$run_dir/data XDG_CACHE_HOME=$run_dir/cache XDG_CONFIG_HOME=$run_dir/config
export XDG_RUNTIME_DIR=$run_dir/runtime TMPDIR=$run_dir/tmp
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY

# The bus and the services it starts (portals, accessibility, keyring) log to
# a file of their own, so the test output stays readable.
mkdir -p "$here/out"
bus_log=$here/out/session-bus.log
: >"$bus_log"
printf '#!/bin/sh\nexec dbus-daemon "$@" >>"%s" 2>&1\n' "$bus_log" >"$run_dir/dbus-daemon"
chmod +x "$run_dir/dbus-daemon"

# In the background, so that a signal to this script is acted on at once.
timeout --kill-after=10 "${QB_E2E_TIMEOUT:-1800}" \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session --dbus-daemon="$run_dir/dbus-daemon" -- "$here/run.sh" "$@" &
status=0
wait $! || status=$?
if [ "$status" -eq 124 ]; then echo "e2e: the run took longer than ${QB_E2E_TIMEOUT:-1800} s and was stopped" >&2; fi
exit "$status"
