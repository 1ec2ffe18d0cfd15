#!/usr/bin/env bash
# Installs, idempotently, everything the project builds and runs with on Debian 12.
set -euo pipefail

DEBS=(build-essential cmake ninja-build pkg-config git lld python3
  nlohmann-json3-dev libfmt-dev libicu-dev libcurl4-openssl-dev libssl-dev
  libboost-dev libopenimageio-dev libopencolorio-dev libidn2-dev libsdl2-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libfontconfig-dev
  libgtest-dev libgmock-dev
  ffmpeg openimageio-tools opencolorio-tools yt-dlp
  curl wrk chromium
  fonts-dejavu-core fonts-noto-cjk fontconfig xvfb xauth xdotool)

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

# Pretendard Regular and Medium for the desktop, from the npm package, pinned
# by version and SHA-256 and kept unmodified (the licence reserves the name),
# with its licence beside them. The build embeds them as Qt resources.
PRETENDARD_VERSION=1.3.9
PRETENDARD_SHA256=0ffc240cee83be02520fb4ac1b2a0a51052b9d13506ade0ba90c591dbbb3bd53
fonts_dir="$(cd "$(dirname "$0")/.." && pwd)/third_party/pretendard"
if [ ! -f "$fonts_dir/Pretendard-Regular.otf" ] || [ ! -f "$fonts_dir/Pretendard-Medium.otf" ]; then
  echo "setup: fetching pretendard ${PRETENDARD_VERSION} from npm"
  work="$(mktemp -d)"
  (cd "$work" && npm pack --silent "pretendard@${PRETENDARD_VERSION}" >/dev/null)
  tarball="$work/pretendard-${PRETENDARD_VERSION}.tgz"
  if ! echo "${PRETENDARD_SHA256}  ${tarball}" | sha256sum -c --status; then
    echo "setup: pretendard ${PRETENDARD_VERSION}: SHA-256 mismatch" >&2
    rm -rf "$work"
    exit 1
  fi
  mkdir -p "$fonts_dir"
  tar -xzf "$tarball" -C "$work" package/dist/LICENSE.txt \
    package/dist/public/static/Pretendard-Regular.otf package/dist/public/static/Pretendard-Medium.otf
  cp "$work/package/dist/public/static/Pretendard-Regular.otf" \
    "$work/package/dist/public/static/Pretendard-Medium.otf" "$fonts_dir/"
  cp "$work/package/dist/LICENSE.txt" "$fonts_dir/LICENSE.txt"
  rm -rf "$work"
fi
