#!/usr/bin/env bash
# Start-up time and idle memory of the real program under Xvfb, each against
# the floor (bench/startup/floor.cc) started alternately in the same session:
#   bench/startup/run.sh [RUNS] [IDLE_SECONDS] [first-paint|main-screen] [HISTORY_MILLION_CHARS]
# first-paint (default): process start to the page's first paint, on a first
# run (no credentials: the setup). main-screen: process start to the painted
# main screen, with an API key stored in the keyring beforehand.
# HISTORY_MILLION_CHARS: a saved conversation history of that size (e.g. 4) in
# the program's local storage before the timed runs.
# QB_BENCH_PROGRAM: another build of the program to time (e.g. a copy kept
# from before a change), instead of the one in the build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QB_BUILD_DIR:-build}
program=${QB_BENCH_PROGRAM:-$PWD/$build/quillbrook-desktop}
targets=(bench_startup bench_startup_floor)
[ -n "${QB_BENCH_PROGRAM:-}" ] || targets+=(quillbrook-desktop)
cmake --build "$build" --target "${targets[@]}" >/dev/null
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
if [ -n "${4:-}" ]; then
  QB_BUILD_DIR=$build QB_APP_BINARY=$program node bench/startup/seed_history.mjs "$4"
fi
"$build/bench/startup/bench_startup" "$program" "$PWD/$build/bench/startup/bench_startup_floor" \
  "${1:-10}" "${2:-10}" "$target"
rm -rf "$profile"
