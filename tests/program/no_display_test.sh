#!/usr/bin/env bash
# Without a display a program says why in one line on stderr and exits non-zero.
set -u
program=$1
err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" 2>&1 >/dev/null)
code=$?
if [ "$code" -eq 0 ]; then
    echo "$program exited with 0 without a display" >&2
    exit 1
fi
lines=$(printf '%s\n' "$err" | grep -c .)
if [ "$lines" -ne 1 ]; then
    echo "expected one line on stderr, got $lines:" >&2
    printf '%s\n' "$err" >&2
    exit 1
fi
