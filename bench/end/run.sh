#!/usr/bin/env bash
# The orderly end, the second launch and the page's reload after a crash, on
# the real program:
#   bench/end/run.sh [--rounds N] [--parts save,pieces,quit,second,crash]
# (settings, QB_BUILD_DIR and QB_BENCH_CPUS among them: bench/lib/run_in_session.sh).
# Compare builds by running it for each in turn, alternating, in one session.
exec "$(dirname "$0")/../lib/run_in_session.sh" "quillbrook-desktop fake-platform" bench/end/end_bench.mjs "$@"
