#!/usr/bin/env bash
# Encoding cost: the same hour of 44.1 kHz stereo PCM through the deck's encoder path (one
# 128000 b/s stereo file, and split into two 64000 b/s mono files) and through
# `ffmpeg ... -c:a wmav2 -b:a 128k`, side by side. Prints each one's CPU time (user + system,
# the encoding process only, not the PCM source) and the ratio to ffmpeg's.
# Usage: bench/encode.sh [BUILD_DIR] [SECONDS]   (defaults: build, 3600)
set -euo pipefail
build=${1:-build}
seconds=${2:-3600}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
source_cmd=("$build/bench/pcm_source" "$seconds")

for tool in ffmpeg /usr/bin/time "$build/bench/pcm_source" "$build/bench/bench_encode"; do
    command -v "$tool" > /dev/null || {
        echo "missing $tool (apt-get install ffmpeg time; cmake --build $build)" >&2
        exit 1
    }
done

cpu() { # prints the CPU seconds of the command that reads the PCM
    local label=$1
    shift
    if ! "${source_cmd[@]}" | /usr/bin/time -f "%U %S" -o "$out/$label.time" "$@" \
        > /dev/null 2> "$out/$label.err"; then
        echo "$label failed:" >&2
        cat "$out/$label.err" >&2
        exit 1
    fi
    awk '{ printf "%.2f", $1 + $2 }' "$out/$label.time"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

ffmpeg_s=$(cpu ffmpeg ffmpeg -nostdin -hide_banner -loglevel error -threads 1 \
    -f s16le -ar 44100 -ac 2 -i - -c:a wmav2 -b:a 128k -y "$out/ffmpeg.wma")
# The same work as the split deck: two mono files, one per channel.
ffmpeg_split_s=$(cpu ffmpeg_split ffmpeg -nostdin -hide_banner -loglevel error -threads 1 \
    -f s16le -ar 44100 -ac 2 -i - -filter_complex "channelsplit=channel_layout=stereo[l][r]" \
    -map "[l]" -c:a wmav2 -b:a 64k -y "$out/ffmpeg_l.wma" \
    -map "[r]" -c:a wmav2 -b:a 64k -y "$out/ffmpeg_r.wma")
stereo_s=$(cpu stereo "$build/bench/bench_encode" stereo "$out/stereo")
split_s=$(cpu split "$build/bench/bench_encode" split "$out/split")

printf '%-36s %8s %16s %16s\n' "encoder ($seconds s of PCM)" "CPU s" "/ ffmpeg stereo" "/ ffmpeg split"
printf '%-36s %8s %16s %16s\n' "ffmpeg wmav2 128k stereo" "$ffmpeg_s" "1.00" ""
printf '%-36s %8s %16s %16s\n' "ffmpeg wmav2 2 x 64k mono (split)" "$ffmpeg_split_s" \
    "$(ratio "$ffmpeg_split_s" "$ffmpeg_s")" "1.00"
printf '%-36s %8s %16s %16s\n' "guardavoz 128000 stereo" "$stereo_s" \
    "$(ratio "$stereo_s" "$ffmpeg_s")" ""
printf '%-36s %8s %16s %16s\n' "guardavoz split 2 x 64000 mono" "$split_s" \
    "$(ratio "$split_s" "$ffmpeg_s")" "$(ratio "$split_s" "$ffmpeg_split_s")"
ls -l "$out" | awk 'NR > 1 && /wma/ { printf "  %s %d bytes\n", $9, $5 }'
