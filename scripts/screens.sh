#!/usr/bin/env bash
# Renders the desktop's pictures of record into docs/screens/<area>/ on a
# virtual X display: the ui_gallery page in the three themes and every scene of
# the scene table (fixed clock, generated media), one PNG per scene, theme and
# size. Reruns give identical files. An optional argument keeps only the areas
# whose name starts with it ("root", "workflow", "settings", "sources", "reference", "timeline", "library", "gallery").
#   scripts/screens.sh [AREA]   (BUILD_DIR defaults to build/; SKIP_BUILD=1 uses the built program)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
[ -n "${SKIP_BUILD:-}" ] || cmake --build "$build" -j 1 -t ui_gallery
out="$root/docs/screens"
# Only the program's own areas are replaced: other pictures of record under
# docs/screens (made by the tests that draw them) stay.
# docs/screens/settings-sections, for one, is a test's and survives the
# filter "settings".
for area in gallery root workflow settings sources reference timeline library; do
  case "$area" in "${1:-}"*) rm -rf "${out:?}/$area" ;; esac
done
mkdir -p "$out"
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/ui_gallery" --screens "$out" ${1:+"$1"}
