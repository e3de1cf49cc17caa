#!/usr/bin/env bash
# A simulated day of split decks through the real encoders, printing the resident memory at
# every simulated hour (bench_memory_day). Usage: bench/memory_day.sh [BUILD_DIR] [HOURS] [DECKS]
# (defaults: build, 24, 1)
set -euo pipefail
build=$(realpath "${1:-build}")
hours=${2:-24}
decks=${3:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_memory_day" "$work/rec" "$hours" "$decks"
