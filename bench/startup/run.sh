#!/usr/bin/env bash
# Start-up time and idle memory of the real program under Xvfb:
#   bench/startup/run.sh [RUNS] [IDLE_SECONDS] [first-paint|main-screen]
# first-paint (default): process start to the page's first paint, on a first
# run (no credentials: the setup). main-screen: process start to the painted
# main screen, with an API key stored in the keyring beforehand.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QB_BUILD_DIR:-build}
cmake --build "$build" --target quillbrook-desktop bench_startup >/dev/null
if [ -z "${QB_IN_SESSION:-}" ]; then
  exec env QB_IN_SESSION=1 NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$0" "$@"
fi
source scripts/headless_session.sh
profile=$(mktemp -d)
export XDG_DATA_HOME=$profile/data XDG_CACHE_HOME=$profile/cache XDG_CONFIG_HOME=$profile/config
qb_start_keyring
target=${3:-first-paint}
if [ "$target" = main-screen ]; then
  # Where the program looks for its key: service = its identifier, account = api_key.
  identifier=$(sed -n 's/^APP_IDENTIFIER:[A-Z]*=//p' "$build/CMakeCache.txt")
  printf '%s' qb_test_bench | secret-tool store --label="QuillBrook bench api_key" \
    service "${identifier:-example.quillbrook.desktop.local}" account api_key
fi
"$build/bench/startup/bench_startup" "$PWD/$build/quillbrook-desktop" "${1:-10}" "${2:-10}" "$target"
rm -rf "$profile"
