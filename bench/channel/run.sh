#!/usr/bin/env bash
# Channel throughput through the real web view under Xvfb:
#   bench/channel/run.sh [MESSAGES] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QB_BUILD_DIR:-build}
cmake --build "$build" --target bench_channel >/dev/null
if [ -z "${QB_IN_SESSION:-}" ]; then
  exec env QB_IN_SESSION=1 NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$0" "$@"
fi
profile=$(mktemp -d)
XDG_DATA_HOME=$profile/data XDG_CACHE_HOME=$profile/cache timeout 300 "$build/bench/channel/bench_channel" "${1:-200000}" "${2:-5}"
rm -rf "$profile"
