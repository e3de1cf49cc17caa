#!/usr/bin/env bash
# What sealing costs, and what checking a month costs, beside sha256sum on the same files.
#  1. An hour of recording at 64 kb/s is 28.8 MB: HOURS such files sealed (hash, manifest line,
#     signature) by the program's sealing code, CPU and time per hour of recording.
#  2. A simulated month of eight stations (DAYS days of FILES files of BYTES bytes each, noise,
#     sealed): guardavoz --verificar over the tree beside sha256sum over the same files, ROUNDS
#     rounds alternately, every row printed (user+system CPU and elapsed time, /usr/bin/time).
# Usage: bench/verify.sh [BUILD_DIR] [HOURS] [DAYS] [FILES] [BYTES] [ROUNDS]
#        (defaults: build 6 30 24 262144 3: a month of hourly files, 256 KiB each)
set -euo pipefail
build=$(realpath "${1:-build}")
hours=${2:-6}
days=${3:-30}
files=${4:-24}
bytes=${5:-262144}
rounds=${6:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v /usr/bin/time >/dev/null || { echo "missing /usr/bin/time (apt-get install time)" >&2; exit 1; }

mkdir -p "$work/conf"
echo "1. Sealing: $hours files of an hour at 64 kb/s (28800000 bytes)"
"$build/bench/bench_seal" "$work/hour" "$work/conf" 1 1 "$hours" 28800000
/usr/bin/time -f '   sha256sum of the same files: %U s user, %S s system, %e s elapsed' \
    sha256sum "$work"/hour/EST0/*/*.wma >/dev/null

echo
echo "2. A month of eight stations: $days days × $files files × $bytes bytes"
"$build/bench/bench_seal" "$work/month" "$work/conf" 8 "$days" "$files" "$bytes"
printf '%-6s %-12s %10s %10s %10s\n' round contender "user s" "system s" "elapsed s"
for ((r = 1; r <= rounds; r++)); do
    /usr/bin/time -f "%U %S %e" -o "$work/t" "$build/guardavoz" --verificar "$work/month" \
        --clave "$work/conf/guardavoz.pub" >"$work/out" 2>/dev/null || true
    tail -1 "$work/out" | grep -q "Todo coincide" || { echo "--verificar found problems:" >&2; cat "$work/out" >&2; exit 1; }
    awk -v r="$r" '{ printf "%-6s %-12s %10s %10s %10s\n", r, "guardavoz", $1, $2, $3 }' "$work/t"
    /usr/bin/time -f "%U %S %e" -o "$work/t" sh -c "find '$work/month' -name '*.wma' -print0 | xargs -0 sha256sum >/dev/null"
    awk -v r="$r" '{ printf "%-6s %-12s %10s %10s %10s\n", r, "sha256sum", $1, $2, $3 }' "$work/t"
done
