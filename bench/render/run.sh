#!/usr/bin/env bash
# Rendering of hostile replies in the real program:
#   bench/render/run.sh [--size CHARS] [--only NAME-PART]
# (see bench/render/render_bench.mjs; settings: bench/lib/run_in_session.sh).
exec "$(dirname "$0")/../lib/run_in_session.sh" "quillbrook-desktop fake-platform" bench/render/render_bench.mjs "$@"
