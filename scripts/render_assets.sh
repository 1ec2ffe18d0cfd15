#!/usr/bin/env bash
# Renders the desktop's SVG artwork (resources/desktop/*.svg) to the PNGs the
# build embeds, with Qt Svg. Run after editing the artwork; commit both.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
g++ -std=c++17 -fPIC -O1 "$root/scripts/render_svg.cpp" -o "$work/render_svg" \
  $(pkg-config --cflags --libs Qt6Svg Qt6Gui)
for name in window_icon studio_logo; do
  QT_QPA_PLATFORM=offscreen "$work/render_svg" "$root/resources/desktop/$name.svg" \
    "$root/resources/desktop/$name.png"
done
