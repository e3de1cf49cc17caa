#!/usr/bin/env bash
# The player's background readers on one recording of SECONDS (made by the deck's encoder
# path, 128000 b/s stereo): the CPU time of the cue search and of the waveform reader beside
# `ffmpeg -i FILE -f null -` on the same file (three runs each, alternating; medians and their
# ratios). The recording is program-like sound to its end, and a second one ends in 30 s of
# silence, which the search must read through.
# Usage: bench/cue.sh [BUILD_DIR] [SECONDS]   (defaults: build, 3600)
set -euo pipefail
build=${1:-build}
seconds=${2:-3600}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for tool in ffmpeg /usr/bin/time "$build/bench/pcm_source" "$build/bench/bench_encode" \
    "$build/bench/bench_cue"; do
    command -v "$tool" > /dev/null || {
        echo "missing $tool (apt-get install ffmpeg time; cmake --build $build)" >&2
        exit 1
    }
done

"$build/bench/pcm_source" "$seconds" | "$build/bench/bench_encode" stereo "$out/loud" > /dev/null
{
    "$build/bench/pcm_source" "$((seconds - 30))"
    head -c $((30 * 44100 * 4)) /dev/zero
} | "$build/bench/bench_encode" stereo "$out/quiet" > /dev/null

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

printf '%-26s %10s %10s %8s %10s %8s %9s\n' "file ($seconds s)" "ffmpeg s" "cue s" "/ffmpeg" \
    "wave s" "/ffmpeg" "cue found"
for name in loud quiet; do
    file="$out/$name.wma"
    ff=()
    cue=()
    wave=()
    found=
    for _ in 1 2 3; do
        /usr/bin/time -f "%U %S" -o "$out/time" ffmpeg -nostdin -hide_banner -loglevel error \
            -threads 1 -i "$file" -f null - > /dev/null
        ff+=("$(awk '{ printf "%.3f", $1 + $2 }' "$out/time")")
        read -r c w found _ < <("$build/bench/bench_cue" "$file")
        cue+=("$c")
        wave+=("$w")
    done
    ff_s=$(printf '%s\n' "${ff[@]}" | median)
    cue_s=$(printf '%s\n' "${cue[@]}" | median)
    wave_s=$(printf '%s\n' "${wave[@]}" | median)
    printf '%-26s %10s %10s %8s %10s %8s %9s\n' "$name" "$ff_s" "$cue_s" "$(ratio "$cue_s" "$ff_s")" \
        "$wave_s" "$(ratio "$wave_s" "$ff_s")" "$found s"
done
