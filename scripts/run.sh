#!/usr/bin/env bash
# Builds QuillBrook Desktop and starts it against the fake platform on
# 127.0.0.1:8787. Without a display it starts Xvfb itself; without a session
# bus it starts a private one with a throw-away keyring.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Only what runs here; scripts/test.sh builds the tests and benchmarks.
QB_BUILD_TARGETS="quillbrook-desktop fake-platform" scripts/build.sh
source scripts/local_settings.sh
source scripts/headless_session.sh

if [ -z "${QB_IN_SESSION:-}" ] && { [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; }; then
  if [ -z "${DISPLAY:-}" ]; then
    echo "run: no display is set; starting Xvfb (the window is not visible on screen; use a VNC or screenshot tool to see it)"
    exec env QB_IN_SESSION=1 NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
      xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$0" "$@"
  fi
  exec env QB_IN_SESSION=1 dbus-run-session -- "$0" "$@"
fi

if [ -n "${QB_IN_SESSION:-}" ]; then
  trap qb_end_keyring EXIT
  qb_start_keyring
fi

build/tests/fake_platform/fake-platform --port "$QB_LOCAL_PORT" &
platform_pid=$!
trap 'kill $platform_pid 2>/dev/null || true; qb_end_keyring' EXIT
echo "run: fake platform on 127.0.0.1:$QB_LOCAL_PORT; use an API key starting with qb_test_, or sign in for MCP"
echo "run: begin a message with !blocked (the platform blocks it), !redact (passages of the reply redacted),"
echo "run:   !warn (a policy warning attached) or !markdown (a reply in Markdown); they combine: !warn !redact hello"
build/quillbrook-desktop "$@"
