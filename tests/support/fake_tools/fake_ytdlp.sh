#!/bin/sh
# A stand-in for yt-dlp, steered by the environment:
#   FAKE_YTDLP_LOG        file that gets "=== call" and then one argument a line, per call
#   FAKE_YTDLP_VERSION    the version line (default 2023.03.04)
#   FAKE_YTDLP_HELP       "js": --help lists --js-runtimes; FAKE_YTDLP_HELP_SLEEP: seconds first
#   FAKE_YTDLP_OUT        file printed on standard output by a run
#   FAKE_YTDLP_FAIL       text written to standard error by a run, which then exits 1
#   FAKE_YTDLP_SLEEP      "1": a run sleeps until it is killed
#   FAKE_YTDLP_LONG_LINE  a run prints one line of that many bytes
#   FAKE_YTDLP_CLIP       a download run (one with --output) copies this file to the output
#                         template's folder as "<title> [<id>].<the clip's extension>" and
#                         prints VELK_DOWNLOAD progress lines
#   FAKE_YTDLP_TITLE, FAKE_YTDLP_ID  the title and id of that name (default "Clip", "abcdefghijk")
#   FAKE_YTDLP_NAME       the whole name instead (may hold "/" or "..")
#   FAKE_YTDLP_ALSO       a further name written (empty) beside it, e.g. a ".part" leftover
#   FAKE_YTDLP_NO_SECTIONS  "1": a run with --download-sections fails
if [ -n "${FAKE_YTDLP_LOG-}" ]; then
  { echo "=== call"; printf '%s\n' "$@"; } >> "$FAKE_YTDLP_LOG"
fi
case "${1-}" in
  --version)
    echo "${FAKE_YTDLP_VERSION:-2023.03.04}"
    exit 0 ;;
  --help)
    [ -n "${FAKE_YTDLP_HELP_SLEEP-}" ] && sleep "$FAKE_YTDLP_HELP_SLEEP"
    echo "Usage: yt-dlp [OPTIONS] URL [URL...]"
    echo ""
    echo "General Options:"
    echo "    -h, --help                      Print this help text and exit"
    echo "    --ignore-config                 Don't load any more configuration files"
    if [ "${FAKE_YTDLP_HELP-}" = js ]; then
      echo "    --js-runtimes [RUNTIME[:PATH]]  Additional JavaScript runtime to enable"
      echo "    --no-js-runtimes                Clear JavaScript runtimes to enable"
    else
      echo "    --no-js-runtimes-hint           (an option whose name only contains it)"
    fi
    exit 0 ;;
esac
if [ -n "${FAKE_YTDLP_FAIL-}" ]; then
  printf '%s\n' "$FAKE_YTDLP_FAIL" >&2
  exit 1
fi
if [ "${FAKE_YTDLP_SLEEP-}" = 1 ]; then exec sleep 1000; fi
template=""
sections=0
previous=""
for a in "$@"; do
  [ "$previous" = --output ] && template="$a"
  [ "$a" = --download-sections ] && sections=1
  previous="$a"
done
if [ "$sections" = 1 ] && [ "${FAKE_YTDLP_NO_SECTIONS-}" = 1 ]; then
  echo "ERROR: section downloads are not available here" >&2
  exit 1
fi
if [ -n "$template" ] && [ -n "${FAKE_YTDLP_CLIP-}" ]; then
  folder="${template%/*}"
  name="${FAKE_YTDLP_NAME:-${FAKE_YTDLP_TITLE:-Clip} [${FAKE_YTDLP_ID:-abcdefghijk}].${FAKE_YTDLP_CLIP##*.}}"
  echo "VELK_DOWNLOAD  12.5%"
  cp "$FAKE_YTDLP_CLIP" "$folder/$name" || exit 1
  [ -n "${FAKE_YTDLP_ALSO-}" ] && : > "$folder/$FAKE_YTDLP_ALSO"
  echo "VELK_DOWNLOAD 100.0%"
  exit 0
fi
if [ -n "${FAKE_YTDLP_LONG_LINE-}" ]; then
  head -c "$FAKE_YTDLP_LONG_LINE" /dev/zero | tr '\0' 'a'
  echo
  exit 0
fi
cat "${FAKE_YTDLP_OUT:-/dev/null}"
