#!/usr/bin/env bash
# Where zorvi-song writes: a symbolic link keeps pointing at the file it names,
# a FIFO and standard output are written as streams (a WAV that sox reads), a
# folder is refused, every output is opened before the render (render,
# preview and say alike), and SIGINT or SIGTERM in the middle of a render
# leave nothing behind.
#
#   outputs_test.sh ZORVI_SONG WORK SHORT_IMAGE LONG_IMAGE
set -u
tool=$(realpath "$1")
work=$2
short=$(realpath "$3")
long=$(realpath "$4")
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

# two_beats.bin is 16383 frames long; 44-byte header, 4 bytes per frame.
exact_bytes=$((44 + 4 * 16383))
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The RIFF and data sizes of a WAV file, as two decimal numbers.
sizes() { od -An -t u4 -j 4 -N 4 "$1" | tr -d ' ' && od -An -t u4 -j 40 -N 4 "$1" | tr -d ' '; }

# A failure says so in one line and leaves no partial file in the folder.
expect_clean_failure() {
    local code=$1 err=$2 what=$3
    if [ "$code" -ne 1 ] || [ "$(grep -c . <<<"$err")" -ne 1 ] || ! grep -q -- "$what" <<<"$err"; then
        fail "expected exit 1 and one line saying '$what', got $code: $err"
    fi
    if compgen -G "*.partial-*" >/dev/null || compgen -G "*/*.partial-*" >/dev/null; then
        fail "partial files left behind: $(echo *.partial-* */*.partial-*)"
    fi
}

# A symbolic link: the file it names is written (made when missing, replaced
# when present, keeping its mode), the link stays.
ln -s target.wav link.wav
"$tool" render "$short" -o link.wav --tail 0 >/dev/null || fail "render through a dangling link"
"$tool" render "$short" -o link.wav --tail 0 >/dev/null 2>&1
chmod 600 target.wav
"$tool" render "$short" -o link.wav --tail 0 >/dev/null || fail "render through a link"
if [ ! -L link.wav ] || [ "$(readlink link.wav)" != target.wav ]; then
    fail "the link was replaced"
fi
[ "$(stat -c %s target.wav)" -eq "$exact_bytes" ] || fail "target.wav is $(stat -c %s target.wav) bytes"
[ "$(stat -c %a target.wav)" = 600 ] || fail "target.wav lost its mode: $(stat -c %a target.wav)"

# A FIFO is a stream: exact sizes when the length is known beforehand, else
# 0xFFFFFFFF, which readers take as "up to the end".
mkfifo pipe
timeout 120 cat pipe >fixed.wav &
reader=$!
"$tool" render "$short" -o pipe --tail 0 >/dev/null || fail "render into a FIFO"
wait "$reader"
[ -p pipe ] || fail "the FIFO was replaced"
[ "$(stat -c %s fixed.wav)" -eq "$exact_bytes" ] || fail "the FIFO carried $(stat -c %s fixed.wav) bytes"
[ "$(sizes fixed.wav | tr '\n' ' ')" = "$((exact_bytes - 8)) $((exact_bytes - 44)) " ] ||
    fail "sizes in a FIFO's header with --tail 0: $(sizes fixed.wav | tr '\n' ' ')"
timeout 120 cat pipe >open.wav &
reader=$!
"$tool" render "$short" -o pipe >/dev/null || fail "render into a FIFO without --tail"
wait "$reader"
[ "$(sizes open.wav | tr '\n' ' ')" = "4294967295 4294967295 " ] ||
    fail "sizes in a FIFO's header without --tail: $(sizes open.wav | tr '\n' ' ')"

# Standard output: the sound on stdout, the report on stderr.
stats=$("$tool" render "$short" -o /dev/stdout 2>report.txt | sox -t wav - -n stat 2>&1)
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "render -o /dev/stdout into sox"
grep -q "^Samples read:" <<<"$stats" || fail "sox read nothing: $stats"
grep -q "loudness" report.txt || fail "no report on stderr: $(cat report.txt)"
"$tool" render "$short" -o - --tail 0 >dash.wav 2>/dev/null || fail "render -o -"
cmp -s dash.wav fixed.wav || fail "-o - differs from the FIFO's bytes"

# A folder is no output; nothing else is written when one output cannot be,
# and that is known before the render.
mkdir folder
err=$("$tool" render "$short" -o folder 2>&1 >/dev/null)
expect_clean_failure $? "$err" "cannot write 'folder': it is a folder"
err=$("$tool" render "$long" -o mix.wav --spectrogram no/such/dir/x.png 2>&1 >/dev/null)
expect_clean_failure $? "$err" "cannot write 'no/such/dir/x.png'"
err=$("$tool" render "$long" -o mix.wav --stems target.wav 2>&1 >/dev/null)
expect_clean_failure $? "$err" "target.wav' is not a folder"
[ ! -e mix.wav ] || fail "a refused render wrote its mix"

# preview and say write as render does.
stats=$("$tool" preview bass/acid -o - 2>report.txt | sox -t wav - -n stat 2>&1)
[ "${PIPESTATUS[0]}" -eq 0 ] && grep -q "^Samples read:" <<<"$stats" || fail "preview -o - into sox: $stats"
grep -q "bass/acid (bass): loudness" report.txt || fail "preview's report not on stderr: $(cat report.txt)"
ln -s said.wav say-link.wav
"$tool" say "hh ax l ow" -o say-link.wav >/dev/null || fail "say through a link"
[ -L say-link.wav ] && [ -s said.wav ] || fail "say replaced the link or wrote nothing: $(ls -l say-link.wav said.wav)"
err=$("$tool" preview bass/acid -o folder 2>&1 >/dev/null)
expect_clean_failure $? "$err" "zorvi-song preview: cannot write 'folder': it is a folder"
err=$("$tool" say "hh ax l ow" -o no/such/dir/x.wav 2>&1 >/dev/null)
expect_clean_failure $? "$err" "zorvi-song say: cannot write 'no/such/dir/x.wav'"

# Interrupted renders remove their temporary files, and the stems folder they
# made, and say so in one line.
interrupt() {
    local signal=$1 code=$2
    rm -rf stems
    # As from a terminal: a signal ignored by whoever started the test (a
    # shell's background job) would stay ignored by the tool.
    env --default-signal=INT,TERM "$tool" render "$long" -o long.wav --stems stems >/dev/null 2>interrupted.txt &
    local pid=$!
    for _ in $(seq 1 600); do
        compgen -G "long.wav.partial-*" >/dev/null && break
        sleep 0.05
    done
    kill "-$signal" "$pid"
    wait "$pid"
    local got=$?
    [ "$got" -eq "$code" ] || fail "$signal: exit $got, expected $code"
    [ "$(grep -c . interrupted.txt)" -eq 1 ] && grep -q "zorvi-song render: interrupted by $signal" interrupted.txt ||
        fail "$signal: $(cat interrupted.txt)"
    [ ! -e long.wav ] && [ ! -e stems ] && ! compgen -G "*.partial-*" >/dev/null ||
        fail "$signal left files behind: $(ls)"
}
interrupt SIGINT 130
interrupt SIGTERM 143

exit $((failures > 0))
