#!/usr/bin/env bash
# Builds the program (and whatever else it names) and runs one benchmark
# script with node in the end-to-end runner's session (Xvfb, a session bus and
# a keyring):
#   bench/lib/run_in_session.sh "BUILD TARGETS" bench/NAME/SCRIPT.mjs [ARGS...]
# QB_BUILD_DIR names the build directory (default: build); QB_BENCH_CPUS=0,1
# runs everything on those cores only (taskset), as on a 2-core machine. The
# fake platform listens on 127.0.0.1, port QB_LOCAL_PORT (default 8787), so no
# end-to-end run on that port may be going on at the same time.
set -euo pipefail
cd "$(dirname "$0")/../.."
targets=$1
script=$2
shift 2
build=${QB_BUILD_DIR:-build}
QB_BUILD_DIR=$build QB_BUILD_TARGETS="$targets" scripts/build.sh >/dev/null
pin=()
if [ -n "${QB_BENCH_CPUS:-}" ]; then pin=(taskset -c "$QB_BENCH_CPUS"); fi
exec "${pin[@]}" env QB_E2E_EXEC=1 QB_BUILD_DIR="$build" QB_E2E_TIMEOUT="${QB_E2E_TIMEOUT:-1800}" \
  tests/e2e/run.sh node "$PWD/$script" "$@"
