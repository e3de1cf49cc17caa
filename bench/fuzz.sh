#!/usr/bin/env bash
# The start-up repair against damaged recordings of every kind. The program records four
# stations headless (a WMA, an MP3, an Opus and a FLAC deck) from a private sound server for
# SECONDS, is killed with SIGKILL (its files are left unfinished), starts again, records as long
# and stops (its files are completed). Of each kind, the killed file and the completed one are
# damaged in every way bench_fuzz knows (cuts, a power cut's zeros, a changed header byte at
# about sixty places), put in the station's folder under yesterday's names, and the program is
# started twice, each time until its repair is over. Prints per kind the files kept as they
# were, removed and repaired, the removed ones that held audio, the decode of what is left
# against the original's samples, and flac -t (FLAC) and a frame walk (MP3) of each repaired
# file; every file's row is kept in the list it names. Exit 0 when no file that held audio was
# removed and every repaired file passes its kind's check.
# Usage: bench/fuzz.sh [BUILD_DIR] [SECONDS]   (defaults: build 20)
set -euo pipefail
build=$(realpath "${1:-build}")
seconds=${2:-20}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d /tmp/fuzz.XXXXXX)
server="$work/pulse"
app="$work/app"
root="$work/grabaciones"
formats=(WMA MP3 OPUS FLAC)
cleanup() {
    pkill -9 -f "$app/guardavoz" 2> /dev/null || true
    jobs -p | xargs -r kill 2> /dev/null || true
    "$here/../tests/audio/pulse-fixture.sh" stop "$server" > /dev/null 2>&1 || true
}
trap cleanup EXIT
for tool in pacat pactl python3 flac "$build/guardavoz" "$build/bench/bench_fuzz"; do
    command -v "$tool" > /dev/null || {
        echo "missing $tool (apt-get install pulseaudio pulseaudio-utils python3 flac)" >&2
        exit 1
    }
done
export PULSE_SERVER="unix:$server/native"
GV_FIXTURE_STATION=1 "$here/../tests/audio/pulse-fixture.sh" start "$server" > /dev/null
pactl load-module module-null-sink sink_name=gv_fuzz rate=44100 channels=2 > /dev/null
# A tone with bursts, so that a sample out of place shows in the decode.
(python3 "$here/soak/air.py" 2> /dev/null |
    pacat --raw --rate=44100 --channels=2 --format=s16le -d gv_fuzz > /dev/null 2>&1 || true) &

mkdir -p "$app" "$root" "$work/originales" "$work/copias"
cp "$build/guardavoz" "$app/"
printf '[CONFIG]\r\nCANALES=8\r\nPUEDESEPARAR=1\r\n' > "$app/guardavoz.ini"
for d in 0 1 2 3; do
    rate=BitsSegundo=64000
    [ "${formats[$d]}" = FLAC ] && rate=
    "$app/guardavoz" --configurar $((d + 1)) "Estación1=FUZZ${formats[$d]}" Estereo=1 \
        Ruta="$root" DispositivoNombre=gv_fuzz.monitor Formato="${formats[$d]}" \
        MuestreoHz=44100 $rate Inicio=0 Fin=23 MinutosArchivo=60 > /dev/null
done
program() { env -u DISPLAY -u WAYLAND_DISPLAY "$app/guardavoz" > /dev/null 2>&1 & pid=$!; }
# The repair is over when no copy of a repair stands and the log has been still for a while.
until_repaired() {
    local still=0 last="" now
    sleep 5
    for _ in $(seq 300); do
        now=$(stat -c %s "$app/guardavoz.log" 2> /dev/null || echo 0)
        if [ "$now" = "$last" ] && ! find "$root" -name '*.reparando' | grep -q .; then
            still=$((still + 1))
            [ $still -ge 5 ] && return
        else
            still=0
        fi
        last=$now
        sleep 1
    done
}
# The largest recording of the station made since then (a killed run also leaves the next
# period's file, opened ahead with its header only).
newest() {
    find "$root/FUZZ$1" -name "FUZZ${1}_*" -newer "$2" -type f -printf '%s\t%p\n' |
        sort -n | tail -1 | cut -f2
}

echo "grabando ${seconds} s, matando, grabando ${seconds} s más"
touch "$work/antes"
program
sleep "$seconds"
kill -9 "$pid"
wait "$pid" 2> /dev/null || true
for f in "${formats[@]}"; do
    cp "$(newest "$f" "$work/antes")" "$work/originales/${f}-matado.${f,,}"
done
touch "$work/entre"
program
sleep "$seconds"
kill -TERM "$pid"
wait "$pid" 2> /dev/null || true
for f in "${formats[@]}"; do
    cp "$(newest "$f" "$work/entre")" "$work/originales/${f}-completo.${f,,}"
done

yesterday=$(date -d yesterday +%Y%m%d)
month=$(date -d yesterday '+%Y %m')
list="$work/archivos.tsv"
> "$list"
for f in "${formats[@]}"; do
    mkdir -p "$root/FUZZ$f/$month"
    first=3600
    for state in matado completo; do
        made=$("$build/bench/bench_fuzz" mutate "$work/originales/${f}-${state}.${f,,}" \
            "$root/FUZZ$f/$month" "FUZZ$f" "$yesterday" "$first" "$list")
        echo "${f} ${state}: ${made} copias dañadas"
        first=$((first + 3600))
    done
done

for start in 1 2; do
    echo "arranque $start"
    program
    until_repaired
    kill -TERM "$pid"
    wait "$pid" 2> /dev/null || true
done

# flac -t of every FLAC copy still there, as the last column.
checked="$work/comprobados.tsv"
while IFS=$'\t' read -r path rest; do
    result=-
    if [[ $path == *.flac ]] && [ -e "$path" ]; then
        flac -t -s "$path" > /dev/null 2>&1 && result=ok || result=falla
    fi
    printf '%s\t%s\t%s\n' "$path" "$rest" "$result"
done < "$list" > "$checked"
echo
status=0
"$build/bench/bench_fuzz" report "$checked" || status=$?
echo "filas: $checked"
trap - EXIT
cleanup
exit $status
