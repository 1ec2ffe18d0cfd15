#!/bin/sh
# Invalid UTF-8 and binary bytes on both streams, then exit 2.
printf 'ok\377\376\000bin\n'
printf 'bad \377\376 bytes\n' >&2
exit 2
