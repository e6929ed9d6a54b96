#!/usr/bin/env bash
# Configures and builds the program in build/ (or $QB_BUILD_DIR) for the local
# platform on 127.0.0.1. Extra arguments go to CMake, e.g. -DQB_SANITIZE=address,undefined.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/local_settings.sh
build_dir=${QB_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -Wno-dev "${QB_LOCAL_SETTINGS[@]}" "$@" >/dev/null
cmake --build "$build_dir" ${QB_BUILD_TARGETS:+--target $QB_BUILD_TARGETS}
