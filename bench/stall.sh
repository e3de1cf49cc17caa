#!/usr/bin/env bash
# A recording disk that stalls for a minute: the program records one deck from a null sink's
# monitor into a small ext4 file system, which is frozen (fsfreeze) for 60 s under the writer
# and then thawed. Beeps air 5 s into the feed and again 70 s later, well after the stall. What
# the program says it lost is read from its log, and the range is handed over with its own
# export: the second beep must stand 70 s after the first, to the 25 ms. Needs root (a loop
# mount and fsfreeze). Usage: bench/stall.sh [BUILD_DIR] [STALL_SECONDS]   (default: build 60)
set -euo pipefail
build=$(realpath "${1:-build}")
stall=${2:-60}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
server="$work/pulse"
disk="$work/disco"
cleanup() {
    fsfreeze -u "$disk" 2> /dev/null || true
    jobs -p | xargs -r kill -9 2> /dev/null || true
    umount -l "$disk" 2> /dev/null || true
    "$here/../tests/audio/pulse-fixture.sh" stop "$server" > /dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
for tool in ffmpeg pacat python3 fsfreeze mkfs.ext4 "$build/guardavoz"; do
    command -v "$tool" > /dev/null || {
        echo "missing $tool (apt-get install ffmpeg pulseaudio-utils python3 util-linux e2fsprogs)" >&2
        exit 1
    }
done
"$here/../tests/audio/pulse-fixture.sh" start "$server" > /dev/null
export PULSE_SERVER="unix:$server/native"
mkdir -p "$disk"
truncate -s 64M "$work/disco.img"
mkfs.ext4 -q "$work/disco.img"
mount -o loop "$work/disco.img" "$disk"

app="$work/app"
mkdir -p "$app"
cp "$build/guardavoz" "$app/"
printf '[CONFIG]\nCANALES=1\n' > "$app/guardavoz.ini"
printf '[CONFIG]\nEstaci\xf3n1=XH111\nRuta=%s\nDispositivoNombre=gv_a.monitor\nInicio=0\nFin=23\nMin/Hora=4\n' \
    "$disk" > "$app/Conf0.ini"
QT_QPA_PLATFORM=offscreen "$app/guardavoz" > /dev/null 2>&1 &
pid=$!
sleep 3 # recording before the feed starts

length=$((stall + 25))
second=$((5 + stall + 10))
beep="0.5*sin(2*PI*1000*t)*(between(t\,5\,5.05)+between(t\,$second\,$second.05))"
ffmpeg -nostdin -v error -f lavfi -i "aevalsrc=$beep|$beep:s=44100" -t "$length" -f s16le - |
    pacat --raw --rate=44100 --channels=2 --format=s16le --latency-msec=1000 -d gv_a \
        > /dev/null 2>&1 &
sleep 8
fsfreeze -f "$disk"
echo "disk frozen for $stall s"
sleep "$stall"
fsfreeze -u "$disk"
sleep $((length - 8 - stall + 2))
kill -TERM "$pid"
wait "$pid" 2> /dev/null || true

first=$(find "$disk" -name 'XH111_*.wma' | sort | head -1)
name=$(basename "$first" .wma)
start=$(python3 -c "import sys; d, t = sys.argv[1].split('_')[1:3]; print(f'{d[:4]}-{d[4:6]}-{d[6:]}T{t[:2]}:{t[2:4]}:{t[4:]}')" "$name")
(cd "$app" && ./guardavoz --exportar XH111 "$start" $((length + 10)) "$work/tramo.wav") || true
echo "files:"
find "$disk" -name '*.wma' | sort | sed 's/^/  /'
echo "log:"
grep -E "perdido|XH111" "$app/guardavoz.log" | sed 's/^/  /' || true
python3 - "$work/tramo.wav" "$second" << 'EOF'
import sys, wave, array
w = wave.open(sys.argv[1])
rate = w.getframerate()
a = array.array("h"); a.frombytes(w.readframes(w.getnframes()))
a = a[::w.getnchannels()]
def onset(start):
    return next((i for i in range(start, len(a)) if abs(a[i]) > 4000), None)
b1 = onset(0)
b2 = onset(b1 + rate) if b1 is not None else None
expected = (float(sys.argv[2]) - 5) * rate
print("beep 1 at %.3f s of the export" % (b1 / rate) if b1 is not None else "beep 1 missing")
if b2 is None:
    print("beep 2 missing")
else:
    print("beep 2 at %.3f s of the export: %.3f s after beep 1 (aired %.3f s after), off by %+.1f ms"
          % (b2 / rate, (b2 - b1) / rate, expected / rate, (b2 - b1 - expected) * 1000 / rate))
EOF
