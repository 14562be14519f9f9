#!/usr/bin/env bash
# Starts a Zorvi program on a display of its own, presses Escape once its
# window is up, and expects it to stop promptly with exit code 0 (the song
# alone would run for much longer).
set -u
program=$1
source "$(dirname "$0")/own_display.sh"
start_own_display

"$program" &
pid=$!
# The window appears before the scene is built; a key pressed during the
# build still counts on the loop's first pass. The search is repeated until
# the window shows, for as long as the program runs (at most 60 s).
window=""
for _ in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
done
if [ -z "$window" ]; then
    echo "no window from $program" >&2
    kill "$pid" 2>/dev/null
    exit 1
fi
sleep 1
xdotool key --window "$window" Escape
for _ in $(seq 1 80); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "$program still running 8 s after Escape" >&2
    kill "$pid"
    wait "$pid"
    exit 1
fi
wait "$pid"
code=$?
if [ "$code" -ne 0 ]; then
    echo "$program exited with $code" >&2
    exit 1
fi
