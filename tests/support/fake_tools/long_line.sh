#!/bin/sh
# long_line.sh N out|err sleep|exit [PREFIX]: one line of N bytes (PREFIX, then
# spaces), a line feed, then either sleeps or exits 1.
n=$(( $1 - ${#4} ))
if [ "$2" = err ]; then exec 3>&2; else exec 3>&1; fi
{ printf '%s' "${4-}"; head -c "$n" /dev/zero | tr '\0' ' '; printf '\n'; } >&3
if [ "$3" = sleep ]; then exec sleep 1000; fi
exit 1
