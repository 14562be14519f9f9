#!/usr/bin/env bash
# Starts a Zorvi program with no key pressed, on a display of its own, and
# expects it to end by itself, with exit code 0, when its song has played:
# not before the song's length (the sound output renders at most a ring
# length, about 0.4 s, ahead of what is heard), and at most LIMIT seconds
# after the start. Without a sound device SDL's dummy driver paces the song
# at real time; a loaded machine can only make it slower.
#
#   song_end_test.sh PROGRAM LIMIT ZORVI_SONG SONG_IMAGE
set -u
program=$1
limit=$2
song_seconds=$("$3" info "$4" --json | sed -nE 's/^ *"seconds": ([0-9.]+).*/\1/p')
if [ -z "$song_seconds" ]; then
    echo "no song length from $3 info $4" >&2
    exit 1
fi
source "$(dirname "$0")/own_display.sh"
start_own_display

start=$(date +%s%N)
timeout "$limit" "$program"
code=$?
took_ms=$((($(date +%s%N) - start) / 1000000))
if [ "$code" -eq 124 ]; then
    echo "$program was still playing after ${limit} s" >&2
    exit 1
fi
if [ "$code" -ne 0 ]; then
    echo "$program exited with $code" >&2
    exit 1
fi
# The dummy driver's own pacing may run up to a few per cent fast.
least_ms=$(awk -v s="$song_seconds" 'BEGIN { printf "%d", s * 970 - 500 }')
if [ "$took_ms" -lt "$least_ms" ]; then
    echo "$program ended after ${took_ms} ms, before its ${song_seconds} s song could have played" >&2
    exit 1
fi
echo "$program ended by itself after ${took_ms} ms (song ${song_seconds} s)"
