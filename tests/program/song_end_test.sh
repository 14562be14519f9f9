#!/usr/bin/env bash
# Starts a Zorvi program with no key pressed and expects it to end by itself,
# with exit code 0, when its song has played: at most the song's length plus
# a margin for start-up. Without a sound device SDL's dummy driver paces the
# song at real time.
set -u
program=$1
limit=$2
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
start=$(date +%s)
timeout "$limit" "$program"
code=$?
took=$(($(date +%s) - start))
if [ "$code" -eq 124 ]; then
    echo "$program was still playing after ${limit} s" >&2
    exit 1
fi
if [ "$code" -ne 0 ]; then
    echo "$program exited with $code" >&2
    exit 1
fi
echo "$program ended by itself after ${took} s"
