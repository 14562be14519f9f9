#!/usr/bin/env bash
# One whole-program check of a Windows build under Wine, run by
# scripts/test-windows inside its own Xvfb (started with -fbdir, so that the
# screen can be read back as an XWD file). The Wine prefix, PulseAudio and
# the rest of the environment come from the caller.
#
#   gui_check.sh escape PROGRAM.exe FBDIR WIDTH HEIGHT
#       the window shows the clear colour, then green relief; Escape ends
#       the program with exit code 0.
#   gui_check.sh end PROGRAM.exe SONG_SECONDS
#       the program plays the song and ends by itself with exit code 0, no
#       sooner than the song lasts and at most 20 s later.
#
# Prints one line saying what happened; exit code 0 when the check passed.
set -u
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
program=$2

now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$1" "$(now)"; }

# Waits for the program to end, at most $1 seconds; sets code (or leaves it
# empty when the program is still running).
wait_for_end() {
    local deadline
    deadline=$(python3 -c "import sys; print(float(sys.argv[1]) + float(sys.argv[2]))" "$(now)" "$1")
    code=""
    while kill -0 "$pid" 2>/dev/null; do
        if python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > float(sys.argv[2]) else 1)" "$(now)" "$deadline"; then
            return
        fi
        sleep 0.2
    done
    wait "$pid"
    code=$?
}

stop_program() {
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

case "$mode" in
escape)
    fbdir=$3
    width=$4
    height=$5
    screen=$fbdir/Xvfb_screen0
    started=$(now)
    wine "$program" >/dev/null 2>&1 &
    pid=$!
    # Polls the screen until the condition holds; gives up after $2 seconds.
    until_screen() {
        local tries=$(($2 * 2))
        while [ "$tries" -gt 0 ]; do
            if ! kill -0 "$pid" 2>/dev/null; then
                return 2
            fi
            if python3 "$here/screen_check.py" "$screen" "$1" "$width" "$height" >/dev/null; then
                return 0
            fi
            sleep 0.5
            tries=$((tries - 1))
        done
        return 1
    }
    until_screen clear 60
    case $? in
    1)
        echo "no clear colour on the screen within 60 s"
        stop_program
        exit 1
        ;;
    2)
        wait "$pid"
        echo "ended with code $? before showing anything"
        exit 1
        ;;
    esac
    at_clear=$(elapsed "$started")
    until_screen relief 60
    case $? in
    1)
        echo "no relief on the screen within 60 s ($(python3 "$here/screen_check.py" "$screen" stats "$width" "$height"))"
        stop_program
        exit 1
        ;;
    2)
        wait "$pid"
        echo "ended with code $? before showing the relief"
        exit 1
        ;;
    esac
    at_relief=$(elapsed "$started")
    shares=$(python3 "$here/screen_check.py" "$screen" stats "$width" "$height")
    pressed=$(now)
    xdotool key Escape
    wait_for_end 10
    if [ -z "$code" ]; then
        echo "still running 10 s after Escape"
        stop_program
        exit 1
    fi
    if [ "$code" -ne 0 ]; then
        echo "ended with code $code after Escape"
        exit 1
    fi
    echo "clear colour after ${at_clear} s, relief after ${at_relief} s (${shares}); Escape ended it in $(elapsed "$pressed") s with code 0"
    ;;
end)
    song_seconds=$3
    limit=$(python3 -c "import sys; print(int(float(sys.argv[1]) + 20.999))" "$song_seconds")
    started=$(now)
    wine "$program" >/dev/null 2>&1 &
    pid=$!
    wait_for_end "$limit"
    took=$(elapsed "$started")
    if [ -z "$code" ]; then
        echo "still running after ${limit} s (the song lasts ${song_seconds} s)"
        stop_program
        exit 1
    fi
    if [ "$code" -ne 0 ]; then
        echo "ended with code $code after ${took} s"
        exit 1
    fi
    # Sound paced faster than real time would end the song early.
    if ! python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) >= float(sys.argv[2]) - 1.0 else 1)" "$took" "$song_seconds"; then
        echo "ended after ${took} s, sooner than the ${song_seconds} s song"
        exit 1
    fi
    echo "ended by itself after ${took} s (song ${song_seconds} s) with code 0"
    ;;
*)
    echo "usage: gui_check.sh escape PROGRAM.exe FBDIR WIDTH HEIGHT | end PROGRAM.exe SONG_SECONDS" >&2
    exit 2
    ;;
esac
