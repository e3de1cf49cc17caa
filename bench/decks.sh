#!/usr/bin/env bash
# Four split decks (eight stations) recording for SECONDS from four null sinks of a private
# sound server, beside ffmpeg recording the same eight stations (each sink's monitor split into
# two 64k mono WMA files). Prints each one's CPU share (user + system over wall time) and peak
# memory, from /usr/bin/time -v.
# Usage: bench/decks.sh [BUILD_DIR] [SECONDS]   (defaults: build, 60)
set -euo pipefail
build=$(realpath "${1:-build}")
seconds=${2:-60}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
server="$work/pulse"
cleanup() {
    jobs -p | xargs -r kill 2> /dev/null || true
    "$here/../tests/audio/pulse-fixture.sh" stop "$server" || true
    rm -rf "$work"
}
trap cleanup EXIT
for tool in ffmpeg pacat pactl /usr/bin/time; do
    command -v "$tool" > /dev/null || {
        echo "missing $tool (apt-get install ffmpeg pulseaudio-utils time)" >&2
        exit 1
    }
done

"$here/../tests/audio/pulse-fixture.sh" start "$server"
mkdir -p "$work/rec" # the program never makes its recording folder
export PULSE_SERVER="unix:$server/native"
pactl load-module module-null-sink sink_name=gv_d > /dev/null
sinks=(gv_a gv_b gv_c gv_d)
# Program material into every sink for the whole run.
for sink in "${sinks[@]}"; do
    "$build/bench/pcm_source" $((2 * seconds + 60)) |
        pacat --raw --rate=44100 --channels=2 --format=s16le -d "$sink" 2> /dev/null &
done

# The program, laid out for eight channels: four decks, each splitting its device in two.
app="$work/app"
mkdir -p "$app"
cp "$build/guardavoz" "$app/"
printf '[CONFIG]\nCANALES=8\n' > "$app/guardavoz.ini"
device() { pactl list short sources | awk -v s="$1.monitor" '$2 == s { print NR - 1 }'; }
for k in 0 1 2 3; do
    printf '[CONFIG]\nSeparar=1\nEstaci\xf3n1=EST%dA\nEstaci\xf3n2=EST%dB\nRuta=%s\nDispositivo=%s\nMuestreo=0\nMin/Hora=4\n' \
        "$k" "$k" "$work/rec" "$(device "${sinks[$k]}")" > "$app/Conf$k.ini"
done
# BitRate 0 is the first offered; pick 64000 for each mono station as ffmpeg does.
for k in 0 1 2 3; do
    position=$(awk 'BEGIN { n = split("320000 256000 192000 160000 128000 96000 80000 64000", r, " ");
                            for (i = 1; i <= n; i++) if (r[i] == 64000) print i - 1 }')
    printf 'BitRate=%s\n' "$position" >> "$app/Conf$k.ini"
done

QT_QPA_PLATFORM=offscreen /usr/bin/time -v -o "$work/guardavoz.time" \
    timeout -s TERM "$seconds" "$app/guardavoz" > /dev/null 2>&1 || true

inputs=()
filters=""
maps=()
for k in 0 1 2 3; do
    inputs+=(-t "$seconds" -f pulse -i "${sinks[$k]}.monitor")
    filters+="[$k:a]channelsplit=channel_layout=stereo[l$k][r$k];"
    maps+=(-map "[l$k]" -c:a wmav2 -b:a 64k "$work/ff_${k}l.wma" -map "[r$k]" -c:a wmav2 -b:a 64k "$work/ff_${k}r.wma")
done
/usr/bin/time -v -o "$work/ffmpeg.time" timeout -s INT $((seconds + 30)) ffmpeg -nostdin -hide_banner -loglevel error -y \
    "${inputs[@]}" -filter_complex "${filters%;}" "${maps[@]}" > /dev/null 2>&1 || true

report() {
    awk -v label="$1" -F': ' '
        /User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { m = $2 }
        /Elapsed \(wall clock\)/ { n = split($2, p, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + p[i] }
        END { printf "%-40s %8.1f %% %10.1f MiB %8.1f s\n", label, 100 * (u + s) / w, m / 1024, w }' "$2"
}
printf '%-40s %10s %14s %10s\n' "8 stations, $seconds s" "CPU" "peak memory" "wall"
report "guardavoz, 4 split decks (8 x 64000)" "$work/guardavoz.time"
report "ffmpeg -f pulse, 8 x wmav2 64k" "$work/ffmpeg.time"
echo "files: $(find "$work/rec" -name '*.wma' | wc -l) from guardavoz, $(ls "$work"/ff_*.wma 2> /dev/null | wc -l) from ffmpeg"
