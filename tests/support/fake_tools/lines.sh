#!/bin/sh
# Lines ended by CR LF, bare CR and LF, blank lines, and a last line without an end.
printf 'a\r\nb\rc\n\n\r\nd'
