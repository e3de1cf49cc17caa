#!/usr/bin/env bash
# Exporting one hour across twelve 5-minute recordings (64000 b/s mono, made through the decks'
# encoder path): `guardavoz --exportar` to WAV and to WMA beside `ffmpeg -f concat ... -c copy`
# on the same files, and beside `ffmpeg -f concat ... -c:a wmav2 -b:a 64k`, which does the work
# an export to WMA does (decodes every file, encodes one), three runs each, alternating. Prints
# every run's CPU time (user + system), the medians and the ratios. A packet copy decodes nothing
# (and keeps the codec's padding and lead-in frames at every join); the export decodes, joins to
# the sample and, for WMA, encodes again.
# Usage: bench/export.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tool in ffmpeg /usr/bin/time "$build/bench/make_recordings" "$build/guardavoz"; do
    command -v "$tool" > /dev/null || {
        echo "missing $tool (apt-get install ffmpeg time; cmake --build $build)" >&2
        exit 1
    }
done

"$build/bench/make_recordings" "$work/rec" 12 5
cp "$build/guardavoz" "$work/guardavoz"
printf '[CONFIG]\nRuta=%s\nEstaci\xf3n1=XH111\n' "$work/rec" > "$work/Conf0.ini"
: > "$work/list.txt"
for f in "$work/rec/XH111/2026 05/"*.wma; do
    printf "file '%s'\n" "$f" >> "$work/list.txt"
done
start=$(basename "$(head -n 1 "$work/list.txt" | sed "s/^file '//; s/'$//")" .wma)
start=${start#XH111_}
start="${start:0:4}-${start:4:2}-${start:6:2}T${start:9:2}:${start:11:2}:${start:13:2}"

cpu() { # prints the CPU seconds of the command
    rm -f "$work"/out.*
    /usr/bin/time -f "%U %S" -o "$work/time" "$@" > /dev/null 2> "$work/err" || {
        echo "failed: $*" >&2
        cat "$work/err" >&2
        exit 1
    }
    awk '{ printf "%.3f\n", $1 + $2 }' "$work/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

ff=() wav=() wma=() ffwma=()
for run in 1 2 3; do
    ff+=("$(cpu ffmpeg -nostdin -hide_banner -loglevel error -f concat -safe 0 \
        -i "$work/list.txt" -c copy -y "$work/out.wma")")
    ffwma+=("$(cpu ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -f concat -safe 0 \
        -i "$work/list.txt" -c:a wmav2 -b:a 64k -y "$work/out.wma")")
    wav+=("$(cpu "$work/guardavoz" --exportar XH111 "$start" 3600 "$work/out.wav")")
    wma+=("$(cpu "$work/guardavoz" --exportar XH111 "$start" 3600 "$work/out.wma")")
    printf 'run %d: ffmpeg copy %s s, ffmpeg wmav2 %s s, guardavoz wav %s s, guardavoz wma %s s\n' \
        "$run" "${ff[-1]}" "${ffwma[-1]}" "${wav[-1]}" "${wma[-1]}"
done
ff_s=$(printf '%s\n' "${ff[@]}" | median)
ffwma_s=$(printf '%s\n' "${ffwma[@]}" | median)
wav_s=$(printf '%s\n' "${wav[@]}" | median)
wma_s=$(printf '%s\n' "${wma[@]}" | median)
echo "One hour across 12 recordings of 5 minutes (CPU seconds, median of 3):"
printf '  %-44s %8s s\n' "ffmpeg -f concat -c copy" "$ff_s"
printf '  %-44s %8s s  (%sx ffmpeg copy)\n' "ffmpeg -f concat -threads 1 -c:a wmav2 -b:a 64k" \
    "$ffwma_s" "$(ratio "$ffwma_s" "$ff_s")"
printf '  %-44s %8s s  (%sx ffmpeg)\n' "guardavoz --exportar ... .wav" "$wav_s" "$(ratio "$wav_s" "$ff_s")"
printf '  %-44s %8s s  (%sx ffmpeg copy, %sx ffmpeg wmav2)\n' "guardavoz --exportar ... .wma" \
    "$wma_s" "$(ratio "$wma_s" "$ff_s")" "$(ratio "$wma_s" "$ffwma_s")"
