#!/usr/bin/env bash
# Configures and builds one build tree with ninja and ccache.
#   scripts/build.sh [build-dir] [extra cmake options...] [-- ninja targets...]
# LV_JOBS=n limits the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
opts=()
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
  opts+=("$1"); shift
done
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Paths relative to the checkout, so clones in other folders (CI, work trees) share the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
elif [ ${#opts[@]} -gt 0 ]; then
  cmake -S . -B "$dir" "${opts[@]}" >/dev/null
fi
jobs=()
if [ -n "${LV_JOBS:-}" ]; then jobs=(-j "$LV_JOBS"); fi
ninja -C "$dir" "${jobs[@]}" "${targets[@]}"
