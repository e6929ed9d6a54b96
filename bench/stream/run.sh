#!/usr/bin/env bash
# Delta-to-screen timing of the real program under Xvfb, with a session bus and
# a keyring from the end-to-end runner:
#   bench/stream/run.sh [--deltas N] [--history N] [--repeat N] [--skip-saves] [--delay-ms N] [--floors-only] ...
# (all options: bench/stream/stream_bench.mjs). With each history it also
# measures a drawing floor and a save floor in the same session and sets the
# streams' figures against them; --floors-only measures just those.
# QB_BUILD_DIR names the build directory (default: build); the fake platform
# listens on 127.0.0.1, port QB_LOCAL_PORT (default 8787), so no end-to-end run on
# that port may be going on at the same time.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QB_BUILD_DIR:-build}
QB_BUILD_DIR=$build QB_BUILD_TARGETS="quillbrook-desktop fake-platform" scripts/build.sh >/dev/null
exec env QB_E2E_EXEC=1 QB_BUILD_DIR="$build" QB_E2E_TIMEOUT="${QB_E2E_TIMEOUT:-1800}" \
  tests/e2e/run.sh node "$PWD/bench/stream/stream_bench.mjs" "$@"
