#!/usr/bin/env bash
# The recording engine through 90 simulated days at memory speed, in Europe/Madrid with 5-minute
# files and in America/Tijuana with 60-minute files: both zones' autumn change of clocks, and
# every month a +3 h and a -1 h step of the wall clock and a 2-hour suspend. Prints the samples
# captured beside the samples in files, the files, and the shortest and longest file.
# Usage: bench/engine_sim.sh [BUILD_DIR] [DAYS] [RATE]   (defaults: build, 90, 8000)
set -euo pipefail
build=$(realpath "${1:-build}")
days=${2:-90}
rate=${3:-8000}
status=0
for run in "Europe/Madrid 5" "America/Tijuana 60"; do
    set -- $run
    echo "== $1, $2-minute files"
    "$build/bench/bench_engine_sim" "$days" "$rate" "$2" "$1" 2> /dev/null || status=1
    echo
done
exit $status
