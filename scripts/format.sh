#!/usr/bin/env bash
# Lays out the sources: the native code with clang-format (.clang-format), the
# interface with its own formatter (ui/.prettierrc.json).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is missing: sudo apt-get install clang-format" >&2; exit 1; }
git ls-files '*.cc' '*.h' | grep -v '^ui/' | xargs clang-format -i
(cd ui && npx prettier --write . >/dev/null)
