#!/usr/bin/env bash
# zorvi-song play from the command line: usage and input errors, no sound
# device, a silent dry run to the end, and --watch through a song file that
# stops building and builds again. Waits have no deadline of their own (the
# test's time-out is the limit), so a slow machine only makes it slower.
# usage: play_cli_test.sh ZORVI_SONG IMAGES_DIR WORK_DIR
set -uo pipefail
tool=$1 images=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
song=$images/two_beats.bin
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# expect CODE WHAT ARGS...: exit code CODE and, on failure, one line on
# stderr that matches WHAT.
expect() {
    local code=$1 what=$2 rc lines
    shift 2
    "$tool" "$@" </dev/null >"$work/out" 2>"$work/err"
    rc=$?
    lines=$(wc -l <"$work/err")
    if [ "$rc" -ne "$code" ]; then
        fail "zorvi-song $*: exit $rc, expected $code: $(cat "$work/err")"
    elif [ "$code" -ne 0 ] && { [ "$lines" -ne 1 ] || ! grep -q -- "$what" "$work/err"; }; then
        fail "zorvi-song $*: expected one line saying '$what', got: $(cat "$work/err")"
    fi
}

expect 2 "no song given" play
expect 2 "unknown option '--loud'" play "$song" --loud
expect 2 "one song at a time" play "$song" "$song"
expect 2 "--from needs a song time" play "$song" --from -3
expect 2 "--solo needs channel numbers" play "$song" --solo 17
expect 2 "unknown device 'speakers'" play "$song" --device speakers
expect 2 "--from is past the end of the song (0:00.3)" play "$song" --from 1
expect 1 "cannot read" play "$work/nothing.bin"
expect 1 "not a valid song image" play "$images/bad_globals.bin"
SDL_AUDIODRIVER=nosuchdriver expect 1 "no sound device: .*(--device dummy plays silently)" play "$song"
expect 0 "" play --help
grep -q -- "--watch" "$work/out" || fail "play --help does not describe --watch"

# A dry run plays the song and its tail and ends by itself.
expect 0 "" play "$song" --device dummy --solo 1
grep -q "played to the end, 0:00.3 of 0:00.3" "$work/out" || fail "dry run: $(cat "$work/out" "$work/err")"

# The song as a song file; one that does not build is refused at the start.
"$tool" export "$song" -o "$work/src" >/dev/null || fail "export"
toml=$work/src/SONG.toml
cp "$toml" "$work/good.toml"
printf 'midi = "SONG.mid"\n[globals\n' >"$work/src/broken.toml"
expect 1 "cannot build '.*broken.toml'" play "$work/src/broken.toml" --device dummy

# --watch: a broken edit is reported and the last good song plays on; the
# next good edit is built and taken over; q stops.
mkfifo "$work/keys"
"$tool" play "$toml" --watch --device dummy <"$work/keys" >"$work/watch.out" 2>"$work/watch.err" &
pid=$!
exec 3>"$work/keys"
wait_for() { # FILE PATTERN
    until grep -q -- "$2" "$1"; do
        if ! kill -0 "$pid" 2>/dev/null; then
            fail "play --watch ended while waiting for '$2': $(cat "$work/watch.out" "$work/watch.err")"
            return 1
        fi
        sleep 0.1
    done
}
if wait_for "$work/watch.out" "playing SONG.toml"; then
    printf 'midi = "SONG.mid"\n[globals\n' >"$toml"
    wait_for "$work/watch.err" "cannot build .*(the last good song plays on)"
    kill -0 "$pid" 2>/dev/null || fail "play --watch stopped after a failed build"
    { cat "$work/good.toml" && echo "# edited"; } >"$toml"
    wait_for "$work/watch.out" "rebuilt SONG.toml, playing from"
fi
printf q >&3
exec 3>&-
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || fail "play --watch: exit $rc after q: $(cat "$work/watch.err")"
grep -q " of 0:00.3; " "$work/watch.out" || fail "play --watch: no summary: $(cat "$work/watch.out")"

[ "$failures" -eq 0 ] && echo "zorvi-song play: all cases pass"
exit $((failures > 0))
