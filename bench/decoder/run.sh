#!/usr/bin/env bash
# Stream decoder throughput, native and against the usual JavaScript way
# (eventsource-parser + JSON.parse) on the very same bodies:
#   bench/decoder/run.sh [EVENTS] [CHUNK_BYTES] [ROUNDS]
# QB_BUILD_DIR names the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QB_BUILD_DIR:-build}
events=${1:-200000}
chunk=${2:-16384}
rounds=${3:-7}
cmake --build "$build" --target bench_decoder >/dev/null

bodies=$(mktemp -d)
trap 'rm -rf "$bodies"' EXIT
native=$("$build/bench/decoder/bench_decoder" "$events" "$chunk" "$rounds" "$bodies")
grep -v '^result ' <<<"$native"

js=bench/decoder/js
if [ ! -d "$js/node_modules/eventsource-parser" ] || ! cmp -s "$js/package-lock.json" "$js/node_modules/.lock-stamp"; then
  (cd "$js" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$js/package-lock.json" "$js/node_modules/.lock-stamp"
fi
for shape in anthropic openai; do
  reference=$(node "$js/decode.mjs" "$bodies/$shape.sse" "$chunk" "$rounds")
  echo "$shape  $(grep -v '^result ' <<<"$reference")"
  ours=$(awk -v s="$shape" '$1 == "result" && $2 == s {print $4}' <<<"$native")
  theirs=$(awk '$1 == "result" {print $3}' <<<"$reference")
  awk -v s="$shape" -v a="$ours" -v b="$theirs" \
    'BEGIN {printf "%-9s native %.1f ns/event, eventsource-parser + JSON.parse %.1f ns/event: %.1fx faster\n", s, a, b, b / a}'
done
