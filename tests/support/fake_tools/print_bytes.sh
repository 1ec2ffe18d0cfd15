#!/bin/sh
# print_bytes.sh N out|err [CODE]: N bytes of "x" on one stream, no line end.
if [ "$2" = err ]; then
  head -c "$1" /dev/zero | tr '\0' x >&2
else
  head -c "$1" /dev/zero | tr '\0' x
fi
exit "${3-0}"
