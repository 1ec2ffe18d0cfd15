#!/bin/sh
# What the child was given: its environment, open descriptors, signal state
# and process group, for the start-up checks.
case "$1" in
  env) exec env ;;
  fds) exec ls /proc/self/fd ;;
  signals) exec grep -E '^Sig(Blk|Ign):' /proc/self/status ;;
  stat) exec cat /proc/self/stat ;;
esac
