#!/usr/bin/env bash
# Captures for sharing, checked with ffprobe as a player would see them: an
# MP4 (H.264 and AAC) and an MKV (H.264 and FLAC, at the extreme quality
# setting) of 60 frames (2.04 s) with 500/17 frames a second, both streams
# from 0 and the file decoding cleanly.
set -u
capture=$1 work=$2
fail() {
    echo "$*" >&2
    exit 1
}
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

for file in demo.mp4 demo.mkv; do
    sound=aac quality=18
    [ $file = demo.mkv ] && sound=flac quality=0
    "$capture" --config classic --frames 1-60 --crf $quality -o $file >/dev/null ||
        fail "zorvi-capture --crf $quality -o $file failed"
    video=$(ffprobe -v error -select_streams v -count_packets \
        -show_entries stream=codec_name,pix_fmt,width,height,r_frame_rate,avg_frame_rate,nb_read_packets,start_time \
        -of csv=p=0 $file)
    [ "$video" = "h264,1024,768,yuv420p,500/17,500/17,0.000000,60" ] || fail "$file video: $video"
    audio=$(ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels,start_time \
        -of csv=p=0 $file)
    [ "$audio" = "$sound,44100,2,0.000000" ] || fail "$file sound: $audio"
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 $file)
    awk -v d="$duration" 'BEGIN { exit !(d > 2.03 && d < 2.05) }' || fail "$file lasts $duration s, expected 2.04"
    ffmpeg -v error -xerror -i $file -f null - || fail "$file does not decode cleanly"
done
[ "$(ls)" = "demo.mkv
demo.mp4" ] || fail "files left beside the captures: $(ls)"
