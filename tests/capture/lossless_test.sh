#!/usr/bin/env bash
# A lossless capture of frames 3 to 10 (classic): each frame is bit for bit
# zorvi-frames' PNG of that frame, the frames are 34 ms apart from 0, and the
# sound is the song render's samples from frame 3's time (68 ms, sample 2999)
# to frame 10's end (340 ms, sample 14994), starting with the pictures.
set -u
capture=$1 frames=$2 song=$3 image=$4 work=$5
fail() {
    echo "$*" >&2
    exit 1
}
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

# The render is the slow part (the whole song); it runs beside the rest.
"$song" render "$image" -o song.wav --tail 0 >/dev/null &
render=$!
"$capture" --config classic --lossless --frames 3-10 -o capture.mkv >/dev/null || fail "zorvi-capture failed"
ASAN_OPTIONS=detect_leaks=0 "$frames" --config classic --frames 3-10 --out png >/dev/null || fail "zorvi-frames failed"

ffmpeg -v error -i capture.mkv -map 0:v -f rawvideo -pix_fmt rgb24 capture.rgb || fail "cannot decode the pictures"
ffmpeg -v error -start_number 3 -i png/frame-%05d.png -f rawvideo -pix_fmt rgb24 png.rgb || fail "cannot read the PNGs"
frame_bytes=$((1024 * 768 * 3))
[ "$(stat -c %s capture.rgb)" -eq $((8 * frame_bytes)) ] || fail "expected 8 frames, got $(($(stat -c %s capture.rgb) / frame_bytes))"
if ! difference=$(cmp capture.rgb png.rgb); then
    offset=$(echo "$difference" | sed -n 's/.*byte \([0-9]*\).*/\1/p')
    fail "frame $((3 + (offset - 1) / frame_bytes)) differs from zorvi-frames' picture"
fi

pts=$(ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 capture.mkv | tr '\n' ' ')
[ "$pts" = "0 34 68 102 136 170 204 238 " ] || fail "picture times (ms): $pts"
rate=$(ffprobe -v error -select_streams v -show_entries stream=r_frame_rate -of csv=p=0 capture.mkv)
[ "$rate" = "500/17" ] || fail "frame rate $rate"
starts=$(ffprobe -v error -show_entries stream=codec_name,start_time -of csv=p=0 capture.mkv | tr '\n' ' ')
[ "$starts" = "ffv1,0.000000 flac,0.000000 " ] || fail "streams and their start times: $starts"

wait $render || fail "zorvi-song render failed"
ffmpeg -v error -i capture.mkv -map 0:a -f s16le capture.pcm || fail "cannot decode the sound"
ffmpeg -v error -i song.wav -f s16le song.pcm || fail "cannot read the render"
tail -c +$((2999 * 4 + 1)) song.pcm | head -c $(((14994 - 2999) * 4)) >expected.pcm
cmp -s capture.pcm expected.pcm ||
    fail "the sound is not the render's samples 2999 to 14994 ($(stat -c %s capture.pcm) bytes, expected $(stat -c %s expected.pcm))"
