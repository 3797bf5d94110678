#!/usr/bin/env bash
# Configures and builds into build/ (or $VORNEL_BUILD_DIR). Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VORNEL_BUILD_DIR:-build}
scripts/build-pages.sh
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${VORNEL_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
ninja -C "$build_dir"
# The speech tool, as the sidecar beside the program; kept once built.
scripts/build-whisper.sh "$build_dir"
