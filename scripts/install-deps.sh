#!/usr/bin/env bash
# Installs what building, running and testing Lumaview needs on Debian 12.
# Idempotent: when every package is present it asks dpkg once and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config lld clang libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libminizip-dev libgif-dev libssl-dev libcurl4-openssl-dev
  qt6-base-dev qt6-base-dev-tools
  fontconfig fonts-liberation fonts-liberation2 fonts-dejavu-core
  libexpat1-dev
  xvfb xauth imagemagick python3 iproute2 xdotool
  libxcb1-dev libasound2-dev
  nginx openssl chromium wrk apache2-utils
  tigervnc-standalone-server tigervnc-tools x11vnc x11-utils
  libpng-dev pngcrush libjpeg-turbo-progs libturbojpeg0-dev
  librsvg2-bin librsvg2-dev hershey-fonts-data
  python3-jsonrpc python3-spyne rapidjson-dev
)

# One query for every package: a package dpkg does not know prints nothing, so
# whatever is not listed as installed is missing.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null \
  | awk '$NF == "installed" && $(NF-1) == "ok" { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  case $'\n'"$installed"$'\n' in
    *$'\n'"$p"$'\n'*) ;;
    *) missing+=("$p") ;;
  esac
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
