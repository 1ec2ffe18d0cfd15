#!/bin/sh
# exit_with.sh CODE [TEXT]: prints TEXT on standard error, exits with CODE.
printf '%s' "${2-}" >&2
exit "$1"
