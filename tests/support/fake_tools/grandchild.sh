#!/bin/sh
# grandchild.sh PIDFILE [exit]: starts a grandchild sleep that holds both
# pipes and writes its pid to PIDFILE; then waits for it, or exits at once.
sleep 1000 &
echo $! > "$1.tmp" && mv "$1.tmp" "$1"
[ "${2-}" = exit ] && exit 0
wait
