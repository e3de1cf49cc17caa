#!/usr/bin/env bash
# Eight stations recording side by side on one machine: four stereo null sinks of a private
# sound server at 44.1 kHz (run as a station runs it: shared memory on, only these sinks), each
# split into two 64 kb/s mono WMA stations, recorded by
#   - the program with no window (and with a window, under Xvfb, when Xvfb is installed: the X
#     server's CPU over the window is counted in that row);
#   - ffmpeg -f pulse, one process, wmav2 64k, asked for 44.1 kHz, with its default capture
#     fragment and with the program's (200 ms, -fragment_size);
#   - liquidsoap with %ffmpeg wmav2 64k mono outputs, when liquidsoap is installed;
# beside the floor: the CPU that `ffmpeg -threads 1 -i station.wav -c:a wmav2 -b:a 64k -f asf
# /dev/null` takes to encode a minute of one station, times eight, as a share of a core.
# Each recorder runs WARMUP seconds before a steady window of SECONDS, the same for all; over
# that window the script reads from /proc the recorder's CPU (all threads), the sound server's
# CPU beyond what it spends with no recorder at all (the players' share is measured alone first),
# the voluntary context switches per second of all its threads, and its peak RSS.
# ROUNDS rounds, in turn; every round's raw row is printed, then the medians, with each one's
# total CPU (recorder plus the server's share) against ffmpeg's and against the floor.
# Usage: bench/decks.sh [BUILD_DIR] [SECONDS] [ROUNDS]   (defaults: build, 120, 3)
#        ONLY="server floor guardavoz" bench/decks.sh ...   (only those rows)
set -euo pipefail
build=$(realpath "${1:-build}")
seconds=${2:-120}
rounds=${3:-3}
warmup=8
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
server="$work/pulse"
cleanup() {
    jobs -p | xargs -r kill 2>/dev/null || true
    "$here/../tests/audio/pulse-fixture.sh" stop "$server" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
for tool in ffmpeg pacat pactl; do
    command -v "$tool" >/dev/null || {
        echo "missing $tool (apt-get install ffmpeg pulseaudio-utils)" >&2
        exit 1
    }
done

GV_FIXTURE_STATION=1 "$here/../tests/audio/pulse-fixture.sh" start "$server"
export PULSE_SERVER="unix:$server/native"
server_pid=$(cat "$server/pid")
sinks=(gb_a gb_b gb_c gb_d)
for sink in "${sinks[@]}"; do
    pactl load-module module-null-sink sink_name="$sink" rate=44100 channels=2 >/dev/null
done
# Program material into every sink for the whole run.
total=$(((seconds + warmup + 20) * rounds * 4 + 120))
for sink in "${sinks[@]}"; do
    "$build/bench/pcm_source" "$total" |
        pacat --raw --rate=44100 --channels=2 --format=s16le -d "$sink" 2>/dev/null &
done
sleep 2

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
switches() { # every thread's voluntary switches
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'
}
# Every thread: "tid name switches cpu-ticks" (the name as the thread set it).
threads() {
    for task in /proc/"$1"/task/*; do
        local tid=${task##*/} name stat
        name=$(tr ' ' '_' <"$task/comm" 2>/dev/null) || continue
        stat=$(sed 's/.*) //' "$task/stat" 2>/dev/null) || continue
        awk -v t="$tid" -v n="$name" -v st="$stat" '/^voluntary_ctxt_switches/ {
            split(st, f, " "); print t, n, $2, f[12] + f[13] }' "$task/status" 2>/dev/null || true
    done
}
peak_kib() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }

# Measures the running process $1 over the steady window; appends "cpu% server% switches/s MiB"
# to the file $2. A pid of 0 measures the server alone.
measure() {
    local pid=$1 out=$2
    sleep "$warmup"
    local c0 s0 v0 t0 c1 s1 v1 t1
    if [ "$pid" -gt 0 ] && ! kill -0 "$pid" 2>/dev/null; then
        echo "the recorder did not start: $out left out" >&2
        return 0
    fi
    c0=$([ "$pid" -gt 0 ] && cpu_ticks "$pid" || echo 0)
    v0=$([ "$pid" -gt 0 ] && switches "$pid" || echo 0)
    s0=$(cpu_ticks "$server_pid")
    local x0=0
    [ -n "${3:-}" ] && x0=$(cpu_ticks "$3")
    [ "$pid" -gt 0 ] && threads "$pid" >"$out.t0"
    t0=$(date +%s.%N)
    sleep "$seconds"
    if [ "$pid" -gt 0 ] && ! kill -0 "$pid" 2>/dev/null; then
        echo "the recorder ended before the window did: $out left out" >&2
        return 0
    fi
    c1=$([ "$pid" -gt 0 ] && cpu_ticks "$pid" || echo 0)
    v1=$([ "$pid" -gt 0 ] && switches "$pid" || echo 0)
    s1=$(cpu_ticks "$server_pid")
    t1=$(date +%s.%N)
    if [ "$pid" -gt 0 ]; then
        threads "$pid" >"$out.t1"
        # Per kind of thread, over the window: threads alive at both ends.
        awk -v w="$seconds" -v k="$ticks" 'NR == FNR { s[$1] = $3; c[$1] = $4; next }
            ($1 in s) { n[$2]++; v[$2] += $3 - s[$1]; u[$2] += $4 - c[$1] }
            END { for (x in n) printf "  %-18s %3d threads %9.1f wakeups/s %7.2f %% CPU\n", x, n[x], v[x] / w, 100 * u[x] / k / w }' \
            "$out.t0" "$out.t1" | sort -k4 -rn >"$out.threads"
    fi
    local peak
    peak=$([ "$pid" -gt 0 ] && peak_kib "$pid" || echo 0)
    # The X server draws what a window shows: its CPU belongs to the windowed row.
    if [ -n "${3:-}" ]; then
        c0=$((c0 + x0))
        c1=$((c1 + $(cpu_ticks "$3")))
    fi
    awk -v c=$((c1 - c0)) -v s=$((s1 - s0)) -v v=$((v1 - v0)) -v a="$t0" -v b="$t1" -v k="$ticks" \
        -v m="$peak" 'BEGIN { w = b - a; printf "%.3f %.3f %.1f %.1f\n", 100 * c / k / w, 100 * s / k / w, v / w, m / 1024 }' >>"$out"
}

device() { pactl list short sources | awk -v s="$1.monitor" '$2 == s { print NR - 1 }'; }
app="$work/app"
mkdir -p "$app" "$work/rec"
cp "$build/guardavoz" "$app/"
printf '[CONFIG]\nCANALES=8\n' >"$app/guardavoz.ini"
for k in 0 1 2 3; do
    printf '[CONFIG]\nSeparar=1\nEstaci\xf3n1=EST%dA\nEstaci\xf3n2=EST%dB\nRuta=%s\nDispositivoNombre=%s\nDispositivo=%s\nMuestreoHz=44100\nBitsSegundo=64000\nMinutosArchivo=60\n' \
        "$k" "$k" "$work/rec" "${sinks[$k]}.monitor" "$(device "${sinks[$k]}")" >"$app/Conf$k.ini"
done

run_guardavoz() { # windowed|headless, results file
    local env_args=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
    [ "$1" = windowed ] && env_args=(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:77)
    rm -f "$app/guardavoz.lock"
    "${env_args[@]}" XDG_RUNTIME_DIR="$server/runtime" "$app/guardavoz" >/dev/null 2>&1 &
    local pid=$!
    if [ "$1" = windowed ]; then
        measure "$pid" "$2" "$xvfb_pid"
    else
        measure "$pid" "$2"
    fi
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" || true
}

run_ffmpeg() { # results file, [fragment bytes]
    local inputs=() filters="" maps=() fragment=()
    [ -n "${2:-}" ] && fragment=(-fragment_size "$2")
    for k in 0 1 2 3; do
        inputs+=(-f pulse "${fragment[@]}" -sample_rate 44100 -channels 2 -i "${sinks[$k]}.monitor")
        filters+="[$k:a]channelsplit=channel_layout=stereo[l$k][r$k];"
        maps+=(-map "[l$k]" -c:a wmav2 -b:a 64k "$work/ff_${k}l.wma" -map "[r$k]" -c:a wmav2 -b:a 64k "$work/ff_${k}r.wma")
    done
    ffmpeg -nostdin -hide_banner -loglevel error -y "${inputs[@]}" \
        -filter_complex "${filters%;}" "${maps[@]}" >/dev/null 2>&1 &
    local pid=$!
    measure "$pid" "$1"
    kill -INT "$pid" 2>/dev/null || true
    wait "$pid" || true
}

run_liquidsoap() {
    local script="$work/grabar.liq"
    {
        echo 'settings.init.allow_root.set(true)'
        echo 'settings.log.stdout.set(false)'
        echo 'settings.log.file.set(false)'
        for k in 0 1 2 3; do
            echo "s$k = input.pulseaudio(device=\"${sinks[$k]}.monitor\")"
            for side in left right; do
                echo "output.file(%ffmpeg(format=\"asf\", %audio(codec=\"wmav2\", b=\"64k\", channels=1, samplerate=44100)), \"$work/lq_${k}_${side}.wma\", stereo.${side}(s$k), fallible=true)"
            done
        done
    } >"$script"
    liquidsoap "$script" >/dev/null 2>&1 &
    local pid=$!
    measure "$pid" "$1"
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" || true
}

xvfb_pid=""
if command -v Xvfb >/dev/null; then
    Xvfb :77 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    sleep 1
fi

# The floor: one station's minute of audio encoded from a file, CPU only.
floor_run() {
    "$build/bench/pcm_source" 60 |
        ffmpeg -nostdin -v error -f s16le -ar 44100 -ac 2 -i - -af 'pan=mono|c0=c0' -y "$work/station.wav"
    /usr/bin/time -f "%U %S" -o "$work/floor.time" ffmpeg -nostdin -v error -threads 1 \
        -i "$work/station.wav" -c:a wmav2 -b:a 64k -f asf -y /dev/null
    # Eight stations in real time: 8 x CPU per second of audio, as a share of a core.
    awk '{ printf "%.3f 0 0 0\n", 8 * 100 * ($1 + $2) / 60 }' "$work/floor.time" >>"$work/floor.txt"
}
command -v /usr/bin/time >/dev/null || {
    echo "missing /usr/bin/time (apt-get install time)" >&2
    exit 1
}

# 200 ms of 44.1 kHz 16-bit stereo: the program's capture fragment.
program_fragment=$((44100 * 4 / 5))

contenders=(server floor guardavoz ffmpeg ffmpeg200)
[ -n "$xvfb_pid" ] && contenders+=(windowed)
command -v liquidsoap >/dev/null && contenders+=(liquidsoap)
# ONLY="server guardavoz" measures just those (a quick look; the full table needs them all).
[ -n "${ONLY:-}" ] && read -r -a contenders <<<"$ONLY"
for ((r = 1; r <= rounds; r++)); do
    for c in "${contenders[@]}"; do
        case $c in
        server) measure 0 "$work/server.txt" ;;
        floor) floor_run ;;
        guardavoz) run_guardavoz headless "$work/guardavoz.txt" ;;
        windowed) run_guardavoz windowed "$work/windowed.txt" ;;
        ffmpeg) run_ffmpeg "$work/ffmpeg.txt" ;;
        ffmpeg200) run_ffmpeg "$work/ffmpeg200.txt" "$program_fragment" ;;
        liquidsoap) run_liquidsoap "$work/liquidsoap.txt" ;;
        esac
        # Every round's raw row: recorder CPU %, server CPU %, wakeups/s, peak MiB.
        [ -f "$work/$c.txt" ] && printf 'round %d %-12s %s\n' "$r" "$c" "$(tail -1 "$work/$c.txt")"
    done
done

median() { # column of file (0 for a row that was not measured)
    [ -s "$1" ] || {
        echo 0
        return
    }
    sort -n -k"$2","$2" "$1" | awk -v col="$2" '{ v[NR] = $col } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
idle=$(median "$work/server.txt" 2)
ff_total=$(awk -v c="$(median "$work/ffmpeg.txt" 1)" -v s="$(median "$work/ffmpeg.txt" 2)" -v i="$idle" 'BEGIN { print c + s - i }')
floor=$(median "$work/floor.txt" 1)
printf '8 stations (4 stereo sinks split, 64 kb/s mono each), %s s steady window after %s s, median of %s rounds\n' \
    "$seconds" "$warmup" "$rounds"
printf 'sound server alone with the players: %.2f %% CPU\n' "$idle"
printf 'floor (8 x ffmpeg -threads 1 wmav2 64k from a file): %.2f %% of a core\n' "$floor"
printf '%-36s %10s %12s %12s %11s %11s %10s\n' "recorder" "CPU" "server CPU" "total/ffmpeg" "total/floor" "wakeups/s" "peak RSS"
row() {
    local file=$1 label=$2
    [ -f "$file" ] || return 0
    local c s v m
    c=$(median "$file" 1)
    s=$(median "$file" 2)
    v=$(median "$file" 3)
    m=$(median "$file" 4)
    awk -v l="$label" -v c="$c" -v s="$s" -v i="$idle" -v f="$ff_total" -v v="$v" -v m="$m" -v fl="$floor" \
        'BEGIN { printf "%-36s %8.2f %% %10.2f %% %11.2fx %10.2fx %11.0f %7.1f MB\n", l, c, s - i, (f > 0 ? (c + s - i) / f : 0), (fl > 0 ? (c + s - i) / fl : 0), v, m * 1.048576 }'
}
row "$work/guardavoz.txt" "guardavoz, no window"
row "$work/windowed.txt" "guardavoz, window (Xvfb + X server)"
row "$work/ffmpeg.txt" "ffmpeg -f pulse, wmav2 64k"
row "$work/ffmpeg200.txt" "ffmpeg, 200 ms fragments"
row "$work/liquidsoap.txt" "liquidsoap, %ffmpeg wmav2 64k"
[ -n "$xvfb_pid" ] || echo "(no window: Xvfb is not installed)"
command -v liquidsoap >/dev/null || echo "(liquidsoap is not installed)"
for kind in guardavoz windowed; do
    [ -f "$work/$kind.txt.threads" ] || continue
    echo "threads of guardavoz ($kind, last round):"
    cat "$work/$kind.txt.threads"
done
echo "files: $(find "$work/rec" -name '*.wma' | wc -l) from guardavoz"
