#!/usr/bin/env bash
# How fast WebKit's network process writes local storage out behind the page,
# in the real program:
#   bench/storage/run.sh [--chars N,N] [--intervals MS,MS] [--seconds S]
# (settings, QB_BENCH_CPUS among them: bench/lib/run_in_session.sh).
exec "$(dirname "$0")/../lib/run_in_session.sh" quillbrook-desktop bench/storage/writer_bench.mjs "$@"
