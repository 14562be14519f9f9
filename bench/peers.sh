#!/usr/bin/env bash
# Zorvi against a sample-playback synthesizer on the same music: the x real
# time of `zorvi-song render` of the shipped song (data/song) and of
# FluidSynth's fast render (-F) of data/song/SONG.mid with the General MIDI
# soundfont of fluid-soundfont-gm, in alternating rounds, each the best of
# its rounds, and their ratio. Both are timed by the wall clock over the whole
# command; for zorvi-song also its own figure for the synthesizer.
#
#   bench/peers.sh [--rounds N] [--cores LIST]
#
#   --rounds N    rounds of each (default 7)
#   --cores LIST  taskset core list both commands run on (default: the last
#                 two cores: zorvi-song measures and writes beside its
#                 synthesizer, FluidSynth renders on one thread either way);
#                 "all" runs them unpinned
#
# Installs fluidsynth and fluid-soundfont-gm (Debian) when missing; uses the
# release build (build/release, or the folder in ZORVI_BUILD), or the
# zorvi-song program named by ZORVI_SONG (another version, for a before and
# after).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=7
cores=$(($(nproc) - 2)),$(($(nproc) - 1))
while [ $# -gt 0 ]; do
    case $1 in
    --rounds)
        rounds=${2:?--rounds needs a number}
        shift 2
        ;;
    --cores)
        cores=${2:?--cores needs a core list or all}
        shift 2
        ;;
    -h | --help)
        sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "usage: bench/peers.sh [--rounds N] [--cores LIST]" >&2
        exit 2
        ;;
    esac
done
case $rounds in
'' | *[!0-9]* | 0)
    echo "bench/peers.sh: --rounds needs a whole number from 1" >&2
    exit 2
    ;;
esac

source scripts/deps.sh
zorvi_install fluidsynth fluid-soundfont-gm python3
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
[ -f "$soundfont" ] || {
    echo "bench/peers.sh: no $soundfont after installing fluid-soundfont-gm" >&2
    exit 1
}

if [ -n "${ZORVI_SONG:-}" ]; then
    song=$ZORVI_SONG
else
    build=${ZORVI_BUILD:-build/release}
    cmake --preset release >/dev/null
    cmake --build "$build" -j "$(nproc)" --target zorvi-song >/dev/null
    song=$build/tools/zorvi-song/zorvi-song
fi

work=$(mktemp -d /tmp/zorvi-peers.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$song" build data/song/SONG.toml -o "$work/song.bin" >/dev/null 2>&1

pin=()
[ "$cores" != all ] && pin=(taskset -c "$cores")

# Seconds of sound in a WAV file (any format): the data chunk over the byte rate.
wav_seconds() {
    python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
pos, rate, size = 12, 0, 0
while pos + 8 <= len(data):
    tag, n = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
    if tag == b"fmt ":
        rate = struct.unpack("<I", data[pos + 16:pos + 20])[0]  # bytes per second
    if tag == b"data":
        size = min(n, len(data) - pos - 8)
        break
    pos += 8 + n + (n & 1)
print(size / rate)
EOF
}

now() { date +%s.%N; }
best() { python3 -c "import sys; print(max(float(sys.argv[1]), float(sys.argv[2])))" "$1" "$2"; }
ratio() { python3 -c "import sys; print(float(sys.argv[1]) / float(sys.argv[2]))" "$1" "$2"; }

zorvi_wall=0
zorvi_synth=0
fluid_wall=0
for round in $(seq "$rounds"); do
    start=$(now)
    out=$("${pin[@]}" "$song" render "$work/song.bin" -o "$work/zorvi.wav")
    end=$(now)
    seconds=$(wav_seconds "$work/zorvi.wav")
    zorvi_wall=$(best "$zorvi_wall" "$(python3 -c "print($seconds / ($end - $start))")")
    synth=$(sed -n 's/.*, \([0-9.]*\)x real time$/\1/p' <<<"$out")
    zorvi_synth=$(best "$zorvi_synth" "${synth:-0}")

    start=$(now)
    "${pin[@]}" fluidsynth -q -ni -F "$work/fluid.wav" -T wav -O s16 -r 44100 "$soundfont" \
        data/song/SONG.mid >/dev/null 2>&1
    end=$(now)
    seconds=$(wav_seconds "$work/fluid.wav")
    fluid_wall=$(best "$fluid_wall" "$(python3 -c "print($seconds / ($end - $start))")")
    echo "round $round: zorvi-song $zorvi_wall, fluidsynth $fluid_wall (best so far, x real time)" >&2
done

printf 'cores: %s, rounds: %d (best of each)\n' "$cores" "$rounds"
printf 'zorvi-song render (whole command): %.1fx real time (its synthesizer: %.1fx)\n' "$zorvi_wall" "$zorvi_synth"
printf 'fluidsynth -F:                     %.1fx real time\n' "$fluid_wall"
printf 'ratio zorvi-song / fluidsynth:     %.2f\n' "$(ratio "$zorvi_wall" "$fluid_wall")"
