#!/bin/sh
# flood.sh out|err|lines: endless output.
case "$1" in
  err) exec cat /dev/zero >&2 ;;
  lines) exec yes 'a line of output' ;;
  *) exec cat /dev/zero ;;
esac
