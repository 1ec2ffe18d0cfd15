#!/bin/sh
# opener.sh RECORD [ARG...]: stands in for a desktop opener. Records its
# signal state in RECORD.signals and the arguments after RECORD in
# RECORD.args (NUL-separated), leaves a grandchild behind, writes "<own pid>
# <grandchild pid>" to RECORD.pids and stays until RECORD.go appears (10 s
# at most). The grandchild outlives it: 1.5 s after RECORD.go it prints on
# its standard output and puts the print's status in RECORD.late.
record=$1
shift
# Read with builtins only: the shell blocks every signal around its own
# forks, so a child reading /proc/$$/status could catch that window.
while IFS= read -r line; do
  case $line in SigBlk:* | SigIgn:*) printf '%s\n' "$line" ;; esac
done < /proc/$$/status > "$record.signals"
printf '%s\0' "$@" > "$record.args"
sh -c 'n=0; while [ ! -e "$1.go" ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n + 1)); done
  sleep 1.5; echo late; echo "$?" > "$1.tmp" && mv "$1.tmp" "$1.late"' sh "$record" &
echo "$$ $!" > "$record.tmp" && mv "$record.tmp" "$record.pids"
n=0
while [ ! -e "$record.go" ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n + 1)); done
