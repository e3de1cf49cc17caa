#!/usr/bin/env bash
# Playback: for one recording of SECONDS (made by the deck's encoder path, 128000 b/s stereo),
# the CPU time to decode the whole file through the player's audio layer beside
# `ffmpeg -i FILE -f null -` (three runs each, alternating; medians and their ratio), then, on a
# private sound server (run as a station runs it), the time from Play to the first sample heard on
# the output beside `paplay` on the same output (eight runs each, in turn, every run printed), on
# an idle output and on one that another stream plays into, and the time a seek takes while
# playing.
# Usage: bench/play.sh [BUILD_DIR] [SECONDS]   (defaults: build, 3600)
set -euo pipefail
build=${1:-build}
seconds=${2:-3600}
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap '"$root/tests/audio/pulse-fixture.sh" stop "$out/pulse" || true; rm -rf "$out"' EXIT

for tool in ffmpeg /usr/bin/time pulseaudio pactl "$build/bench/pcm_source" \
    "$build/bench/bench_encode" "$build/bench/bench_play"; do
    command -v "$tool" > /dev/null || {
        echo "missing $tool (apt-get install ffmpeg time pulseaudio pulseaudio-utils; cmake --build $build)" >&2
        exit 1
    }
done

"$build/bench/pcm_source" "$seconds" | "$build/bench/bench_encode" stereo "$out/rec" > /dev/null
file="$out/rec.wma"

cpu() { # CPU seconds (user + system) of one run
    /usr/bin/time -f "%U %S" -o "$out/time" "$@" > /dev/null 2> "$out/err" || {
        cat "$out/err" >&2
        exit 1
    }
    awk '{ printf "%.3f\n", $1 + $2 }' "$out/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ours=()
theirs=()
for _ in 1 2 3; do
    theirs+=("$(cpu ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i "$file" -f null -)")
    ours+=("$(cpu "$build/bench/bench_play" decode "$file")")
done
ffmpeg_s=$(printf '%s\n' "${theirs[@]}" | median)
ours_s=$(printf '%s\n' "${ours[@]}" | median)
printf '%-44s %8s %10s\n' "decoding $(du -h "$file" | cut -f1) ($seconds s)" "CPU s" "/ ffmpeg"
printf '%-44s %8s %10s\n' "ffmpeg -i FILE -f null -" "$ffmpeg_s" "1.00"
printf '%-44s %8s %10s\n' "guardavoz decode stream" "$ours_s" \
    "$(awk -v a="$ours_s" -v b="$ffmpeg_s" 'BEGIN { printf "%.2f", a / b }')"

# Five seconds of the same recording for paplay, which reads no WMA.
ffmpeg -nostdin -v error -ss 60 -t 5 -i "$file" -y "$out/five.wav"
GV_FIXTURE_STATION=1 "$root/tests/audio/pulse-fixture.sh" start "$out/pulse"
export PULSE_SERVER="unix:$out/pulse/native"
pactl load-module module-null-sink sink_name=gv_a rate=44100 channels=2 > /dev/null
echo "idle output (nothing else plays into it):"
"$build/bench/bench_play" play "$file" gv_a "$out/five.wav"
# A busy output: a quiet tone (well under the loudness the monitor waits for) plays into it.
ffmpeg -nostdin -v quiet -f lavfi -i "sine=frequency=200:duration=600" -af volume=0.01 \
    -f s16le -ar 44100 -ac 2 - | pacat --raw --rate=44100 --channels=2 -d gv_a &
sleep 1
echo "busy output (another stream plays into it):"
"$build/bench/bench_play" play "$file" gv_a "$out/five.wav"
kill %1 2> /dev/null || true
