#!/bin/sh
# escapee.sh PIDFILE [flood]: leaves a process in a session of its own that
# still holds both pipes (sleeping, or flooding them with lines), then exits 0.
setsid sh -c 'echo $$ > "$1.tmp" && mv "$1.tmp" "$1"
  if [ "$2" = flood ]; then exec yes; fi
  exec sleep 1000' sh "$1" "${2-}" &
while [ ! -s "$1" ]; do sleep 0.01; done
echo done
exit 0
