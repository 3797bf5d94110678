#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export VORNEL_BUILD_DIR=build-test VORNEL_BUILD_TYPE=Debug
scripts/build.sh
(cd pages && npm test --silent)
ctest --test-dir build-test --output-on-failure -j"$(nproc)"
