#!/usr/bin/env bash
# zorvi-capture refuses what it cannot do with one line on stderr and a
# non-zero exit, and leaves no file behind: bad arguments (2), an output it
# cannot write (1: a folder, a FIFO), and a run interrupted while it writes (130), with a
# display and without one (it then runs under xvfb-run, which must be left
# clean as well).
set -u
capture=$1 work=$2
fail() {
    echo "$*" >&2
    exit 1
}
rm -rf "$work"
mkdir -p "$work/out" "$work/tmp"
cd "$work" || exit 1
touch plain-file

# expect CODE ARGS...: exit code CODE and one line on stderr.
expect() {
    local code=$1
    shift
    local err rc
    err=$("$capture" "$@" 2>&1 >/dev/null)
    rc=$?
    [ $rc -eq "$code" ] || fail "zorvi-capture $*: exit $rc, expected $code: $err"
    [ "$(printf '%s\n' "$err" | grep -c .)" -eq 1 ] || fail "zorvi-capture $*: not one line on stderr: $err"
}
expect 2 --frames 1-3
expect 2 --bogus -o out/demo.mp4
expect 2 --lossless -o out/demo.mp4
expect 2 --frames 1-999999 -o out/demo.mp4
expect 1 -o plain-file/demo.mp4
mkdir out/folder.mkv
expect 1 -o out/folder.mkv
rmdir out/folder.mkv
mkfifo out/pipe.mkv
expect 1 -o out/pipe.mkv
rm out/pipe.mkv
[ -z "$(ls -A out)" ] || fail "refused runs left $(ls -A out)"

# interrupt [ENV...]: a whole capture, stopped with an interrupt to its
# process group (as Ctrl-C does) once it has written something.
set -m
interrupt() {
    env "$@" "$capture" --config classic -o out/demo.mp4 >/dev/null 2>err.txt &
    local pid=$! size=0 tries=0
    while [ "$size" -lt 65536 ]; do
        kill -0 $pid 2>/dev/null || fail "zorvi-capture $*: ended before it was interrupted: $(cat err.txt)"
        tries=$((tries + 1))
        [ $tries -le 1200 ] || fail "zorvi-capture $*: wrote nothing in 120 s"
        sleep 0.1
        size=$(stat -c %s out/demo.mp4.partial-* 2>/dev/null || echo 0)
    done
    kill -INT -- -$pid
    wait $pid
    local rc=$?
    [ $rc -eq 130 ] || fail "interrupted zorvi-capture $*: exit $rc: $(cat err.txt)"
    grep -q "^zorvi-capture: interrupted: out/demo.mp4 not written$" err.txt && [ "$(grep -c . err.txt)" -eq 1 ] ||
        fail "interrupted zorvi-capture $*: stderr: $(cat err.txt)"
    [ -z "$(ls -A out)" ] || fail "interrupted zorvi-capture $*: left $(ls -A out)"
}
interrupt
interrupt -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$work/tmp"
[ -z "$(ls -A tmp)" ] || fail "xvfb-run left $(ls -A tmp) behind"
