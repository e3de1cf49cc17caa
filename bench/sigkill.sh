#!/usr/bin/env bash
# Audio lost when the recorder is killed (SIGKILL, as a crash or an out-of-memory kill would):
# the program recording one deck from a null sink's monitor (44.1 kHz stereo, 128 kb/s), beside
# `ffmpeg -f pulse ... -c:a wmav2 -b:a 128k` at the same rate and channels, killed the same way,
# with every packet flushed (-flush_packets 1, as the program writes) and without. A tone starts in the sink at a known moment; each recorder is
# killed ten seconds or so later, and what its file gives back of the tone is compared with how
# long the tone had sounded. Three rounds each. The moment the tone starts in the sink is known
# only roughly (the feed's start-up), so a first round stops the program with SIGTERM, which
# loses nothing: what it shows as lost is the method's own offset, taken off every other row.
# The program's rounds are run for each recording format (FORMATS, default all four).
# Usage: bench/sigkill.sh [BUILD_DIR] [FORMATS]   (defaults: build, "WMA MP3 OPUS FLAC")
set -euo pipefail
build=$(realpath "${1:-build}")
formats=${2:-WMA MP3 OPUS FLAC}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
server="$work/pulse"
cleanup() {
    jobs -p | xargs -r kill -9 2> /dev/null || true
    "$here/../tests/audio/pulse-fixture.sh" stop "$server" > /dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
for tool in ffmpeg pacat pactl python3 "$build/guardavoz"; do
    command -v "$tool" > /dev/null || {
        echo "missing $tool (apt-get install ffmpeg pulseaudio-utils python3; cmake --build $build)" >&2
        exit 1
    }
done
"$here/../tests/audio/pulse-fixture.sh" start "$server" > /dev/null
export PULSE_SERVER="unix:$server/native"

# Seconds of tone in the decoded files, from its first loud sample to the end.
tone_seconds() {
    # A file cut by a kill may end in a broken packet: ffmpeg says so and decodes the rest.
    for f in "$@"; do ffmpeg -nostdin -v quiet -i "$f" -ac 1 -ar 44100 -f s16le -; done |
        python3 -c '
import sys, array
a = array.array("h"); a.frombytes(sys.stdin.buffer.read())
first = next((i for i, v in enumerate(a) if abs(v) > 3000), len(a))
print("%.3f" % ((len(a) - first) / 44100))'
}

# Starts the tone feed; prints the wall time (s) at which the tone begins in the sink.
feed() {
    ffmpeg -nostdin -v error -f lavfi \
        -i "aevalsrc=if(gte(t\,2)\,0.4*sin(2*PI*440*t)\,0)|if(gte(t\,2)\,0.4*sin(2*PI*440*t)\,0):s=44100" \
        -t 30 -f s16le - 2> /dev/null |
        pacat --raw --rate=44100 --channels=2 --format=s16le --latency-msec=20 -d gv_a \
            > /dev/null 2>&1 &
    echo $! > "$work/feed.pid"
    python3 -c 'import time; print("%.3f" % (time.time() + 2.0))'
}

run_guardavoz() { # round format [signal]
    local app="$work/app$1$2"
    mkdir -p "$app/rec"
    cp "$build/guardavoz" "$app/"
    printf '[CONFIG]\nCANALES=1\n' > "$app/guardavoz.ini"
    printf '[CONFIG]\nEstaci\xf3n1=XH111\nRuta=%s\nDispositivoNombre=gv_a.monitor\nEstereo=1\nInicio=0\nFin=23\nMin/Hora=4\nFormato=%s\nMuestreoHz=44100\nBitsSegundo=128000\n' \
        "$app/rec" "$2" > "$app/Conf0.ini"
    # As a service runs it, with no screen (its longer capture fragments); WINDOWED=1 gives it
    # an offscreen window instead, with the fragments a screen's meters get.
    if [ -n "${WINDOWED:-}" ]; then
        QT_QPA_PLATFORM=offscreen "$app/guardavoz" > /dev/null 2>&1 &
    else
        env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$app/guardavoz" > /dev/null 2>&1 &
    fi
    local pid=$!
    sleep 3 # recording before the tone starts
    local tone
    tone=$(feed)
    sleep $((10 + $1))
    local killed
    killed=$(python3 -c 'import time; print("%.3f" % time.time())')
    kill "-${3:-9}" "$pid"
    wait "$pid" 2> /dev/null || true
    mapfile -t files < <(find "$app/rec" -name 'XH111_*' | sort)
    report "guardavoz $2, SIG${3:-KILL}" "$tone" "$killed" "$(tone_seconds "${files[@]}")"
    kill "$(cat "$work/feed.pid")" 2> /dev/null || true
    sleep 0.5
}

run_ffmpeg() { # round [flush]
    local out="$work/ff$1${2:-}.wma" flush=()
    [ -n "${2:-}" ] && flush=(-flush_packets 1)
    ffmpeg -nostdin -v error -f pulse -sample_rate 44100 -channels 2 -i gv_a.monitor \
        -c:a wmav2 -b:a 128k -ar 44100 -ac 2 "${flush[@]}" "$out" &
    local pid=$!
    sleep 3
    local tone
    tone=$(feed)
    sleep $((10 + $1))
    local killed
    killed=$(python3 -c 'import time; print("%.3f" % time.time())')
    kill -9 "$pid"
    wait "$pid" 2> /dev/null || true
    report "ffmpeg${2:+ -flush_packets 1}, SIGKILL" "$tone" "$killed" "$(tone_seconds "$out")"
    kill "$(cat "$work/feed.pid")" 2> /dev/null || true
    sleep 0.5
}

offset=""
report() { # label tone_start killed_at decoded
    local raw
    raw=$(awk -v t="$2" -v k="$3" -v d="$4" 'BEGIN { printf "%.3f", k - t - d }')
    [ -n "$offset" ] || offset=$raw
    awk -v l="$1" -v t="$2" -v k="$3" -v d="$4" -v r="$raw" -v o="$offset" 'BEGIN {
        printf "%-34s sounded %6.2f s  on disk %6.2f s  lost %5.2f s\n", l, k - t, d, r - o }'
}

run_guardavoz 0 WMA TERM
for round in 1 2 3; do
    for format in $formats; do
        run_guardavoz "$round" "$format"
    done
    run_ffmpeg "$round"
    run_ffmpeg "$round" flush
done
