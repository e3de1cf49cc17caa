#!/usr/bin/env bash
# What each recording format costs: the same stretch of 44.1 kHz stereo PCM through the deck's
# encoder path (a new file stating its span, written as it is made and made durable every 2 s)
# and through `ffmpeg -threads 1` with the same encoder, rate and container, writing its file with
# every packet flushed (`-flush_packets 1`), side by side for each format and bit rate. Prints
# each one's CPU time (user + system, the encoding process only, not the PCM source), the ratio
# to ffmpeg's, the CPU per station as a share of one core in real time, and the bytes an hour of
# the program's file takes. Opus is resampled to 48 kHz by both (the program inside, ffmpeg with
# -ar 48000). Every row is printed; rounds are not averaged.
# Usage: bench/formats.sh [BUILD_DIR] [SECONDS] [ROUNDS]   (defaults: build, 600, 1)
set -euo pipefail
build=${1:-build}
seconds=${2:-600}
rounds=${3:-1}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
source_cmd=("$build/bench/pcm_source" "$seconds")

for tool in ffmpeg /usr/bin/time "$build/bench/pcm_source" "$build/bench/bench_encode"; do
    command -v "$tool" > /dev/null || {
        echo "missing $tool (apt-get install ffmpeg time; cmake --build $build)" >&2
        exit 1
    }
done

cpu() { # label command...: prints the CPU seconds of the command that reads the PCM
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

# format, bit rate (b/s; 0 for lossless), ffmpeg's encoder options, extension
cases=(
    "WMA 64000 -c:a|wmav2|-b:a|64k wma"
    "WMA 128000 -c:a|wmav2|-b:a|128k wma"
    "MP3 64000 -c:a|libmp3lame|-b:a|64k mp3"
    "MP3 128000 -c:a|libmp3lame|-b:a|128k mp3"
    "MP3 192000 -c:a|libmp3lame|-b:a|192k mp3"
    "OPUS 32000 -c:a|libopus|-b:a|32k|-ar|48000 opus"
    "OPUS 64000 -c:a|libopus|-b:a|64k|-ar|48000 opus"
    "OPUS 96000 -c:a|libopus|-b:a|96k|-ar|48000 opus"
    "FLAC 0 -c:a|flac flac"
)

printf '%-6s %8s %5s %10s %10s %8s %14s %14s\n' format "b/s" round "guardavoz" ffmpeg ratio \
    "% core/station" "MB per hour"
for c in "${cases[@]}"; do
    read -r format rate options extension <<< "$c"
    IFS='|' read -r -a ffopts <<< "$options"
    for round in $(seq 1 "$rounds"); do
        rm -f "$out"/gv.* "$out"/ff.*
        gv=$(cpu gv "$build/bench/bench_encode" "$format" "$rate" "$out/gv")
        ff=$(cpu ff ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -f s16le -ar 44100 \
            -ac 2 -i - "${ffopts[@]}" -flush_packets 1 -y "$out/ff.$extension")
        bytes=$(stat -c %s "$out/gv.$extension")
        awk -v f="$format" -v r="$rate" -v n="$round" -v g="$gv" -v m="$ff" -v b="$bytes" \
            -v s="$seconds" 'BEGIN {
            printf "%-6s %8d %5d %10.2f %10.2f %8.2f %14.3f %14.1f\n", f, r, n, g, m,
                (m > 0 ? g / m : 0), 100 * g / s, b * 3600 / s / 1e6 }'
    done
done
