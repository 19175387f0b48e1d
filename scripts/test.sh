#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test in parallel.
#   scripts/test.sh [build-dir] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
dir=${1:-build}
shift || true
# Every test, also in a tree that CI configured for a part of them.
./scripts/build.sh "$dir" -DLV_TEST_SCOPE=all "$@"
jobs=$(nproc)
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
