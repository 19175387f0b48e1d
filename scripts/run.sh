#!/usr/bin/env bash
# Installs what is missing, builds lumaview and runs it on the demo project.
# Its settings, log and files go to the application folder build/demo-app (a copy
# of examples/demo, so the source tree stays clean); its page files are written
# there from their descriptions by teqwrite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh build -- lumaview teqwrite
app="$PWD/build/demo-app"
mkdir -p "$app"
cp -rn examples/demo/. "$app/" 2>/dev/null || true
for description in examples/demo/pages/*.txt; do
  build/tools/teqwrite/teqwrite "$description" "$app/$(basename "$description" .txt).teq"
done
exec build/src/app/lumaview -appDir "$app" "$@"
