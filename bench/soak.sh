#!/usr/bin/env bash
# Eight stations through eight faults: the program runs headless, as the service does, with four
# decks that record two stations each (left and right) from four null sinks' monitors, one deck
# in each format (WMA, MP3, Opus, FLAC), five-minute files. Every sink plays a 20 ms burst every
# 3 s over a quiet tone, and a reference recorder of its own (bench/soak/reference.py, a 10 ms
# buffer) writes down when each burst aired. Spread over the run come: kill -9 (and a start),
# a suspended sink, the recording file system frozen for 30 s, the disk full, a second copy of the
# program started, a sink unloaded and loaded again, the sound server restarted, and SIGSTOP.
# At the end each station's span is exported with --exportar and every burst in it is placed
# against the reference; the joins come from the day manifests; --verificar checks every folder.
# Prints the misplaced, lost and extra bursts outside the faults' windows (a fault's time and
# MARGIN seconds after it), the joins that overlap or leave a hole, what is unsealed, and the
# faults' times; every burst's row is kept in a file it names. Exit 0 when nothing is wrong.
# Needs root (a loop mount, fsfreeze).
# Usage: bench/soak.sh [BUILD_DIR] [MINUTES] [MARGIN]   (defaults: build 20 15)
set -euo pipefail
build=$(realpath "${1:-build}")
minutes=${2:-20}
margin=${3:-15}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d /tmp/soak.XXXXXX)
server="$work/pulse"
disk="$work/disco"
app="$work/app"
sinks=(gv_s1 gv_s2 gv_s3 gv_s4)
formats=(WMA MP3 OPUS FLAC)
cleanup() {
    touch "$work/fin"
    fsfreeze -u "$disk" 2> /dev/null || true
    pkill -9 -f "$app/guardavoz" 2> /dev/null || true
    jobs -p | xargs -r kill 2> /dev/null || true
    sleep 1
    jobs -p | xargs -r kill -9 2> /dev/null || true
    umount -l "$disk" 2> /dev/null || true
    "$here/../tests/audio/pulse-fixture.sh" stop "$server" > /dev/null 2>&1 || true
}
trap cleanup EXIT
for tool in pacat parec pactl python3 fsfreeze fallocate mkfs.ext4 "$build/guardavoz"; do
    command -v "$tool" > /dev/null || {
        echo "missing $tool (apt-get install pulseaudio pulseaudio-utils python3 util-linux e2fsprogs)" >&2
        exit 1
    }
done
export PULSE_SERVER="unix:$server/native"
sound_server() {
    GV_FIXTURE_STATION=1 "$here/../tests/audio/pulse-fixture.sh" start "$server" > /dev/null
    for s in "${sinks[@]}"; do load_sink "$s"; done
}
load_sink() {
    pactl load-module module-null-sink sink_name="$1" rate=44100 channels=2 \
        sink_properties=device.description="Soak_$1" > /dev/null
}
sound_server
mkdir -p "$disk" "$work/ref" "$work/export"
truncate -s 2G "$work/disco.img"
mkfs.ext4 -q -m 0 "$work/disco.img"
mount -o loop "$work/disco.img" "$disk"

# Each sink's air (bench/soak/air.py), played again whenever its stream is cut (an unloaded
# sink, a restarted server); and its reference recorder. Neither may play or record on another
# device while its own is gone (the server moves a stream whose sink goes away to the default
# one): they start only on their own sink, and the fault that unloads it stops them.
sink_there() { pactl list short sinks 2> /dev/null | awk '{print $2}' | grep -qx "$1"; }
for s in "${sinks[@]}"; do
    (while [ ! -e "$work/fin" ]; do
        if sink_there "$s"; then
            python3 "$here/soak/air.py" 2> /dev/null |
                pacat --raw --rate=44100 --channels=2 --format=s16le --latency-msec=20 -d "$s" \
                    > /dev/null 2>&1 || true
        fi
        sleep 0.5
    done) &
    (while [ ! -e "$work/fin" ]; do
        if sink_there "$s"; then
            python3 "$here/soak/reference.py" "$s" "$work/ref/$s.txt" 2> /dev/null || true
        fi
        sleep 0.5
    done) &
done

mkdir -p "$app"
cp "$build/guardavoz" "$app/"
printf '[CONFIG]\r\nCANALES=8\r\nPUEDESEPARAR=1\r\n' > "$app/guardavoz.ini"
> "$work/stations"
for d in 0 1 2 3; do
    rate=BitsSegundo=64000
    [ "${formats[$d]}" = FLAC ] && rate=
    "$app/guardavoz" --configurar $((d + 1)) "Estación1=SOAK$((2 * d + 1))" \
        "Estación2=SOAK$((2 * d + 2))" Separar=1 Ruta="$disk" \
        DispositivoNombre="${sinks[$d]}.monitor" Formato="${formats[$d]}" MuestreoHz=44100 \
        $rate Inicio=0 Fin=23 MinutosArchivo=5 > /dev/null
    echo "SOAK$((2 * d + 1)) ${sinks[$d]}" >> "$work/stations.list"
    echo "SOAK$((2 * d + 2)) ${sinks[$d]}" >> "$work/stations.list"
done
start_program() {
    env -u DISPLAY -u WAYLAND_DISPLAY "$app/guardavoz" > /dev/null 2>&1 &
    pid=$!
}
start_program
sleep 5
begin=$(date +%s)
echo "grabando desde $(date -d "@$begin" +%T): $minutes min, fallas cada $((minutes * 60 / 9)) s"

# Faults, evenly spread; each one's window is written down as it happens.
fault() { # name target seconds-held, then the commands to start and to end it
    local name=$1 target=$2 held=$3 on=$4 off=$5 t0
    t0=$(date +%s.%N)
    eval "$on"
    sleep "$held"
    eval "$off"
    echo "$name $target $t0 $(date +%s.%N)" >> "$work/faults"
    echo "$(date +%T) $name ($target, $held s)"
}
spacing=$((minutes * 60 / 9))
at() { # waits for the n-th fault's moment
    local when=$((begin + $1 * spacing))
    while [ "$(date +%s)" -lt "$when" ]; do sleep 1; done
}
> "$work/faults"
at 1 && fault kill-9 todas 3 'kill -9 $pid; wait $pid 2> /dev/null || true' 'start_program'
at 2 && fault suspendido gv_s2 15 'pactl suspend-sink gv_s2 1' 'pactl suspend-sink gv_s2 0'
at 3 && fault congelado todas 30 "fsfreeze -f '$disk'" "fsfreeze -u '$disk'"
at 4 && fault lleno todas 30 \
    "fallocate -l \$(( \$(df --output=avail -B1 '$disk' | tail -1) - (8 << 20) )) '$disk/relleno'; cat /dev/zero > '$disk/relleno2' 2> /dev/null || true" \
    "rm -f '$disk/relleno' '$disk/relleno2'"
at 5 && fault segunda-copia todas 5 \
    "env -u DISPLAY -u WAYLAND_DISPLAY '$app/guardavoz' > '$work/copia.txt' 2>&1 & copy=\$!" \
    "kill -0 \$copy 2> /dev/null && echo 'la segunda copia sigue en marcha' || wait \$copy || echo \"segunda copia: salida \$?\" >> '$work/copia.txt'"
at 6 && fault descargado gv_s3 15 \
    "pactl unload-module \$(pactl list short modules | awk '/sink_name=gv_s3/ {print \$1}'); pkill -f -- '-d gv_s3( |\$|\\.monitor)' || true" \
    'load_sink gv_s3'
at 7 && fault servidor todas 5 \
    "'$here/../tests/audio/pulse-fixture.sh' stop '$server' > /dev/null" 'sound_server'
at 8 && fault sigstop todas 15 'kill -STOP $pid' 'kill -CONT $pid'
while [ "$(date +%s)" -lt $((begin + minutes * 60)) ]; do sleep 1; done
kill -TERM "$pid"
wait "$pid" 2> /dev/null || true
touch "$work/fin"
pkill -TERM -f "$here/soak/reference.py" || true
sleep 2

# What each station holds of the run, from its first whole second to a little before the end.
from=$((begin + 1))
seconds=$((minutes * 60 - 5))
while read -r station sink; do
    "$app/guardavoz" --exportar "$station" "$(date -d "@$from" +%FT%T)" "$seconds" \
        "$work/export/$station.wav" > /dev/null 2> "$work/export/$station.txt" || true
    echo "$station $sink $from" >> "$work/stations"
done < "$work/stations.list"
echo "fallas:"
sed 's/^/  /' "$work/faults"
[ -s "$work/copia.txt" ] && sed 's/^/  /' "$work/copia.txt"
status=0
python3 "$here/soak/report.py" "$work" "$disk" "$margin" || status=1
while read -r station sink; do
    if ! "$app/guardavoz" --verificar "$disk/$station" > "$work/verificar-$station.txt" 2>&1; then
        echo "--verificar $station:"
        grep -v "^Comprobando" "$work/verificar-$station.txt" | sed 's/^/  /' | head -20
        status=1
    fi
done < "$work/stations.list"
echo "archivos de la prueba en $work"
exit $status
