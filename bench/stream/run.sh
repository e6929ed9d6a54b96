#!/usr/bin/env bash
# Delta-to-screen timing of the real program:
#   bench/stream/run.sh [--deltas N] [--history N] [--repeat N] [--skip-saves] [--delay-ms N] [--floors-only] [--fixtures NAMES] ...
# (all options: bench/stream/stream_bench.mjs; settings: bench/lib/run_in_session.sh).
# With each history it also measures a drawing floor and a save floor in the
# same session and sets the streams' figures against them; --floors-only
# measures just those.
exec "$(dirname "$0")/../lib/run_in_session.sh" "quillbrook-desktop fake-platform" bench/stream/stream_bench.mjs "$@"
