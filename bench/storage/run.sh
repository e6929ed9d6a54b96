#!/usr/bin/env bash
# How fast WebKit's network process writes local storage out behind the page,
# in the real program under Xvfb (a session bus and keyring from the
# end-to-end runner):
#   bench/storage/run.sh [--chars N,N] [--intervals MS,MS] [--seconds S]
# QB_BENCH_CPUS=0,1 runs everything on those cores only (taskset), as on a
# 2-core machine. QB_BUILD_DIR names the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QB_BUILD_DIR:-build}
QB_BUILD_DIR=$build QB_BUILD_TARGETS=quillbrook-desktop scripts/build.sh >/dev/null
pin=()
if [ -n "${QB_BENCH_CPUS:-}" ]; then pin=(taskset -c "$QB_BENCH_CPUS"); fi
exec "${pin[@]}" env QB_E2E_EXEC=1 QB_BUILD_DIR="$build" tests/e2e/run.sh node "$PWD/bench/storage/writer_bench.mjs" "$@"
