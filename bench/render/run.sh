#!/usr/bin/env bash
# Rendering of hostile replies in the real program under Xvfb, with a session
# bus and a keyring from the end-to-end runner:
#   bench/render/run.sh [--size CHARS] [--only NAME-PART]
# (see bench/render/render_bench.mjs).
# QB_BUILD_DIR names the build directory (default: build); the fake platform
# listens on 127.0.0.1, port QB_LOCAL_PORT (default 8787), so no end-to-end run on
# that port may be going on at the same time.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QB_BUILD_DIR:-build}
QB_BUILD_DIR=$build QB_BUILD_TARGETS="quillbrook-desktop fake-platform" scripts/build.sh >/dev/null
exec env QB_E2E_EXEC=1 QB_BUILD_DIR="$build" QB_E2E_TIMEOUT="${QB_E2E_TIMEOUT:-1800}" \
  tests/e2e/run.sh node "$PWD/bench/render/render_bench.mjs" "$@"
