#!/bin/sh
# self_signal.sh SIGNAL: prints a line on standard error, then dies by SIGNAL.
echo dying >&2
kill -"$1" $$
