#!/bin/sh
# escapee.sh PIDFILE: leaves a sleep in a session of its own that still
# holds both pipes, then exits 0.
setsid sh -c 'echo $$ > "$1.tmp" && mv "$1.tmp" "$1"; exec sleep 1000' sh "$1" &
while [ ! -s "$1" ]; do sleep 0.01; done
echo done
exit 0
