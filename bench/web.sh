#!/usr/bin/env bash
# The web server's cost and reach, with eight stations recording (four stereo null sinks of a
# private sound server, each split into two 64 kb/s mono WMA stations, as bench/decks.sh has
# them) by the program with no window and its web server on.
#  1. CPU per listener: the same SPAN seconds of one station, inside one recording, handed over
#     as MP3 at 64 kb/s by the program (GET /api/audio…&formato=mp3, TLS included: the CPU of
#     its web threads, "gv-web") and by ffmpeg -ss … -i <recording> -t … -c:a libmp3lame -b:a 64k
#     -f mp3 - (its whole process). Both go as fast as they can; ROUNDS rounds, every row printed.
#  2. Listeners served: N listeners at once, each on a station's live air (GET /api/vivo, MP3 at
#     64 kb/s, which flows at the pace of the capture, as a browser takes it), for WINDOW seconds,
#     N = 1, 2, 4, … up to MAX. A round is served when every listener got at least 90 % of the
#     window's audio and the program logged no lost audio and no stalled capture meanwhile.
# Usage: bench/web.sh [BUILD_DIR] [SPAN] [ROUNDS] [WINDOW] [MAX]   (defaults: build 300 3 20 64)
set -euo pipefail
build=$(realpath "${1:-build}")
span=${2:-300}
rounds=${3:-3}
window=${4:-20}
max=${5:-64}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
server="$work/pulse"
cleanup() {
    jobs -p | xargs -r kill 2>/dev/null || true
    "$here/../tests/audio/pulse-fixture.sh" stop "$server" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
for tool in ffmpeg pacat pactl curl; do
    command -v "$tool" >/dev/null || {
        echo "missing $tool (apt-get install ffmpeg pulseaudio-utils curl)" >&2
        exit 1
    }
done

"$here/../tests/audio/pulse-fixture.sh" start "$server"
export PULSE_SERVER="unix:$server/native"
sinks=(gb_a gb_b gb_c gb_d)
for sink in "${sinks[@]}"; do
    pactl load-module module-null-sink sink_name="$sink" rate=44100 channels=2 >/dev/null
done
for sink in "${sinks[@]}"; do
    "$build/bench/pcm_source" 36000 |
        pacat --raw --rate=44100 --channels=2 --format=s16le -d "$sink" 2>/dev/null &
done
sleep 2

device() { pactl list short sources | awk -v s="$1.monitor" '$2 == s { print NR - 1 }'; }
app="$work/app"
mkdir -p "$app" "$work/rec"
cp "$build/guardavoz" "$app/"
port=$((20000 + RANDOM % 20000))
printf '[CONFIG]\nCANALES=8\nWEBPUERTO=%s\nWEBDIRECCION=127.0.0.1\nWEBOYENTES=%s\n' "$port" "$max" \
    >"$app/guardavoz.ini"
for k in 0 1 2 3; do
    printf '[CONFIG]\nSeparar=1\nEstaci\xf3n1=EST%dA\nEstaci\xf3n2=EST%dB\nRuta=%s\nDispositivoNombre=%s\nDispositivo=%s\nMuestreoHz=44100\nBitsSegundo=64000\nMinutosArchivo=60\n' \
        "$k" "$k" "$work/rec" "${sinks[$k]}.monitor" "$(device "${sinks[$k]}")" >"$app/Conf$k.ini"
done
echo "clave-de-banco" | "$app/guardavoz" --usuario banco escucha >/dev/null
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$server/runtime" \
    "$app/guardavoz" >/dev/null 2>&1 &
pid=$!
base="https://127.0.0.1:$port"
get() { curl -sS --cacert "$app/web-cert.pem" -u banco:clave-de-banco "$@"; }
until [ -f "$app/web-cert.pem" ] && get -o /dev/null "$base/api/sesion" 2>/dev/null; do
    kill -0 "$pid" || { echo "the program did not start" >&2; exit 1; }
    sleep 1
done
echo "recording $((span + 10)) s before the first measure…"
sleep $((span + 10))

ticks=$(getconf CLK_TCK)
web_ticks() { # CPU of the program's web threads
    for task in /proc/"$pid"/task/*; do
        if [ "$(cat "$task/comm" 2>/dev/null)" = gv-web ]; then
            sed 's/.*) //' "$task/stat" 2>/dev/null | awk '{ print $12 + $13 }' || true
        fi
    done | awk '{ n += $1 } END { print n + 0 }'
}
file=$(find "$work/rec/EST0A" -name '*.wma' | sort | head -1)
name=$(basename "$file" .wma)
start_iso=$(echo "$name" | sed -E 's/.*_([0-9]{4})([0-9]{2})([0-9]{2})_([0-9]{2})([0-9]{2})([0-9]{2}).*/\1-\2-\3T\4:\5:\6/')
from=$(date -d "$start_iso 5 seconds" +%Y-%m-%dT%H:%M:%S)

echo
echo "1. CPU for ${span} s of EST0A as MP3 64 kb/s, from 5 s into $name.wma"
printf '%-6s %-10s %12s %14s %12s\n' round contender "CPU s" "CPU s/min" bytes
for ((r = 1; r <= rounds; r++)); do
    w0=$(web_ticks)
    bytes=$(get -o "$work/web.mp3" -w '%{size_download}' \
        "$base/api/audio?estacion=EST0A&desde=$from&segundos=$span&formato=mp3")
    w1=$(web_ticks)
    awk -v r="$r" -v t=$((w1 - w0)) -v k="$ticks" -v s="$span" -v b="$bytes" \
        'BEGIN { printf "%-6s %-10s %12.3f %14.4f %12d\n", r, "guardavoz", t / k, t / k / s * 60, b }'
    /usr/bin/time -f '%U %S' -o "$work/ff.time" ffmpeg -nostdin -hide_banner -loglevel error \
        -ss 5 -i "$file" -t "$span" -c:a libmp3lame -b:a 64k -f mp3 - >"$work/ff.mp3"
    awk -v r="$r" -v s="$span" -v b="$(stat -c %s "$work/ff.mp3")" \
        '{ printf "%-6s %-10s %12.3f %14.4f %12d\n", r, "ffmpeg", $1 + $2, ($1 + $2) / s * 60, b }' "$work/ff.time"
done

echo
echo "2. Live listeners at 64 kb/s for ${window} s each, eight stations recording"
printf '%-6s %10s %14s %12s %10s\n' N served "program CPU%" "least kB/s" "lost audio"
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
stations=(EST0A EST0B EST1A EST1B EST2A EST2B EST3A EST3B)
for ((n = 1; n <= max; n *= 2)); do
    lines0=$(wc -l <"$app/guardavoz.log")
    c0=$(cpu_ticks "$pid")
    t0=$(date +%s.%N)
    for ((i = 0; i < n; i++)); do
        get --max-time "$window" -o /dev/null -w '%{size_download}\n' \
            "$base/api/vivo?estacion=${stations[i % 8]}" >"$work/listener.$i" 2>/dev/null &
    done
    wait $(jobs -p | tail -n "$n") 2>/dev/null || true
    c1=$(cpu_ticks "$pid")
    t1=$(date +%s.%N)
    least=$(cat "$work"/listener.* | sort -n | head -1)
    rm -f "$work"/listener.*
    lost=$(tail -n +"$((lines0 + 1))" "$app/guardavoz.log" | grep -ciE 'audio perdido|no entrega audio' || true)
    served=$(awk -v l="$least" -v w="$window" -v x="$lost" 'BEGIN { print (l >= 0.9 * 8000 * w && x == 0) ? "sí" : "no" }')
    awk -v n="$n" -v s="$served" -v c=$((c1 - c0)) -v k="$ticks" -v a="$t0" -v b="$t1" -v l="$least" \
        -v w="$window" -v x="$lost" 'BEGIN { printf "%-6d %10s %14.1f %12.1f %10d\n", n, s, 100 * c / k / (b - a), l / w / 1000, x }'
    [ "$served" = sí ] || break
done
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
