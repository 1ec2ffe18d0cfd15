#!/usr/bin/env bash
# Installs, idempotently, everything the project builds and runs with on Debian 12.
set -euo pipefail

DEBS=(build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libfmt-dev libicu-dev libcurl4-openssl-dev libssl-dev
  libcpp-httplib-dev libopenimageio-dev libopencolorio-dev libidn2-dev libsdl2-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev
  libgtest-dev libgmock-dev
  ffmpeg openimageio-tools opencolorio-tools yt-dlp
  curl wrk
  fonts-dejavu-core fonts-noto-cjk fontconfig xvfb xauth)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${DEBS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! command -v deno >/dev/null 2>&1; then
  echo "setup: installing deno from npm"
  as_root npm install -g --no-fund --no-audit deno
fi
