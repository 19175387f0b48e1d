#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test in parallel.
#   scripts/test.sh [build-dir] [extra cmake options...]
# The options go on to the configuration after the test scope "all" and warnings as
# errors, so a developer can choose a part (-DLV_TEST_SCOPE=e2e). LV_TEST_JOBS=n runs n tests at a time (default: the cores).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
dir=${1:-build}
shift || true
./scripts/build.sh "$dir" -DLV_TEST_SCOPE=all -DLV_WERROR=ON "$@"
jobs=${LV_TEST_JOBS:-$(nproc)}
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
