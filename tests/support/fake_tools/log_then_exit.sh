#!/bin/sh
# A log line on standard error, a short pause, then success.
echo 'almost done' >&2
sleep 0.2
echo result
exit 0
