#!/usr/bin/env bash
# Configures and builds the program in build/ (or $QB_BUILD_DIR) for the local
# platform on 127.0.0.1. Extra arguments go to CMake, e.g. -DQB_SANITIZE=address,undefined.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/local_settings.sh
build_dir=${QB_BUILD_DIR:-build}
# Local builds check updates against a throw-away key made here once; the tests
# sign the packages they publish with its secret half (update-key/key.sec).
update_key=()
if command -v minisign >/dev/null; then
  if [ ! -f "$build_dir/update-key/key.pub" ]; then
    mkdir -p "$build_dir/update-key"
    minisign -G -W -f -p "$build_dir/update-key/key.pub" -s "$build_dir/update-key/key.sec" >/dev/null
  fi
  update_key=(-DUPDATE_PUBKEY="$(base64 -w0 "$build_dir/update-key/key.pub")")
fi
cmake -S . -B "$build_dir" -G Ninja -Wno-dev "${QB_LOCAL_SETTINGS[@]}" "${update_key[@]}" "$@" >/dev/null
cmake --build "$build_dir" ${QB_BUILD_TARGETS:+--target $QB_BUILD_TARGETS}
