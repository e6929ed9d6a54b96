#!/usr/bin/env bash
# Parse time of Markdown renderers on the replies in bench/fixtures and on
# hostile shapes, in Node, one core (see parse_bench.mjs):
#   bench/markdown/run.sh [--runs N] [--only NAME-PART]
# QB_BENCH_CPUS=3 runs it on that core only (taskset). Installs the
# renderers compared (package-lock.json here) on first use.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -f node_modules/.lock-stamp ] || ! cmp -s package-lock.json node_modules/.lock-stamp; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
  cp package-lock.json node_modules/.lock-stamp
fi
pin=()
if [ -n "${QB_BENCH_CPUS:-}" ]; then pin=(taskset -c "$QB_BENCH_CPUS"); fi
exec "${pin[@]}" node parse_bench.mjs "$@"
