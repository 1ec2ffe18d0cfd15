#!/bin/sh
# stderr_lines.sh N CODE: lines "line 1" .. "line N" on standard error.
i=1
while [ "$i" -le "$1" ]; do
  echo "line $i" >&2
  i=$((i + 1))
done
exit "$2"
