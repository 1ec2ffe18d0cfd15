#!/usr/bin/env bash
# The main job on a built-in sample: a few seconds of a generated test pattern
# with sound, converted to an MP4, a GIF and a grid by the command line. Each
# command prints its one-line JSON result; the files are listed at the end.
#
# Usage: scripts/demo.sh [build folder]   (default build/release; `make demo`
# builds it first). ffmpeg must be on PATH (scripts/setup.sh installs it).
set -euo pipefail
build="${1:-build/release}"
velk="$build/velk"
out="$build/demo"
if [ ! -x "$velk" ]; then
  echo "no velk executable at $velk; run 'make demo' to build it" >&2
  exit 1
fi
mkdir -p "$out"
out="$(cd "$out" && pwd)"
sample="$out/sample.mp4"
if [ ! -s "$sample" ]; then
  ffmpeg -hide_banner -nostdin -loglevel error -y \
    -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=4" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$sample"
fi

failed=0
run() {
  echo "\$ velk $*"
  # Progress goes to standard error; the result is the one line on standard output.
  if ! "$velk" "$@" 2>/dev/null; then
    failed=1
  fi
  echo
}

run convert --type video-to-mp4 --input "$sample" --out-dir "$out/mp4" --json
run convert --type clip-to-gif --input "$sample" --start 0 --end 2 --out-dir "$out/gif" --json
run grid --input "$sample" "$sample" "$sample" "$sample" --cols 2 --rows 2 \
  --out-dir "$out/grid" --json

echo "Results are under $out:"
find "$out/mp4" "$out/gif" "$out/grid" -type f ! -name ".velk-cli.lock" | sort
exit "$failed"
